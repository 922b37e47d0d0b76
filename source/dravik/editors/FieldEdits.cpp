#include "FieldEdits.h"

#include <functional>

#include <QApplication>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "DateText.h"
#include "Kelvo.h"
#include "NumberFormat.h"
#include "Prompter.h"
#include "TextBoxes.h"

TNumberRange RangeOfPicture(const QString& format) {
  return format.contains('%') ? kPercentRange : kAmountRange;
}

namespace {

// The caption of the label that names `box` in its form ("Net:" gives
// "Net"); empty when no label names it.
QString LabelCaption(const QWidget* box) {
  for (const QLabel* label : box->window()->findChildren<QLabel*>()) {
    if (label->buddy() != box) continue;
    QString caption = label->text();
    caption.remove('&');
    caption = caption.trimmed();
    if (caption.endsWith(':')) caption.chop(1);
    return caption;
  }
  return QString();
}

// Brings the pages above `box` forward and gives it the focus, its text
// selected for typing again.
void FocusRefusedBox(QLineEdit* box) {
  ShowTextBox(box);
  box->selectAll();
}

}  // namespace

TNumberEdit::TNumberEdit(const QString& displayFormat, const QString& editFormat, QWidget* parent)
    : QLineEdit(parent), m_display(displayFormat), m_edit(editFormat), m_range(RangeOfPicture(displayFormat)) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Show(false);
}

void TNumberEdit::SetFormats(const QString& displayFormat, const QString& editFormat) {
  const bool read = Commit(false);
  m_display = displayFormat;
  m_edit = editFormat;
  if (!m_ownRange) m_range = RangeOfPicture(displayFormat);
  if (read) Show(hasFocus());  // text that is not a number stays typed, for its warning
}

void TNumberEdit::SetRange(const TNumberRange& range) {
  m_range = range;
  m_ownRange = true;
}

void TNumberEdit::Show(bool editing) {
  // Clears isModified.
  setText(m_empty ? QString() : kelvo::FormatNumber(m_value, editing ? m_edit : m_display));
}

void TNumberEdit::Refuse(const QString& said) {
  // The former value goes back before the warning shows: the warning
  // takes the focus, and a commit on the way must find nothing typed.
  Show(hasFocus());
  const QString name = m_fieldName.isEmpty() ? LabelCaption(this) : m_fieldName;
  QString text = said;
  if (!name.isEmpty())
    text = name + ": " + said;
  else if (!text.isEmpty())
    text[0] = text[0].toUpper();
  Prompt().Message(MsgKind::Warning, QString(), text);
}

double TNumberEdit::Value() {
  Commit(false);
  return m_value;
}

void TNumberEdit::SetValue(double value) {
  m_value = value;
  m_empty = false;
  m_edited = false;
  Show(hasFocus());
}

void TNumberEdit::SetEmpty() {
  m_value = 0;
  m_empty = true;
  m_edited = false;
  setText(QString());
}

bool TNumberEdit::Commit(bool warn) {
  if (!isModified()) return true;
  const QString typed = text().trimmed();
  const std::optional<double> v = kelvo::ParseNumber(typed);
  if (!v) {
    if (!warn) return false;
    Show(hasFocus());  // before the warning, as in Refuse
    Prompt().Message(MsgKind::Warning, QString(),
                     (m_fieldName.isEmpty() ? QString() : m_fieldName + ": ") + "'" + typed +
                         "' is not a valid number.");
    return false;
  }
  const QString refusal = typed.isEmpty() && m_required
                              ? QStringLiteral("an empty box is not a valid number.")
                              : OutsideRange(m_range, *v, typed);
  if (!refusal.isEmpty()) {
    if (warn) Refuse(refusal);
    return false;
  }
  const bool changed = *v != m_value || m_empty;
  m_empty = false;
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

// A box whose entry was refused as Tab or Shift+Tab left it takes the focus
// back, its former value selected, so the valuer types it again where she
// was (a click elsewhere goes where it was meant to). Queued: the focus is
// still on its way to the next box.
void KeepFocusAfterRefusal(QLineEdit* box, Qt::FocusReason reason) {
  if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) return;
  QTimer::singleShot(0, box, [box] {
    if (box->isVisible() && box->isEnabled()) FocusRefusedBox(box);
  });
}

