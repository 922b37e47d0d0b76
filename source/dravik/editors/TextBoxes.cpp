#include "TextBoxes.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QStackedWidget>
#include <QTabWidget>
#include <stdexcept>
#include <string>

#include "Kelvo.h"
#include "Prompter.h"
#include "RecordSchema.h"

namespace {

// The caption a bound box is refused under.
constexpr char kTextBoxCaption[] = "kelvoTextCaption";

void MarkTextBox(QWidget* box, const QString& caption) { box->setProperty(kTextBoxCaption, caption); }

// A key that puts text into the box (printable characters, a tab, a line
// break), not one that moves, deletes or runs a shortcut.
bool KeyInsertsText(const QKeyEvent* event) {
  const QString text = event->text();
  if (text.isEmpty()) return false;
  if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  const QChar c = text.front();
  return c.isPrint() || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}


}  // namespace

void ShowTextBox(QWidget* box) {
  for (QWidget* w = box; w && w != box->window(); w = w->parentWidget()) {
    auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
    if (!stack) continue;
    if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget()))
      tabs->setCurrentWidget(w);
    else
      stack->setCurrentWidget(w);
  }
  box->setFocus();
}

int TNotesEdit::Room() const {
  const QTextCursor cursor = textCursor();
  const int length = document()->characterCount() - 1;  // the last block's end is no character
  return m_maxLength - length + (cursor.selectionEnd() - cursor.selectionStart());
}

void TNotesEdit::keyPressEvent(QKeyEvent* event) {
  if (m_maxLength >= 0 && !isReadOnly() && KeyInsertsText(event) && Room() < event->text().size()) {
    event->accept();  // the box is full: the key does nothing
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TNotesEdit::insertFromMimeData(const QMimeData* source) {
  // Only text goes into the box, and Qt's own insertion is never reached:
  // it reads the first of the data's formats without looking whether there
  // is one, and the X11 clipboard with nothing on it (cleared, or its owner
  // gone) hands over data of no format at all.
  if (isReadOnly() || !source || !source->hasText()) return;
  QString text = source->text();
  if (m_maxLength >= 0) text.truncate(std::max(0, Room()));
  if (text.isEmpty()) return;
  textCursor().insertText(text);
  ensureCursorVisible();
}

void TNotesEdit::inputMethodEvent(QInputMethodEvent* event) {
  if (m_maxLength >= 0 && event->commitString().size() > Room()) {
    QInputMethodEvent cut(event->preeditString(), event->attributes());
    cut.setCommitString(event->commitString().left(std::max(0, Room())), event->replacementStart(),
                        event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&cut);
    return;
  }
  QPlainTextEdit::inputMethodEvent(event);
}

int TextFieldChars(const char* table, const char* field) {
  const int chars = RecordTextChars(table, field);
  if (chars < 0) throw std::logic_error(std::string("no text field ") + table + "." + field);
  return chars;
}

void BindTextBox(QLineEdit* box, const char* table, const char* field, const QString& caption) {
  box->setMaxLength(TextFieldChars(table, field));
  MarkTextBox(box, caption);
}

void BindTextBox(TNotesEdit* box, const char* table, const char* field, const QString& caption) {
  box->SetMaxLength(TextFieldChars(table, field));
  MarkTextBox(box, caption);
}

QLineEdit* NewTextBox(const char* objectName, const char* table, const char* field, const QString& caption,
                      QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(QLatin1String(objectName));
  BindTextBox(box, table, field, caption);
  return box;
}

QString UnstorableText(const QString& caption, const QString& text, int maxChars) {
  const QString said = CodePageRefusal(caption, text, QStringLiteral("the valuation"));
  if (!said.isEmpty() || maxChars < 0) return said;
  return ValuationLengthRefusal(caption, text, maxChars);
}

bool TextBoxesStorable(QWidget* root) {
  for (QWidget* box : root->findChildren<QWidget*>()) {
    const QVariant caption = box->property(kTextBoxCaption);
    if (!caption.isValid()) continue;
    QString text;
    if (auto* line = qobject_cast<QLineEdit*>(box))
      text = line->text();
    else if (auto* notes = qobject_cast<QPlainTextEdit*>(box))
      text = notes->toPlainText();
    const QString said = UnstorableText(caption.toString(), text);
    if (said.isEmpty()) continue;
    ShowInformation(said);
    ShowTextBox(box);
    return false;
  }
  return true;
}
