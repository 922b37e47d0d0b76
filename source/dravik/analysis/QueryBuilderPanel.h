// The query-builder panel: edits a condition tree (QueryCondition.h) over a
// filter structure. The top line reads "Choose records where [all] of the
// following apply"; under it each row has a check box (off: the row takes
// no part), its field, its operator and a value editor of the field's kind
// (a line for texts and numbers, a drop-down of the lookup values for
// lookup fields, a date and time editor for dates), and a remove button.
// Each group offers "Add condition" and "Add group"; nested groups have
// their own link word and can be removed.
//
// Every edit by the user updates Condition() and then emits Changed().
// "Add group" refuses, with a message, to nest groups deeper than
// kquery::kMaxGroupDepth; the tree stays as it was.
// The panel asks nothing of the database itself: lookup values come from
// the ILookupValues given.

#ifndef DRAVIK_QUERYBUILDERPANEL_H
#define DRAVIK_QUERYBUILDERPANEL_H

#include <QWidget>
#include <vector>

#include "QueryCondition.h"
#include "QueryRender.h"

class QScrollArea;
class QVBoxLayout;

class TQueryBuilderPanel final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TQueryBuilderPanel)

 public:
  // structure and lookups (may be null: lookup fields then offer no list)
  // must outlive the panel.
  TQueryBuilderPanel(const kquery::FilterStructure& structure, kquery::ILookupValues* lookups,
                     QWidget* parent = nullptr);
  ~TQueryBuilderPanel() override;

  const kquery::ConditionNode& Condition() const { return m_root; }
  // Shows root (a group) in place of the current tree; emits nothing.
  void SetCondition(const kquery::ConditionNode& root);

  // A number typed into a row that does not read as one is kept, its editor
  // tinted with the message as its tooltip, and the row is no condition
  // until mended: the windows refuse to run meanwhile. Numbers read as the
  // program's number boxes read them (kelvo::ParseNumber: a comma only
  // groups thousands, "2,800,000.50").
  //
  // The condition as a run takes it (kquery::TryRender), or why no run may
  // take it: first a row of a number or a date whose value did not read or
  // was never entered ("Gross: '2,' is not a valid number.", "Gross: an
  // empty box is not a valid number."), then whatever the renderer refuses.
  kquery::Rendering RunFilter() const;
  // Moves the focus to the value editor of the row RunFilter refuses, and
  // marks it (an empty one too) until something is typed there.
  void FocusRefusedValue();

  // Wide enough for a condition of the top group with its value box
  // readable (about 14 characters), whatever the window around it.
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;  // a new font or style measures the row again

 signals:
  void Changed();

 private:
  using Path = std::vector<int>;  // child indices from the root group
  class RowEditor;

  kquery::ConditionNode& NodeAt(const Path& path);
  // Rebuilds every widget from the tree (after rows or groups come or go).
  void Rebuild();
  QWidget* BuildGroup(const Path& path);
  void Add(const Path& group, bool asGroup);
  void Remove(const Path& path);
  // Called after an edit of the tree by the user.
  void Edited() { emit Changed(); }
  int LeastRowWidth() const;  // pixels: a row at its narrowest, measured once per font and style

  const kquery::FilterStructure& m_structure;
  kquery::ILookupValues* const m_lookups;
  kquery::ConditionNode m_root = kquery::ConditionNode::Group(kquery::GroupLink::All);
  mutable int m_leastRowWidth = -1;  // LeastRowWidth's, -1 until measured
  QScrollArea* m_scroll = nullptr;
  QVBoxLayout* m_layout = nullptr;
  QWidget* m_content = nullptr;  // the widgets of the tree, replaced on Rebuild
};

#endif  // DRAVIK_QUERYBUILDERPANEL_H
