/*
 * Builds a fixed-title dialog around a single rich-text label. AddLine appends a paragraph to the
 * label's existing text, so lines add up in call order until Clear empties it for the next
 * message.
 */
#include "MsgFrm.h"

#include <QLabel>
#include <QVBoxLayout>

TMessageForm::TMessageForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("MessageForm"));
  setWindowTitle(QStringLiteral("Kelvo Tessivar"));
  HTMLabel = new QLabel(this);
  HTMLabel->setObjectName(QStringLiteral("HTMLabel"));
  HTMLabel->setTextFormat(Qt::RichText);
  HTMLabel->setAlignment(Qt::AlignCenter);
  HTMLabel->setMinimumWidth(320);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(HTMLabel);
}

void TMessageForm::Clear() { HTMLabel->clear(); }

void TMessageForm::AddLine(const QString& html) {
  HTMLabel->setText(HTMLabel->text() + QStringLiteral("<p align=\"center\">") + html +
                    QStringLiteral("</p>"));
}
