/*
 * Shows help in a text browser, either a file from the help folder (ShowTopic) or HTML handed over
 * by the program (ShowPage). Back and Forward follow the browser's own history signals. Every way
 * of closing passes through done, which gives the keyboard focus back, and the window then deletes
 * itself.
 */
#include "HelpFrm.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "Help.h"
#include "Prompter.h"

namespace {
const char* const kHelpTitle = "Kelvo Tessivar Help";
}

THelpForm::THelpForm(const QString& folder, QWidget* parent) : QDialog(parent), m_folder(folder) {
  setObjectName(QStringLiteral("HelpForm"));
  setWindowTitle(QLatin1String(kHelpTitle));
  setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  // The window must be created with new, and holders need a guarded pointer, as g_window in
  // Help.cpp is.
  setAttribute(Qt::WA_DeleteOnClose);
  m_browser = new QTextBrowser(this);
  m_browser->setObjectName(QStringLiteral("HelpBrowser"));
  m_browser->setOpenExternalLinks(true);
  m_browser->setSearchPaths({folder});

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* contents = buttons->addButton(QStringLiteral("&Contents"), QDialogButtonBox::ActionRole);
  contents->setObjectName(QStringLiteral("HelpContents"));
  QPushButton* back = buttons->addButton(QStringLiteral("&Back"), QDialogButtonBox::ActionRole);
  back->setObjectName(QStringLiteral("HelpBack"));
  QPushButton* forward = buttons->addButton(QStringLiteral("&Forward"), QDialogButtonBox::ActionRole);
  forward->setObjectName(QStringLiteral("HelpForward"));
  QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
  // Push buttons in a dialog are auto-default, so Enter pressed while reading could otherwise set
  // one off.
  for (QPushButton* b : {contents, back, forward, close}) b->setAutoDefault(false);
  // The history starts empty, and the signals connected below report only later changes.
  back->setEnabled(false);
  forward->setEnabled(false);
  connect(contents, &QPushButton::clicked, this, [this] { ShowTopic(QLatin1String(help::kContents)); });
  connect(back, &QPushButton::clicked, m_browser, &QTextBrowser::backward);
  connect(forward, &QPushButton::clicked, m_browser, &QTextBrowser::forward);
  connect(m_browser, &QTextBrowser::backwardAvailable, back, &QWidget::setEnabled);
  connect(m_browser, &QTextBrowser::forwardAvailable, forward, &QWidget::setEnabled);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_browser, 1);
  layout->addWidget(buttons);
  resize(640, 720);
  m_browser->setFocus();
}

void THelpForm::ShowTopic(const QString& topic) {
  // An earlier ShowPage may have left its own caption.
  setWindowTitle(QLatin1String(kHelpTitle));
  // "tenant.html#areas" has its hash at 11, giving the file "tenant.html" and the fragment
  // "areas". An empty file name leaves just the folder, which fails the isFile test and shows the
  // not-found page.
  const int hash = topic.indexOf('#');
  const QString file = hash < 0 ? topic : topic.left(hash);
  const QString path = m_folder + file;
  if (!QFileInfo(path).isFile()) {
    m_browser->setHtml(QStringLiteral("<h1>Help page not found</h1><p>The page \"%1\" is not in the help "
                                      "folder %2. Reinstalling the program brings it back.</p>")
                           .arg(file.toHtmlEscaped(), m_folder.toHtmlEscaped()));
    return;
  }
  QUrl url = QUrl::fromLocalFile(path);
  if (hash >= 0) url.setFragment(topic.mid(hash + 1));
  m_browser->setSource(url);
}

void THelpForm::ShowPage(const QString& title, const QString& html) {
  setWindowTitle(title);
  m_browser->setHtml(html);
}

void THelpForm::done(int result) {
  // Handlers of the signals sent by QDialog::done may delete this window, so its members are read
  // afterwards only if it still exists.
  const QPointer<THelpForm> alive(this);
  QDialog::done(result);  // Close, Escape and the window's close box
  // Without a window manager nothing else gives the keys back: the window
  // that asked for help would get the keys typed but not its menu keys and
  // shortcuts.
  if (alive) ReturnFocus(m_returnFocus, parentWidget());
}

// The file name without its anchor; empty while the browser has no local file as its source.
QString THelpForm::CurrentTopic() const { return QFileInfo(m_browser->source().toLocalFile()).fileName(); }
