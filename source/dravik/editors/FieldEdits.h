// The entry boxes of the record editors: a number box with a display and an
// edit picture, and a date box that may stay empty. The date box is every
// window's: its text is that of DateText.h, the year with four digits.
//
// Both keep the value they were given exactly until the user types: a rent of
// 125,000.25 shown as "125,000" is written back as 125,000.25 when the box
// was not touched, and a rate filled in rounded stays the rate it was given.
// Text typed by the user (isModified) is read when the focus moves on within
// the window or when Commit() runs; bad text gets one warning through the
// prompter and the box goes back to its former value ("Invalid date." for
// dates). The focus going to another window (the warning itself, a message
// box, another program) or to a popup reads nothing: the typed text waits
// for the user's return.
//
// A number box takes only figures within its range (TNumberRange: by default
// the one its display picture shows, a percentage or an amount), and a box
// whose figure the calculation cannot do without (a goal seek's target, a
// step, a price divided by) refuses being emptied as it refuses bad text;
// elsewhere an emptied box reads 0. A dialog's OK (or its default button)
// reads every box first and stays open, with the focus in the box, when one
// refuses its entry (CommitFieldEdits).

#ifndef DRAVIK_EDITORS_FIELDEDITS_H
#define DRAVIK_EDITORS_FIELDEDITS_H

#include <QDate>
#include <QLineEdit>
#include <optional>

#include "FigureRanges.h"

class QWidget;

// The range a box with the display picture `format` shows: a percentage
// for a picture with "%", else an amount.
TNumberRange RangeOfPicture(const QString& format);

class TNumberEdit final : public QLineEdit {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TNumberEdit)

 public:
  // Pictures of NumberFormat.h, e.g. ("0.000%", "0.000") or (",0", ",0").
  TNumberEdit(const QString& displayFormat, const QString& editFormat, QWidget* parent = nullptr);

  void SetFormats(const QString& displayFormat, const QString& editFormat);
  // Commits typed text first; text that is not a number stays typed, for
  // the warning when the box is left, and the former value is answered.
  double Value();
  void SetValue(double value);
  void SetEmpty();  // no figure: an empty box reading 0
  // Reads typed text; false when it is refused (not a number, a figure out
  // of range, or emptied when the box needs a figure), after the warning and
  // with the former value shown again (`warn`), or leaving the text as typed
  // (not `warn`).
  bool Commit(bool warn = true);
  // What the focus moving on from the box sends: Left, and Edited when the
  // user changed its figure since it was filled or last left. For a step that
  // acts for the user leaving the box (OK pressed by Enter in it).
  void Leave();
  // Names the box in that warning ("ERV: 'x' is not a valid number.");
  // without a name the warning names only the text. The warnings about an
  // empty box and a figure out of range name the box also by its label.
  void SetFieldName(const QString& name) { m_fieldName = name; }
  // The figures the box takes (by default those of its display picture,
  // following SetFormats until a range is set here).
  void SetRange(const TNumberRange& range);
  const TNumberRange& Range() const { return m_range; }
  // An emptied box is refused ("<name>: an empty box is not a valid
  // number.") instead of reading 0.
  void SetRequired(bool required) { m_required = required; }

 signals:
  void ValueChanged(double value);  // after a commit that changed the value
  void Left();                      // the box lost the focus (after its commit)
  // The box was left with a figure the user changed: the figures that follow
  // from it are to be worked out again. Not sent for a box the user only
  // passed through, so a figure filled in rounded is not read back.
  void Edited();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Show(bool editing);
  // The warning for a refused entry, the box named as its label names it.
  void Refuse(const QString& said);

  QString m_display;
  QString m_edit;
  QString m_fieldName;
  TNumberRange m_range = kAmountRange;
  bool m_ownRange = false;  // SetRange was called: the range no longer follows the picture
  bool m_required = false;
  bool m_empty = false;  // SetEmpty: no figure, the box shows nothing until one is typed
  double m_value = 0;
  bool m_edited = false;  // a commit changed the value since it was filled or the box left
};

