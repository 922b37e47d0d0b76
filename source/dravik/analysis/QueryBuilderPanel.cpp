#include "QueryBuilderPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

#include "FieldEdits.h"
#include "NumberFormat.h"
#include "Prompter.h"

using namespace kquery;

namespace {

QString PathName(const char* kind, const std::vector<int>& path) {
  QString name = QLatin1String(kind);
  for (int i : path) name += QLatin1Char('_') + QString::number(i);
  return name;
}

// The value typed into a line editor of the kind, read as the number
// editors read numbers (grouping commas in threes); empty (not yet a
// condition) when the text is blank, and also when it is not a number of
// the kind, which the row then keeps as unread.
FilterValue ParseTyped(kquery::FieldKind kind, const QString& text, QString* unread) {
  unread->clear();
  if (text.trimmed().isEmpty()) return {};
  if (kind == kquery::FieldKind::Text) return text;
  const std::optional<double> number = kelvo::ParseNumber(text);
  const bool whole = number && *number == std::trunc(*number) && std::fabs(*number) <= 9.0e15;
  if (!number || !std::isfinite(*number) || (kind == kquery::FieldKind::Integer && !whole)) {
    *unread = text;
    return {};
  }
  if (kind == kquery::FieldKind::Float) return *number;
  return static_cast<qint64>(*number);
}

// An editor whose text did not read is tinted, its tooltip saying why.
void MarkUnread(QWidget* editor, const QString& why) {
  if (editor->toolTip() == why && editor->property("unread").toBool() == !why.isEmpty()) return;
  editor->setProperty("unread", !why.isEmpty());
  editor->setToolTip(why);
  editor->setStyleSheet(why.isEmpty() ? QString() : QStringLiteral("background-color: #ffd6d6;"));
}

// The path of the node `target` below `node`; false when it is not there.
bool PathTo(const ConditionNode& node, const ConditionNode* target, std::vector<int>* path) {
  if (&node == target) return true;
  for (size_t i = 0; i < node.children.size(); ++i) {
    path->push_back(static_cast<int>(i));
    if (PathTo(node.children[i], target, path)) return true;
    path->pop_back();
  }
  return false;
}

// A row's widths, in average characters of its font: the field and the
// operator lists show this much at least (their lists open wide enough for
// every item), the value box as much as an amount or a name needs to be read.
constexpr int kFieldChars = 10;
constexpr int kOperatorChars = 12;
constexpr int kValueChars = 14;
constexpr int kGroupIndent = 24;  // pixels: a group's conditions lie this far in

// Field and operator lists take the room a row has, down to their least.
void MakeShrinkable(QComboBox* combo, int chars) {
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(chars);
  combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

int ValueMinimumWidth(const QWidget* editor) {
  return editor->fontMetrics().averageCharWidth() * kValueChars;
}

QString TypedText(const FilterValue& value) {
  if (const auto* s = std::get_if<QString>(&value)) return *s;
  if (const auto* i = std::get_if<qint64>(&value)) return QString::number(*i);
  if (const auto* d = std::get_if<double>(&value)) return QString::number(*d, 'g', 15);
  return {};
}

}  // namespace

// One row: check box, field, operator, value editor, remove button. A new
// field replaces the operator list and the value editor in place, so typing
// into the field list goes on undisturbed.
class TQueryBuilderPanel::RowEditor final : public QWidget {
 public:
  RowEditor(TQueryBuilderPanel& panel, const Path& path) : m_panel(panel), m_path(path) {
    setObjectName(PathName("row", path));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const ConditionNode& node = Node();
    auto* enabled = new QCheckBox(this);
    enabled->setObjectName(QStringLiteral("enabled"));
    enabled->setToolTip(tr("Use this condition"));
    enabled->setChecked(node.enabled);
    enabled->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(enabled, &QCheckBox::toggled, this, [this](bool on) {
      Node().enabled = on;
      m_panel.Edited();
    });
    m_field = new QComboBox(this);
    m_field->setObjectName(QStringLiteral("field"));
    MakeShrinkable(m_field, kFieldChars);
    QString group;
    for (const FilterField& f : m_panel.m_structure.fields) {
      if (!group.isEmpty() && f.group != group) m_field->insertSeparator(m_field->count());
      group = f.group;
      m_field->addItem(f.displayName, f.displayName);
      m_field->setItemData(m_field->count() - 1, f.group, Qt::ToolTipRole);
    }
    m_field->setCurrentIndex(m_field->findData(node.field));
    connect(m_field, &QComboBox::currentIndexChanged, this, [this] { FieldChosen(); });
    m_operator = new QComboBox(this);
    m_operator->setObjectName(QStringLiteral("operator"));
    MakeShrinkable(m_operator, kOperatorChars);
    connect(m_operator, &QComboBox::currentIndexChanged, this, [this] {
      if (m_filling || m_operator->currentIndex() < 0) return;
      Node().op = static_cast<FilterOperator>(m_operator->currentData().toInt());
      if (m_value) m_value->setVisible(OperatorTakesValue(Node().op));
      m_panel.Edited();
    });
    m_remove = new QPushButton(tr("Remove"), this);
    m_remove->setObjectName(QStringLiteral("remove"));
    connect(m_remove, &QPushButton::clicked, this, [this] { m_panel.Remove(m_path); });
    layout->addWidget(enabled);
    layout->addWidget(m_field, 2);
    layout->addWidget(m_operator, 2);
    m_valueSlot = new QHBoxLayout;
    layout->addLayout(m_valueSlot, 3);
    layout->addWidget(m_remove);
    FillEditors();
  }

