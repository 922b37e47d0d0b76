// The text boxes of the record editors: each takes exactly what its field
// of the valuation holds (RecordTextChars). A value loaded is shown whole,
// typing and pasting stop at the field's length, and text with characters
// the valuation's code page (Windows-1252) cannot hold is refused at OK,
// naming the box, as the database dialogs refuse it; nothing is stored cut
// or with '?' in it.

#ifndef DRAVIK_EDITORS_TEXTBOXES_H
#define DRAVIK_EDITORS_TEXTBOXES_H

#include <QPlainTextEdit>

class QLineEdit;

// A notes box that takes at most MaxLength() characters (a line break is
// one): a key that would pass it does nothing, and a paste or a drop
// inserts what fits. Text set by the program is not cut. A paste or a drop
// inserts plain text only; whatever else the clipboard holds (an image,
// nothing at all) inserts nothing. Every editable multi-line box of the
// program is one, so that a paste is safe wherever the focus is.
class TNotesEdit final : public QPlainTextEdit {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TNotesEdit)

 public:
  explicit TNotesEdit(QWidget* parent = nullptr) : QPlainTextEdit(parent) {}

  int MaxLength() const { return m_maxLength; }
  void SetMaxLength(int maxLength) { m_maxLength = maxLength; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  // Characters that can still be typed over the selection.
  int Room() const;

  int m_maxLength = -1;  // -1: any length
};

// Binds `box` to the text field `field` of the valuation's table `table`
// ("Property", "Tenant", ...): its maximum length becomes the field's, and
// `caption` names the box when its text is refused. A field the schema does
// not know is a programming error (std::logic_error naming it).
void BindTextBox(QLineEdit* box, const char* table, const char* field, const QString& caption);
void BindTextBox(TNotesEdit* box, const char* table, const char* field, const QString& caption);

// A new line box named `objectName`, bound as above.
QLineEdit* NewTextBox(const char* objectName, const char* table, const char* field, const QString& caption,
                      QWidget* parent = nullptr);

// Brings forward every page (tab or stacked page) `box` sits on within
// its window and gives it the focus.
void ShowTextBox(QWidget* box);

// The characters the text field holds (RecordTextChars); a field the schema
// does not know is a programming error.
int TextFieldChars(const char* table, const char* field);

// What the user is told when the valuation cannot store `text`, typed in
// the box or grid column `caption`, whole: "<caption> holds characters the
// valuation cannot store: 中 (U+4E2D).", or, when `maxChars` is not negative,
// "<caption> "<text>" is longer than the <maxChars> characters a valuation
// holds."; empty when it can.
QString UnstorableText(const QString& caption, const QString& text, int maxChars = -1);

// For OK: the first bound box below `root` whose text the valuation cannot
// store is shown (its page brought forward) and focused, and the user told
// "<caption> holds characters the valuation cannot store: 中 (U+4E2D).";
// false then. True when every bound box's text can be stored.
bool TextBoxesStorable(QWidget* root);

#endif  // DRAVIK_EDITORS_TEXTBOXES_H