// The tooltip of a stored date that is no real date, shown as stored
// (TKelvo::StoredPDateText) where a date is edited: it says so and that the
// value stays unless a date is typed over it.
QString KeptDateTip(int stored);

class TDateEdit final : public QLineEdit {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDateEdit)

 public:
  explicit TDateEdit(QWidget* parent = nullptr);

  QDate Date();                     // null when empty; commits typed text first (as Value())
  void SetDate(const QDate& date);  // a null date empties the box
  // Fills the box from a stored date field's integer (yyyymmdd or yyyymm),
  // which KeptValue() answers until a date is typed or set, so that a
  // dialog writes it back exactly as stored (a month form stays one). A
  // value that is no real date (20250231, 20251301, -1) is shown as stored
  // (TKelvo::StoredPDateText), with a tooltip saying so, and Date() reads
  // null: it is neither shown nor written back as another date or as none.
  void SetStoredDate(int value);
  std::optional<int> KeptValue() const { return m_kept; }
  bool IsEmpty() { return Date().isNull(); }
  // The date the box's text reads now, typed or not, without committing it:
  // null while the text is empty, half typed or not a date.
  QDate ShownDate() const { return ParseDate(text()); }
  // Reads typed text; an entry that is not a date warns "Invalid date."
  // (a year before the first a stored date holds, the year 100, with a
  // sentence saying so; kelvo::ReadTypedDate) and gives the box back its
  // former date (or leaves it empty when it had none), or without `warn`
  // stays as typed. Returns false in that case.
  bool Commit(bool warn = true);
  // An emptied box is refused ("<label>: an empty box is not a valid
  // date.") instead of reading as no date.
  void SetRequired(bool required) { m_required = required; }
  // A typed date before `date` is refused ("<label>: the earliest date
  // taken here is 01/01/1900."); a null date takes every date.
  void SetEarliest(const QDate& date) { m_earliest = date; }

  // The typed date kelvo::ReadTypedDate reads: "d/m/yyyy" (also with "." or
  // "-", two-digit years 00-49 = 20xx, 50-99 = 19xx, years 100 to 9999);
  // null for anything else.
  static QDate ParseDate(const QString& text);

 signals:
  void DateChanged(const QDate& date);

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ShowKept();

  QDate m_date;
  std::optional<int> m_kept;  // SetStoredDate's value, until a date is typed or set
  bool m_keptImpossible = false;  // m_kept is no real date: the box shows it as stored
  bool m_required = false;
  QDate m_earliest;  // SetEarliest's date; null: none
};

class QButtonGroup;
class QGroupBox;

// A column of radio buttons in `box`, ids 0.. in caption order, the first
// checked; the group belongs to `owner`.
QButtonGroup* MakeRadioGroup(QObject* owner, QGroupBox* box, const QStringList& captions);

// For OK (pressed by a click, or by Enter in a box as the default button):
// commits every number and date box below `root`, warning about each entry
// refused (bad text, a date that does not exist, an empty box that needs a
// figure, a figure out of range). False when one was refused: the first
// refused box has its former value and the focus (its page brought
// forward), and the dialog is to stay open without storing anything.
bool CommitFieldEdits(QWidget* root);

// For a step that reads `box` while it may still have the focus (a button
// pressed by Enter in it): commits its typed text, warning about a refused
// entry; false, with the focus in the box and its former value shown, when
// the entry was refused.
bool CommitOrRefocus(QLineEdit* box);

// OK pressed by Enter in a number box of `root` leaves the box without its
// losing the focus: reads what was typed there, warning about a refused
// entry, and on success sends the box's Left and Edited as leaving it would,
// so the figures that follow from it are worked out first. False, with the
// focus in the box and its former value shown, when the entry was refused.
bool LeaveFocusedNumberEdit(QWidget* root);

// The width a dialog needs to show its whole caption beside the title bar's
// icon and buttons (the title font is taken as a fifth wider than the
// dialog's own, as desktops draw it bold).
int TitleWidth(const QWidget& dialog);

#endif  // DRAVIK_EDITORS_FIELDEDITS_H
