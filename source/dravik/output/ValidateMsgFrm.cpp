/*
 * Asks the user about one validation finding and turns the button pressed into a WarnAnswer, or
 * tells a finding that allows no choice. Ask builds a form for each call and runs it through
 * Prompt(), and the buttons end it with the codes that Ask maps back.
 */
#include "ValidateMsgFrm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include "Prompter.h"

TValidateMsgForm::TValidateMsgForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ValidateMsgForm"));
  setWindowTitle(QStringLiteral("Warning"));
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  icon->setFixedSize(32, 32);
  m_label = new QLabel(this);
  m_label->setObjectName(QStringLiteral("Message"));
  // Fixed instead of left to Qt's guess, so an escaped name is decoded even in a message without
  // tags.
  m_label->setTextFormat(Qt::RichText);
  m_label->setWordWrap(true);
  m_label->setMinimumWidth(320);
  m_ignore = new QPushButton(QStringLiteral("&Ignore"), this);
  m_all = new QPushButton(QStringLiteral("Ignore &All"), this);
  m_cancel = new QPushButton(QStringLiteral("&Cancel"), this);
  m_ignore->setDefault(true);
  connect(m_ignore, &QPushButton::clicked, this, [this] { done(IgnoreResult); });
  connect(m_all, &QPushButton::clicked, this, [this] { done(AllResult); });
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addWidget(m_label, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_ignore);
  buttons->addWidget(m_all);
  buttons->addWidget(m_cancel);
  auto* main = new QVBoxLayout(this);
  main->addLayout(top);
  main->addLayout(buttons);
}

void TValidateMsgForm::SetMessage(const QString& html) { m_label->setText(html); }
QString TValidateMsgForm::Message() const { return m_label->text(); }

// CancelResult equals QDialog::Rejected, so Escape and the window's close button fall into the
// default branch with Cancel.
WarnAnswer TValidateMsgForm::Ask(const QString& html) {
  TValidateMsgForm form(QApplication::activeWindow());
  form.SetMessage(html);
  switch (Prompt().Exec(form)) {
    case IgnoreResult:
      return WarnAnswer::Ignore;
    case AllResult:
      return WarnAnswer::IgnoreAll;
    default:
      return WarnAnswer::Cancel;
  }
}

void TValidateMsgForm::Refuse(const QString& html) {
  // For example, "<B>A &amp; B</B>" is told as "A & B".
  Prompt().Message(MsgKind::Error, QString(), QTextDocumentFragment::fromHtml(html).toPlainText());
}