 private:
  ConditionNode& Node() { return m_panel.NodeAt(m_path); }
  const FilterField* Field() { return m_panel.m_structure.Find(Node().field); }

  void FieldChosen() {
    const QString name = m_field->currentData().toString();
    const FilterField* field = m_panel.m_structure.Find(name);
    if (!field) return;
    ConditionNode& node = Node();
    const FilterField* old = Field();
    node.field = name;
    if (!old || old->kind != field->kind || old->lookupList != field->lookupList) {
      const std::vector<FilterOperator> ops = OperatorsFor(field->kind);
      if (std::find(ops.begin(), ops.end(), node.op) == ops.end()) node.op = FilterOperator::Equal;
      node.value = DefaultValue(field->kind);
      node.unread.clear();
      FillEditors();
    }
    m_panel.Edited();
  }

  // The operator list and value editor for the row's field.
  void FillEditors() {
    const FilterField* field = Field();
    if (!field) return;
    ConditionNode& node = Node();
    m_filling = true;
    m_operator->clear();
    for (FilterOperator op : OperatorsFor(field->kind))
      m_operator->addItem(OperatorCaption(op), static_cast<int>(op));
    m_operator->setCurrentIndex(m_operator->findData(static_cast<int>(node.op)));
    m_filling = false;
    delete m_value;  // never on the stack here: a field choice or the constructor
    m_value = MakeValueEditor(*field, node);
    m_value->setObjectName(QStringLiteral("value"));
    m_value->setMinimumWidth(ValueMinimumWidth(m_value));
    m_value->setSizePolicy(QSizePolicy::Expanding, m_value->sizePolicy().verticalPolicy());
    m_value->setVisible(OperatorTakesValue(node.op));
    m_valueSlot->addWidget(m_value);
    // Tab goes field, operator, value, then Remove: a new value box would
    // otherwise come last, after the button.
    setTabOrder(m_operator, m_value);
    setTabOrder(m_value, m_remove);
  }

  QWidget* MakeValueEditor(const FilterField& field, const ConditionNode& node) {
    const kquery::FieldKind kind = field.kind;
    if (kind == kquery::FieldKind::DateTime) {
      // The program's date box; the value keeps the time it had (midnight
      // for a new row). Text that is no date is unread, as for numbers,
      // until the box gives back its date as it is left.
      auto* edit = new TDateEdit(this);
      if (!node.unread.isEmpty()) {
        edit->setText(node.unread);
        MarkUnread(edit, UnreadMessage(node, m_panel.m_structure));
      } else if (const auto* t = std::get_if<QDateTime>(&node.value)) {
        edit->SetDate(t->date());
      }
      connect(edit, &QLineEdit::textChanged, this, [this, edit](const QString& text) {
        ConditionNode& node = Node();
        const auto* was = std::get_if<QDateTime>(&node.value);
        const QTime time = was ? was->time() : QTime(0, 0);
        const QDate date = TDateEdit::ParseDate(text);
        node.unread = date.isValid() || text.trimmed().isEmpty() ? QString() : text;
        node.value = date.isValid() ? FilterValue(QDateTime(date, time)) : FilterValue();
        MarkUnread(edit,
                   node.unread.isEmpty() ? QString() : UnreadMessage(node, m_panel.m_structure));
        m_panel.Edited();
      });
      return edit;
    }
    auto typed = [this, kind](const QString& text) {
      ConditionNode& node = Node();
      node.value = ParseTyped(kind, text, &node.unread);
      MarkUnread(m_value, node.unread.isEmpty() ? QString() : UnreadMessage(node, m_panel.m_structure));
      m_panel.Edited();
    };
    if (!field.lookupList.isEmpty()) {
      auto* combo = new QComboBox(this);
      MakeShrinkable(combo, kValueChars);  // a long name in the list widens it no more
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);
      if (m_panel.m_lookups) combo->addItems(m_panel.m_lookups->Values(field.lookupList));
      combo->setEditText(TypedText(node.value));
      connect(combo, &QComboBox::editTextChanged, this, typed);
      return combo;
    }
    auto* edit = new QLineEdit(node.unread.isEmpty() ? TypedText(node.value) : node.unread, this);
    if (kind != kquery::FieldKind::Text) edit->setAlignment(Qt::AlignRight);
    if (!node.unread.isEmpty()) MarkUnread(edit, UnreadMessage(node, m_panel.m_structure));
    connect(edit, &QLineEdit::textEdited, this, typed);
    return edit;
  }