// A box left by a click with an entry it refuses warns once the focus has
// arrived at the clicked widget: the warning's own event loop, run while Qt
// is still giving the focus to that widget, lets the widget go (the user
// goes on under the warning) before Qt is done with it. Left by the keys,
// the box warns at once. `commit` commits, warning of a refused entry, and
// says whether the entry was taken.
void CommitOnLeaving(QLineEdit* box, const QFocusEvent* event, const std::function<bool(bool warn)>& commit) {
  const Qt::FocusReason reason = event->reason();
  if (reason != Qt::MouseFocusReason) {
    if (!commit(true)) KeepFocusAfterRefusal(box, reason);
    return;
  }
  if (commit(false)) return;
  QTimer::singleShot(0, box, [commit] { commit(true); });
}
}  // namespace

void TNumberEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (!isModified()) Show(true);
}

void TNumberEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (!LeftWithinWindow(event)) return;
  CommitOnLeaving(this, event, [this](bool warn) {
    const bool taken = Commit(warn);
    if (!isModified()) Show(false);
    return taken;
  });
  Leave();
}

QString KeptDateTip(int stored) {
  return QStringLiteral(
             "Stored as %1, which is not a real date: it is kept as stored unless another date "
             "is typed here.")
      .arg(stored);
}

// No length limit: a year typed with too many digits is refused as a
// whole, never cut to fit.
TDateEdit::TDateEdit(QWidget* parent) : QLineEdit(parent) {
  setPlaceholderText(QStringLiteral("dd/mm/yyyy"));
}

QDate TDateEdit::ParseDate(const QString& text) { return kelvo::ReadTypedDate(text).date; }

QDate TDateEdit::Date() {
  Commit(false);
  return m_date;
}

void TDateEdit::SetDate(const QDate& date) {
  m_date = date.isValid() ? date : QDate();
  m_kept.reset();
  if (m_keptImpossible) {
    m_keptImpossible = false;
    setToolTip(QString());
  }
  setText(kelvo::DateText(m_date));
}

void TDateEdit::SetStoredDate(int value) {
  if (TKelvo::IsRealPDate(value)) {
    // AsDate's reading: a month form is its first day.
    SetDate(TKelvo::PDateToDateTime(value > 999999 ? value : value * 100 + 1));
    m_kept = value;
    return;
  }
  m_date = QDate();
  m_kept = value;
  m_keptImpossible = true;
  ShowKept();
}

void TDateEdit::ShowKept() {
  setText(TKelvo::StoredPDateText(*m_kept));
  setToolTip(KeptDateTip(*m_kept));
}

bool TDateEdit::Commit(bool warn) {
  if (!isModified()) return true;
  const QString typed = text().trimmed();
  const kelvo::TTypedDate read =
      typed.isEmpty() ? kelvo::TTypedDate{} : kelvo::ReadTypedDate(typed);
  const QDate parsed = read.date;
  QString refusal = read.refusal;
  const QString name = LabelCaption(this);
  const QString named = name.isEmpty() ? QString() : name + ": ";
  if (typed.isEmpty() && m_required)
    refusal = named + QStringLiteral("an empty box is not a valid date.");
  else if (parsed.isValid() && m_earliest.isValid() && parsed < m_earliest)
    refusal = named + QStringLiteral("the earliest date taken here is %1.")
                          .arg(kelvo::DateText(m_earliest));
  if (!refusal.isEmpty()) {
    if (!warn) return false;
    // What the box held before the typing, before the warning takes the focus.
    if (m_keptImpossible) {
      ShowKept();
    } else {
      const std::optional<int> kept = m_kept;
      SetDate(m_date);
      m_kept = kept;
    }
    Prompt().Message(MsgKind::Warning, QString(), refusal);
    return false;
  }
  const bool changed = parsed != m_date || m_keptImpossible;
  SetDate(parsed);
  if (changed) emit DateChanged(m_date);
  return true;
}

void TDateEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (LeftWithinWindow(event)) CommitOnLeaving(this, event, [this](bool warn) { return Commit(warn); });
}

namespace {
// Commits a number or date box, warning about a refused entry; true for
// any other box.
bool CommitBox(QLineEdit* box) {
  if (auto* number = qobject_cast<TNumberEdit*>(box)) return number->Commit(true);
  if (auto* date = qobject_cast<TDateEdit*>(box)) return date->Commit(true);
  return true;
}
}  // namespace

bool CommitFieldEdits(QWidget* root) {
  QLineEdit* refused = nullptr;
  for (QLineEdit* box : root->findChildren<QLineEdit*>())
    if (!CommitBox(box) && !refused) refused = box;
  if (!refused) return true;
  FocusRefusedBox(refused);
  return false;
}

bool CommitOrRefocus(QLineEdit* box) {
  if (CommitBox(box)) return true;
  FocusRefusedBox(box);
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
