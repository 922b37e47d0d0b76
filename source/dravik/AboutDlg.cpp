/*
 * Builds a frameless box with a banner, version, disclaimer and contact line. The same object
 * serves as a plain dialog or, through ShowSplash, as a start-up splash. The constructor prepares
 * the timer without starting it, so only a splash closes by itself. Clicks and timeouts both end
 * in CloseBox, where m_splash decides whether the object also frees itself.
 */
#include "AboutDlg.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner, Qt::FramelessWindowHint | Qt::Dialog) {
  setObjectName(QStringLiteral("AboutForm"));
  // ShowSplash centres with rect(), which is right even before the first show because the size is
  // fixed here. The centre of 594 by 381 is (296, 190), so on a free area of 1920 by 1040 at the
  // origin the box moves to (663, 329).
  setFixedSize(594, 381);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20));
  setPalette(pal);

  auto* pnlMain = new QFrame(this);
  pnlMain->setObjectName(QStringLiteral("pnlMain"));
  pnlMain->setFrameShape(QFrame::Box);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(pnlMain);

  auto* picture = new QLabel(QStringLiteral("Kelvo Tessivar"), pnlMain);
  picture->setObjectName(QStringLiteral("AdvPicture1"));
  picture->setAlignment(Qt::AlignCenter);
  picture->setMinimumHeight(140);
  picture->setStyleSheet(QStringLiteral(
      "background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #1f4e79, stop:1 #4a90c2);"
      "color: white; font-size: 30pt; font-weight: bold;"));

  m_lblVersion = new QLabel(pnlMain);
  m_lblVersion->setObjectName(QStringLiteral("lblVersion"));
  QFont bold = m_lblVersion->font();
  bold.setBold(true);
  m_lblVersion->setFont(bold);

  auto* disclaimer = new QLabel(pnlMain);
  disclaimer->setObjectName(QStringLiteral("HTMLStaticText2"));
  disclaimer->setWordWrap(true);
  disclaimer->setText(QStringLiteral(
      "This program cannot be guaranteed to be free of errors. Wrong input gives wrong answers, and only you "
      "can check that it works correctly in your own application. The maker accepts no liability for any "
      "loss arising from its use. If these terms are not acceptable, return the program for a refund."));

  auto* contact = new QLabel(QStringLiteral("Orvane &mdash; Kelvo Tessivar"), pnlMain);
  contact->setObjectName(QStringLiteral("HTMLabel1"));
  contact->setTextFormat(Qt::RichText);

  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(picture);
  layout->addWidget(m_lblVersion);
  layout->addWidget(disclaimer, 1);
  layout->addWidget(contact);

  m_timer = new QTimer(this);
  m_timer->setObjectName(QStringLiteral("Timer"));
  m_timer->setInterval(800);
  m_timer->setSingleShot(true);
  connect(m_timer, &QTimer::timeout, this, &TAboutForm::CloseBox);
}

void TAboutForm::SetVersion(const QString& version) { m_lblVersion->setText("Version " + version); }

QString TAboutForm::VersionText() const { return m_lblVersion->text(); }

void TAboutForm::ShowSplash() {
  // Changing the flags of a visible widget hides it, so this comes before show().
  setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  m_splash = true;
  // No main window exists yet: the splash sits in the middle of the screen.
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  show();
  repaint();
  m_timer->start();
}

void TAboutForm::CloseBox() {
  m_timer->stop();
  close();
  // CloseBox runs inside this object's own mouse or timer handler, so deletion waits for the event
  // loop. A splash must therefore be created with new.
  if (m_splash) deleteLater();
}

void TAboutForm::mousePressEvent(QMouseEvent* event) {
  event->accept();
  CloseBox();
}