  TQueryBuilderPanel& m_panel;
  const Path m_path;
  QComboBox* m_field = nullptr;
  QComboBox* m_operator = nullptr;
  QHBoxLayout* m_valueSlot = nullptr;
  QWidget* m_value = nullptr;
  QPushButton* m_remove = nullptr;
  bool m_filling = false;  // the operator list is being refilled: no edit
};

TQueryBuilderPanel::TQueryBuilderPanel(const FilterStructure& structure, ILookupValues* lookups,
                                       QWidget* parent)
    : QWidget(parent), m_structure(structure), m_lookups(lookups) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_scroll = new QScrollArea(this);
  m_scroll->setWidgetResizable(true);
  auto* inner = new QWidget;
  m_layout = new QVBoxLayout(inner);
  m_layout->addStretch(1);
  m_scroll->setWidget(inner);
  outer->addWidget(m_scroll);
  Rebuild();
}

void TQueryBuilderPanel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) m_leastRowWidth = -1;
  QWidget::changeEvent(event);
}

int TQueryBuilderPanel::LeastRowWidth() const {
  if (m_leastRowWidth >= 0) return m_leastRowWidth;
  // A row of the same widgets as RowEditor's, measured by its own layout.
  QWidget probe;
  probe.setFont(font());
  auto* row = new QHBoxLayout(&probe);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QCheckBox(&probe));
  for (int chars : {kFieldChars, kOperatorChars}) {
    auto* list = new QComboBox(&probe);
    MakeShrinkable(list, chars);
    row->addWidget(list);
  }
  auto* value = new QLineEdit(&probe);
  value->setMinimumWidth(ValueMinimumWidth(value));
  row->addWidget(value);
  row->addWidget(new QPushButton(tr("Remove"), &probe));
  m_leastRowWidth = probe.minimumSizeHint().width();
  return m_leastRowWidth;
}

QSize TQueryBuilderPanel::minimumSizeHint() const {
  // Room for a condition of the top group beside the vertical scroll bar,
  // so that its value box is never squeezed or scrolled out of view; rows
  // of nested groups, further in, may scroll.
  const QMargins m = m_layout->contentsMargins();
  const int width = LeastRowWidth() + kGroupIndent + m.left() + m.right() + 2 * m_scroll->frameWidth() +
                    style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll);
  const QSize least = QWidget::minimumSizeHint();
  return {std::max(least.width(), width), least.height()};
}

QSize TQueryBuilderPanel::sizeHint() const {
  const QSize hint = QWidget::sizeHint();
  return {std::max(hint.width(), minimumSizeHint().width()), hint.height()};
}

TQueryBuilderPanel::~TQueryBuilderPanel() = default;

void TQueryBuilderPanel::SetCondition(const ConditionNode& root) {
  m_root = root;
  m_root.isGroup = true;
  Rebuild();
}

ConditionNode& TQueryBuilderPanel::NodeAt(const Path& path) {
  ConditionNode* node = &m_root;
  for (int i : path) node = &node->children.at(static_cast<size_t>(i));
  return *node;
}

void TQueryBuilderPanel::Rebuild() {
  // The old widgets may be in the middle of their own signal: they go later.
  if (m_content) {
    m_content->hide();
    m_content->setParent(nullptr);
    m_content->deleteLater();
  }
  m_content = BuildGroup({});
  m_layout->insertWidget(0, m_content);
  m_content->show();  // a layout would show it only at the next event loop
}

