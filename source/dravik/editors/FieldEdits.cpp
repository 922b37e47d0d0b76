#include "FieldEdits.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "Kelvo.h"
#include "NumberFormat.h"
#include "Prompter.h"

TNumberEdit::TNumberEdit(const QString& displayFormat, const QString& editFormat, QWidget* parent)
    : QLineEdit(parent), m_display(displayFormat), m_edit(editFormat) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Show(false);
}

void TNumberEdit::SetFormats(const QString& displayFormat, const QString& editFormat) {
  const bool read = Commit(false);
  m_display = displayFormat;
  m_edit = editFormat;
  if (read) Show(hasFocus());  // text that is not a number stays typed, for its warning
}

void TNumberEdit::Show(bool editing) {
  setText(kelvo::FormatNumber(m_value, editing ? m_edit : m_display));  // clears isModified
}

double TNumberEdit::Value() {
  Commit(false);
  return m_value;
}

void TNumberEdit::SetValue(double value) {
  m_value = value;
  m_edited = false;
  Show(hasFocus());
}

void TNumberEdit::SetEmpty() {
  m_value = 0;
  m_edited = false;
  setText(QString());
}

bool TNumberEdit::Commit(bool warn) {
  if (!isModified()) return true;
  const QString typed = text().trimmed();
  const std::optional<double> v = kelvo::ParseNumber(typed);
  if (!v) {
    if (!warn) return false;
    // The former value goes back before the warning shows: the warning
    // takes the focus, and a commit on the way must find nothing typed.
    Show(hasFocus());
    Prompt().Message(MsgKind::Warning, QString(),
                     (m_fieldName.isEmpty() ? QString() : m_fieldName + ": ") + "'" + typed +
                         "' is not a valid number.");
    return false;
  }
  const bool changed = *v != m_value;
  m_value = *v;
  m_edited = m_edited || changed;
  Show(hasFocus());
  if (changed) emit ValueChanged(m_value);
  return true;
}

void TNumberEdit::Leave() {
  emit Left();
  if (!m_edited) return;
  m_edited = false;
  emit Edited();
}

namespace {
// The focus moved on within the window: the user left the box. The focus
// going to another window or a popup leaves the box as it is.
bool LeftWithinWindow(const QFocusEvent* event) {
  return event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason;
}
}  // namespace

void TNumberEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (!isModified()) setText(kelvo::FormatNumber(m_value, m_edit));
}

void TNumberEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (!LeftWithinWindow(event)) return;
  Commit(true);
  if (!isModified()) setText(kelvo::FormatNumber(m_value, m_display));
  Leave();
}

TDateEdit::TDateEdit(QWidget* parent) : QLineEdit(parent) {
  setPlaceholderText(QStringLiteral("dd/mm/yyyy"));
  setMaxLength(10);
}

QDate TDateEdit::ParseDate(const QString& text) {
  static const QRegularExpression re(
      QStringLiteral("^\\s*(\\d{1,2})[/.-](\\d{1,2})[/.-](\\d{2}|\\d{4})\\s*$"));
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return QDate();
  int year = m.captured(3).toInt();
  if (m.captured(3).size() == 2) year += year < 50 ? 2000 : 1900;
  return QDate(year, m.captured(2).toInt(), m.captured(1).toInt());  // invalid -> null
}

QDate TDateEdit::Date() {
  Commit(false);
  return m_date;
}

void TDateEdit::SetDate(const QDate& date) {
  m_date = date.isValid() ? date : QDate();
  setText(m_date.isNull() ? QString() : TKelvo::PDateToStr(TKelvo::DateTimeToPDate(m_date)));
}

bool TDateEdit::Commit(bool warn) {
  if (!isModified()) return true;
  const QString typed = text().trimmed();
  const QDate parsed = typed.isEmpty() ? QDate() : ParseDate(typed);
  if (!typed.isEmpty() && !parsed.isValid()) {
    if (!warn) return false;
    SetDate(m_date);  // the date the box held before the typing, before the warning takes the focus
    Prompt().Message(MsgKind::Warning, QString(), QStringLiteral("Invalid date."));
    return false;
  }
  const bool changed = parsed != m_date;
  SetDate(parsed);
  if (changed) emit DateChanged(m_date);
  return true;
}

void TDateEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (LeftWithinWindow(event)) Commit(true);
}

bool CommitFieldEdits(QWidget* root) {
  bool ok = true;
  for (TNumberEdit* e : root->findChildren<TNumberEdit*>()) ok = e->Commit(true) && ok;
  for (TDateEdit* e : root->findChildren<TDateEdit*>()) e->Commit(true);  // bad dates keep their former date
  return ok;
}

bool CommitOrRefocus(TNumberEdit* box) {
  if (box->Commit(true)) return true;
  box->setFocus();
  box->selectAll();
  return false;
}

bool LeaveFocusedNumberEdit(QWidget* root) {
  auto* box = qobject_cast<TNumberEdit*>(QApplication::focusWidget());
  if (!box || !root->isAncestorOf(box) || !box->isModified()) return true;
  if (!CommitOrRefocus(box)) return false;
  box->Leave();
  return true;
}

QButtonGroup* MakeRadioGroup(QObject* owner, QGroupBox* box, const QStringList& captions) {
  auto* group = new QButtonGroup(owner);
  auto* layout = new QVBoxLayout(box);
  for (int i = 0; i < captions.size(); ++i) {
    auto* b = new QRadioButton(captions[i]);
    group->addButton(b, i);
    layout->addWidget(b);
  }
  group->button(0)->setChecked(true);
  return group;
}

int TitleWidth(const QWidget& dialog) {
  const int text = QFontMetrics(dialog.font()).horizontalAdvance(dialog.windowTitle());
  return text * 6 / 5 + 150;  // icon, close and help buttons, margins
}
