/*
 * Builds the PISCES dialogs in code. The message, property and password windows hand their result
 * back through QDialog's accept and reject, and the caller reads the chosen row or typed text from
 * the widgets afterwards. The progress window works by polling instead: a cancel just sets a flag,
 * which the running operation picks up through Cancelled(). Widgets are children of their dialog,
 * so Qt frees them with it, and the main ones carry their member's name as object name so that
 * they can be found by it.
 */
#include "PiscesForms.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TPiscesMsgForm::TPiscesMsgForm(const QString& caption, const QString& message, const QStringList& lines,
                               QWidget* owner)
    : QDialog(owner) {
  setObjectName(QStringLiteral("PiscesMsgForm"));
  setWindowTitle(caption.isEmpty() ? QStringLiteral("PISCES") : caption);
  Message = new QLabel(message, this);
  Message->setObjectName(QStringLiteral("Message"));
  Messages = new QPlainTextEdit(this);
  Messages->setObjectName(QStringLiteral("Messages"));
  Messages->setReadOnly(true);
  // Unwrapped lines keep one message to one row of the box; long ones are reached with the
  // horizontal bar.
  Messages->setLineWrapMode(QPlainTextEdit::NoWrap);
  Messages->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Messages->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Messages->setPlainText(lines.join('\n'));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Close has the reject role, so its click arrives as rejected(); without this connection the
  // button would do nothing.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Message);
  layout->addWidget(Messages);
  layout->addWidget(buttons);
  resize(520, 360);
}

TOpenPiscesForm::TOpenPiscesForm(const QStringList& names, QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("OpenPiscesForm"));
  setWindowTitle(QStringLiteral("Open PISCES File"));
  auto* info = new QFormLayout;
  // Makes an empty value label. The constructor gets no header data, so whoever opens the dialog
  // fills the four labels.
  const auto value = [this](const char* name) {
    auto* l = new QLabel(QString(), this);
    l->setObjectName(QLatin1String(name));
    return l;
  };
  lblVersion = value("lblVersion");
  lblCreated = value("lblCreated");
  lblWith = value("lblWith");
  lblBy = value("lblBy");
  info->addRow(QStringLiteral("Version:"), lblVersion);
  info->addRow(QStringLiteral("Created:"), lblCreated);
  info->addRow(QStringLiteral("With:"), lblWith);
  info->addRow(QStringLiteral("By:"), lblBy);
  Properties = new QListWidget(this);
  Properties->setObjectName(QStringLiteral("Properties"));
  Properties->addItems(names);
  // With a row selected from the start, Enter opens the first property at once. An empty list
  // selects nothing, and SelectedIndex() then gives -1.
  if (!names.isEmpty()) Properties->setCurrentRow(0);
  btnOpen = new QPushButton(QStringLiteral("&Open"), this);
  btnOpen->setObjectName(QStringLiteral("btnOpen"));
  btnOpen->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  connect(btnOpen, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(Properties, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOpen);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(info);
  layout->addWidget(new QLabel(QStringLiteral("Select property to open:"), this));
  layout->addWidget(Properties);
  layout->addLayout(buttons);
}

// The row equals the position in the `names` given to the constructor, because the items were
// added in that order and are not sorted.
int TOpenPiscesForm::SelectedIndex() const {
  const QList<QListWidgetItem*> selected = Properties->selectedItems();
  return selected.isEmpty() ? -1 : Properties->row(selected.first());
}

TGetPasswordForm::TGetPasswordForm(const QString& current, QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("GetPasswordForm"));
  setWindowTitle(QStringLiteral("Password"));
  Password = new QLineEdit(current, this);
  Password->setObjectName(QStringLiteral("Password"));
  Password->setEchoMode(QLineEdit::Password);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("Password:"), Password);
  form->addRow(buttons);
}

TProgressDlgForm::TProgressDlgForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("ProgressDlgForm"));
  setWindowTitle(QStringLiteral("Progress"));
  HTMLabel = new QLabel(this);
  HTMLabel->setObjectName(QStringLiteral("HTMLabel"));
  HTMLabel->setTextFormat(Qt::RichText);
  HTMLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setTextVisible(false);
  ProgressBar->setValue(0);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  // The click goes to the flag and not to reject or close: the window stays up until the operation
  // notices the cancel and ends it.
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(HTMLabel);
  layout->addWidget(ProgressBar);
  layout->addWidget(btnCancel, 0, Qt::AlignHCenter);
}

// Joins the lines with a break between them: "a" followed by "b" gives "a<br>b". The label reads
// rich text, so plain text with "<" or "&" must be escaped by the caller.
void TProgressDlgForm::AddMessage(const QString& html) {
  const QString text = HTMLabel->text();
  HTMLabel->setText(text.isEmpty() ? html : text + QStringLiteral("<br>") + html);
}

void TProgressDlgForm::SetMax(int n) {
  ProgressBar->setMaximum(n);
  ProgressBar->setValue(0);
}

// Steps past the maximum are ignored: after SetMax(3) a fourth call leaves the bar at 3.
void TProgressDlgForm::StepIt() {
  if (ProgressBar->value() < ProgressBar->maximum()) ProgressBar->setValue(ProgressBar->value() + 1);
}

// The operation keeps the main thread busy, so a click on Cancel is delivered only when events are
// processed here. Other windows' events run too, so the caller must be in a state that allows it.
// Once set, the flag stays set for the life of the dialog.
bool TProgressDlgForm::Cancelled() {
  QApplication::processEvents();
  return m_cancelled;
}