QWidget* TQueryBuilderPanel::BuildGroup(const Path& path) {
  auto* group = new QFrame;
  group->setObjectName(PathName("group", path));
  if (!path.empty()) group->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(group);
  if (path.empty()) layout->setContentsMargins(0, 0, 0, 0);

  auto* header = new QHBoxLayout;
  if (path.empty()) header->addWidget(new QLabel(tr("Choose records where"), group));
  auto* link = new QComboBox(group);
  link->setObjectName(QStringLiteral("link"));
  for (GroupLink l : AllLinks()) link->addItem(LinkCaption(l), static_cast<int>(l));
  link->setCurrentIndex(link->findData(static_cast<int>(NodeAt(path).link)));
  connect(link, &QComboBox::currentIndexChanged, this, [this, path, link] {
    NodeAt(path).link = static_cast<GroupLink>(link->currentData().toInt());
    Edited();
  });
  header->addWidget(link);
  header->addWidget(new QLabel(tr("of the following apply"), group));
  header->addStretch(1);
  if (!path.empty()) {
    auto* remove = new QPushButton(tr("Remove"), group);
    remove->setObjectName(QStringLiteral("remove"));
    connect(remove, &QPushButton::clicked, this, [this, path] { Remove(path); });
    header->addWidget(remove);
  }
  layout->addLayout(header);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(kGroupIndent, 0, 0, 0);
  const std::vector<ConditionNode>& children = NodeAt(path).children;
  for (int i = 0; i < static_cast<int>(children.size()); ++i) {
    Path child = path;
    child.push_back(i);
    QWidget* w =
        children[static_cast<size_t>(i)].isGroup ? BuildGroup(child) : new RowEditor(*this, child);
    w->setParent(group);
    body->addWidget(w);
  }
  auto* buttons = new QHBoxLayout;
  auto* addRow = new QPushButton(tr("Add condition"), group);
  addRow->setObjectName(QStringLiteral("addRow"));
  connect(addRow, &QPushButton::clicked, this, [this, path] { Add(path, false); });
  auto* addGroup = new QPushButton(tr("Add group"), group);
  addGroup->setObjectName(QStringLiteral("addGroup"));
  connect(addGroup, &QPushButton::clicked, this, [this, path] { Add(path, true); });
  buttons->addWidget(addRow);
  buttons->addWidget(addGroup);
  buttons->addStretch(1);
  body->addLayout(buttons);
  layout->addLayout(body);
  return group;
}

kquery::Rendering TQueryBuilderPanel::RunFilter() const {
  if (const ConditionNode* row = FirstRowWithoutValue(m_root, m_structure)) {
    kquery::Rendering refused;
    refused.refusal = UnreadMessage(*row, m_structure);
    return refused;
  }
  return TryRender(m_root, m_structure);
}

void TQueryBuilderPanel::FocusRefusedValue() {
  const ConditionNode* refused = FirstRowWithoutValue(m_root, m_structure);
  Path path;
  if (!PathTo(m_root, refused, &path) || path.empty()) return;
  if (QWidget* row = m_content->findChild<QWidget*>(PathName("row", path)))
    if (QWidget* editor =
            row->findChild<QWidget*>(QStringLiteral("value"), Qt::FindDirectChildrenOnly)) {
      MarkUnread(editor, UnreadMessage(*refused, m_structure));
      editor->setFocus();
    }
}

void TQueryBuilderPanel::Add(const Path& group, bool asGroup) {
  if (m_structure.fields.empty()) return;
  if (asGroup && static_cast<int>(group.size()) + 1 > kMaxGroupDepth) {
    ShowInformation(QStringLiteral("Groups can be nested at most %1 levels deep.").arg(kMaxGroupDepth));
    return;
  }
  const FilterField& first = m_structure.fields.front();
  ConditionNode row =
      ConditionNode::Row(first.displayName, FilterOperator::Equal, DefaultValue(first.kind));
  NodeAt(group).children.push_back(asGroup ? ConditionNode::Group(GroupLink::All, {row}) : row);
  Rebuild();
  Edited();
}

void TQueryBuilderPanel::Remove(const Path& path) {
  if (path.empty()) return;
  Path parent(path.begin(), path.end() - 1);
  std::vector<ConditionNode>& siblings = NodeAt(parent).children;
  siblings.erase(siblings.begin() + path.back());
  Rebuild();
  Edited();
}
