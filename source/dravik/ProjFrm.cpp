/*
 * Shows one valuation as a document window and owns it. The tree holds one node per record, each
 * carrying the record's handle; a command takes the handle of the current node, runs a modal
 * editor on that record, then refreshes the node and marks the window modified. Whatever replaces
 * the records must be followed by BuildTree, since the nodes point into the tables. The same
 * valuation can be loaded from and saved to a file or a database revision, or exported as PISCES.
 * Three pieces of state steer saving and closing: the modified flag, the damage text of a partly
 * read source, and a database write whose outcome is still unknown.
 */
#include "ProjFrm.h"

#include <QAction>
#include <cerrno>
#include <functional>
#include <string>
#include <optional>
#include <utility>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>

#include "DBDialogFrm.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "DBSaveAsDialogFrm.h"
#include "DBSaveDialogFrm.h"
#include "DBValuationDat.h"
#include "FileUtil.h"
#include "Kelvo.h"
#include "MainFrm.h"
#include "PiscesForms.h"
#include "Prompter.h"
#include "Services.h"
#include "StartupDat.h"
#include "TreeForm.h"
#include "CapTypeFrm.h"
#include "CostFrm.h"
#include "LeaseFrm.h"
#include "OptFrm.h"
#include "PropFrm.h"
#include "TenFrm.h"
#include "TenantScheduleFrm.h"
#include "GoalSeekDCFFrm.h"
#include "GoalSeekTradFrm.h"
#include "NumberFormat.h"
#include "OutputSteps.h"

namespace {

constexpr int kHandleRole = Qt::UserRole;  // the record handle of a node

// Tree node whose children sort by locale text; top-level nodes keep the
// order in which they were added.
class TTreeNode final : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // Answering false both ways makes two top-level nodes count as equal, so a sort leaves them in
  // the order they were added.
  bool operator<(const QTreeWidgetItem& other) const override {
    if (!parent() || !other.parent()) return false;
    return QString::localeAwareCompare(text(0), other.text(0)) < 0;
  }
};

// Image indexes of the nodes (normal / selected): groups 5/6, tenants 1,
// capitalisation types 3, costs 2, leases 4.
QIcon NodeIcon(int image) {
  QStyle* s = QApplication::style();
  switch (image) {
    case 1: return s->standardIcon(QStyle::SP_FileDialogContentsView);
    case 2: return s->standardIcon(QStyle::SP_FileDialogDetailedView);
    case 3: return s->standardIcon(QStyle::SP_FileDialogListView);
    case 4: return s->standardIcon(QStyle::SP_FileIcon);
    case 5: return s->standardIcon(QStyle::SP_DirClosedIcon);
    case 6: return s->standardIcon(QStyle::SP_DirOpenIcon);
    // Image 0, used for the property's own node, ends up here.
    default: return s->standardIcon(QStyle::SP_DriveHDIcon);
  }
}

// The icon of a node: `image`, and `selectedImage` while it is selected.
QIcon MakeNodeIcon(int selectedImage, int image) {
  QIcon icon = NodeIcon(image);
  // With equal images the base icon serves both states. Otherwise a 16 pixel picture is added for
  // the selected state, as for the groups with closed folder 5 and open folder 6.
  if (selectedImage != image) icon.addPixmap(NodeIcon(selectedImage).pixmap(16), QIcon::Selected);
  return icon;
}

// The handle is kept as an integer in the node's data. A group node has none set, so it reads as 0
// and comes back as null.
void* NodeHandle(const QTreeWidgetItem* node) {
  return reinterpret_cast<void*>(node->data(0, kHandleRole).value<quintptr>());
}

void SetNodeHandle(QTreeWidgetItem* node, void* handle) {
  node->setData(0, kHandleRole, QVariant::fromValue(reinterpret_cast<quintptr>(handle)));
}

// A record's node, not yet under its group.
QTreeWidgetItem* MakeRecordItem(const QString& text, void* handle, const QIcon& icon) {
  auto* node = new TTreeNode(QStringList(text));
  SetNodeHandle(node, handle);
  node->setIcon(0, icon);
  return node;
}

// Reads the table's current record, so the caller must have moved there first. A field the table
// does not have gives an empty text.
QString FieldText(PDataSet* table, const char* name) {
  PField* f = table->FieldByName(name);
  return f ? FromEngineText(f->AsString()) : QString();
}

// The delete question of a capitalisation type that tenants are linked to:
// it names them (the first ten, then how many more), since deleting the
// type leaves each of them linked to a type that does not exist.
QString CaptypeInUseQuestion(const QString& captype, const QStringList& tenants) {
  // One tenant gives: the tenant "A". Three give: 3 tenants: "A", "B" and "C". Twelve give ten
  // quoted names followed by "and 2 more". DeleteSelected calls this with at least one tenant.
  constexpr qsizetype kNamed = 10;
  QStringList quoted;
  for (qsizetype i = 0; i < tenants.size() && i < kNamed; ++i) quoted << "\"" + tenants[i] + "\"";
  QString list;
  if (tenants.size() > kNamed) {
    list = quoted.join(", ") + QStringLiteral(" and %1 more").arg(tenants.size() - kNamed);
  } else if (quoted.size() > 1) {
    const QString last = quoted.takeLast();
    list = quoted.join(", ") + " and " + last;
  } else {
    list = quoted.value(0);
  }
  const QString linked = tenants.size() == 1
                             ? QStringLiteral("the tenant ") + list
                             : QStringLiteral("%1 tenants: ").arg(tenants.size()) + list;
  return "\"" + captype + "\" is linked to " + linked + ".\nAre you sure you want to delete \"" + captype + "\"?";
}

// Override cursors stack, so nested use works, and the destructor restores the cursor on early
// returns and exceptions as well. Callers put it in an inner block that ends before a box or
// editor is shown, else the user would face a wait cursor there.
class HourGlass final {
 public:
  HourGlass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~HourGlass() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Takes over the valuation and joins the main window's document area at once, so `owner` must not
// be null. The tree stays empty until BuildTree runs. Closing the window deletes it, and the
// valuation goes with it.
TProjectForm::TProjectForm(std::unique_ptr<TKelvo> kelvo, TMainForm* owner)
    : QMdiSubWindow(nullptr), m_main(owner), m_kelvo(std::move(kelvo)) {
  setObjectName(QStringLiteral("ProjectForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  TreeView1 = new QTreeWidget(this);
  TreeView1->setObjectName(QStringLiteral("TreeView1"));
  TreeView1->setHeaderHidden(true);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView1->setIndentation(19);
  TreeView1->setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  // eventFilter opens the menu itself on the press of the right button, after it has moved the
  // selection to the node under the mouse; the tree's own context menu handling is kept out of
  // that.
  TreeView1->setContextMenuPolicy(Qt::NoContextMenu);
  // Two filters are needed: key presses arrive at the tree, mouse presses at its viewport.
  TreeView1->installEventFilter(this);
  TreeView1->viewport()->installEventFilter(this);
  connect(TreeView1, &QTreeWidget::itemDoubleClicked, this, [this] { PopupEditClick(); });
  setWidget(TreeView1);
  setWindowIcon(QApplication::style()->standardIcon(QStyle::SP_FileIcon));
  resize(353, 470);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  QAction* popupEdit = PopupMenu1->addAction(QStringLiteral("Edit"), this, &TProjectForm::PopupEditClick);
  popupEdit->setObjectName(QStringLiteral("PopupEdit"));
  PopupMenu1->addSeparator();
  QAction* popupAdd = PopupMenu1->addAction(QStringLiteral("Add"), this, &TProjectForm::PopupAddClick);
  popupAdd->setObjectName(QStringLiteral("PopupAdd"));
  QAction* popupDelete = PopupMenu1->addAction(QStringLiteral("Delete"), this, &TProjectForm::PopupDeleteClick);
  popupDelete->setObjectName(QStringLiteral("PopupDelete"));
  QAction* popupCopy = PopupMenu1->addAction(QStringLiteral("Copy"), this, &TProjectForm::PopupCopyClick);
  popupCopy->setObjectName(QStringLiteral("PopupCopy"));

  // FormCreate: the first document window enables the document menus.
  m_main->MdiArea()->addSubWindow(this);
  // Counted after the window has joined the area, so a count of 1 means this window is the first.
  if (m_main->ProjectForms().size() == 1) m_main->EnableDocumentMenus(true);
}

// A window without a file name, such as a revision loaded from the database, adds nothing to the
// recent files. The main window is told last, while this object's own members still exist.
TProjectForm::~TProjectForm() {
  // FormDestroy: remember the file, and disable the document menus with the
  // last window.
  if (!m_fileName.isEmpty() && QFileInfo(m_fileName).suffix().prepend('.') != QLatin1String(".pie"))
    m_main->RecentFiles().Add(m_fileName);
  m_main->DocumentDestroyed(this);
}

// Compares addresses, not contents: two windows with the same file open remain distinct. The
// result is null without a main window or when no window holds this valuation, and it is not owned
// by the caller.
TProjectForm* FindProjectFormOf(const TKelvo* kelvo) {
  if (!MainForm) return nullptr;
  for (TProjectForm* form : MainForm->ProjectForms())
    if (&form->GetKelvo() == kelvo) return form;
  return nullptr;
}

IEditorHost* EditorHostOf(const TKelvo* kelvo) { return FindProjectFormOf(kelvo); }

void TProjectForm::SetFileName(const QString& name) {
  m_fileName = name;
  setWindowTitle(QFileInfo(name).fileName());
}

void TProjectForm::SetModified(bool modified) {
  // Must come before the early return. A window that is already modified can be edited again after
  // a save was cut off, and LookForUnanswered has to know of that edit, or it would mark the
  // window as saved although the stored revision lacks it.
  if (modified && m_unanswered) m_editedSinceUnanswered = true;
  if (m_modified == modified) return;
  m_modified = modified;
  emit ModifiedChanged();
}

void TProjectForm::showEvent(QShowEvent* event) {
  QMdiSubWindow::showEvent(event);
  // Placed on the first show alone; a window hidden and shown again keeps the position the user
  // gave it.
  if (m_placed) return;
  m_placed = true;
  Place();
}

// FormShow: top left, a third of the width, the full height.
void TProjectForm::Place() {
  const QWidget* area = m_main->MdiArea()->viewport();
  // An area 1200 pixels wide gives a window 400 wide.
  setGeometry(0, 0, area->width() / 3, m_main->DocumentAreaHeight());
  // Read back from the window instead of remembering what was asked for, since Qt may adjust the
  // size to the window's limits. FollowMainWindow compares against this.
  m_placement = geometry();
}

// Follows a resized main window as long as the window still sits exactly where Place put it; once
// the user has moved or sized it, it is left alone.
void TProjectForm::FollowMainWindow() {
  if (m_placed && geometry() == m_placement) Place();
}

// ---------------------------------------------------------------------------
// Tree

QString TProjectForm::PropertyText() const {
  // Reads the property table's current record. BuildTree and PopupEditClick move to the first
  // record before they ask for this text.
  const QString name = FieldText(m_kelvo->PropertyTable(), "Name").trimmed();
  return name.isEmpty() ? QStringLiteral("Property") : name;
}

// Works on the tenant table's current record. For tenant 12 named Shop the text is "Shop", "Shop(
// 12 )" when the sort method is 0 or less, or "12 (Shop)" otherwise. The tree sorts by this text,
// so the part put first decides the order, and numbers are compared as text.
QString TProjectForm::TenantDisplayName() const {
  PDataSet* t = m_kelvo->TenantTable();
  const QString name = FieldText(t, "Name").trimmed();
  const QString number = FieldText(t, "Number").trimmed();
  PDefaultsInterface* options = Defaults();
  if (!options->GetShowTenantNumbers()) return name;
  if (options->GetTenantSortMethod() <= 0) return name + "( " + number + ")";
  return number + " (" + name + ")";
}

QStringList TProjectForm::TenantsLinkedTo(const QString& captype) const {
  PDataSet* t = m_kelvo->TenantTable();
  QStringList out;
  if (captype.isEmpty() || t->RecordCount() <= 0) return out;  // an empty link is no link
  // The walk moves the table's position, so it is remembered here and put back at the end; callers
  // may rely on the current tenant staying the same.
  void* current = t->GetRecord();
  for (t->First(); !t->Eof(); t->Next()) {
    for (int i = 1; i <= 5; ++i) {
      if (FieldText(t, ("ActionName" + std::to_string(i)).c_str()) == captype) {
        out << TenantDisplayName();
        // A tenant linked to the type in several of its five links is listed once.
        break;
      }
    }
  }
  if (current) t->GotoRecord(current);
  return out;
}

const QIcon& TProjectForm::NodeIconOf(int selectedImage, int image) {
  // Packs the pair into one cache key: selected 6 with normal 5 gives 101, and 1 with 1 gives 17.
  // Pairs stay distinct while `image` is below 16. Every tenant, cost and the like can then share
  // one icon instead of building its own.
  const int key = selectedImage * 16 + image;
  auto it = m_nodeIcons.find(key);
  if (it == m_nodeIcons.end()) it = m_nodeIcons.emplace(key, MakeNodeIcon(selectedImage, image)).first;
  return it->second;
}

void TProjectForm::SortGroup(QTreeWidgetItem* group) {
  if (group) group->sortChildren(0, Qt::AscendingOrder);
}

// Rebuilds the whole tree from the tables. Node pointers taken before the call are dead
// afterwards, the group members are set anew, and the selection goes back to the property. It has
// to run after a load or merge, because old nodes would carry handles of records that may be gone.
// Painting is held back until the end.
void TProjectForm::BuildTree() {
  TreeView1->setUpdatesEnabled(false);
  TreeView1->clear();
  PDataSet* property = m_kelvo->PropertyTable();
  // PropertyText and GetRecord below both read the current record.
  if (property->RecordCount() > 0) property->First();
  m_propertyNode = new TTreeNode(TreeView1, QStringList(PropertyText()));
  SetNodeHandle(m_propertyNode, property->RecordCount() > 0 ? property->GetRecord() : nullptr);
  m_propertyNode->setIcon(0, NodeIconOf(0, 0));

  auto addGroup = [this](const QString& text) {
    auto* node = new TTreeNode(TreeView1, QStringList(text));
    node->setIcon(0, NodeIconOf(6, 5));
    return node;
  };
  // A group's nodes join it at once, so the tree takes them in one step.
  auto addRecords = [this](QTreeWidgetItem* group, PDataSet* table, int image) {
    if (table->RecordCount() <= 0) return;
    const QIcon& icon = NodeIconOf(image, image);
    QList<QTreeWidgetItem*> nodes;
    nodes.reserve(table->RecordCount());
    table->First();
    while (!table->Eof()) {
      // Tenants follow the options for numbers and sorting; the other groups show the plain name.
      const QString text = group == m_tenantsNode ? TenantDisplayName() : FieldText(table, "Name");
      nodes.append(MakeRecordItem(text, table->GetRecord(), icon));
      table->Next();
    }
    group->addChildren(nodes);
  };
  // Each group is stored in its member before its records are added: addRecords compares the group
  // with m_tenantsNode to choose the text.
  m_tenantsNode = addGroup(QStringLiteral("Tenants"));
  addRecords(m_tenantsNode, m_kelvo->TenantTable(), 1);
  m_captypesNode = addGroup(QStringLiteral("Capitalisation Types"));
  addRecords(m_captypesNode, m_kelvo->CaptypeTable(), 3);
  m_costsNode = addGroup(QStringLiteral("Costs"));
  addRecords(m_costsNode, m_kelvo->CostTable(), 2);
  m_leasesNode = addGroup(QStringLiteral("Leases"));
  addRecords(m_leasesNode, m_kelvo->LeaseTable(), 4);
  for (QTreeWidgetItem* g : {m_tenantsNode, m_captypesNode, m_costsNode, m_leasesNode}) SortGroup(g);
  TreeView1->expandAll();
  TreeView1->setCurrentItem(m_propertyNode);
  TreeView1->setUpdatesEnabled(true);
}

// Knows the four group nodes only. A record node, the property node or null gives None, so callers
// working from a record pass its parent.
TProjectForm::Group TProjectForm::GroupOf(const QTreeWidgetItem* node) const {
  if (!node) return Group::None;
  if (node == m_tenantsNode) return Group::Tenants;
  if (node == m_captypesNode) return Group::Captypes;
  if (node == m_costsNode) return Group::Costs;
  if (node == m_leasesNode) return Group::Leases;
  return Group::None;
}

QTreeWidgetItem* TProjectForm::GroupNode(Group group) const {
  switch (group) {
    case Group::Tenants: return m_tenantsNode;
    case Group::Captypes: return m_captypesNode;
    case Group::Costs: return m_costsNode;
    case Group::Leases: return m_leasesNode;
    default: return nullptr;
  }
}

PDataSet* TProjectForm::TableOf(Group group) const {
  switch (group) {
    case Group::Tenants: return m_kelvo->TenantTable();
    case Group::Captypes: return m_kelvo->CaptypeTable();
    case Group::Costs: return m_kelvo->CostTable();
    case Group::Leases: return m_kelvo->LeaseTable();
    default: return nullptr;
  }
}

bool TProjectForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == TreeView1->viewport() && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::RightButton) {
      // The menu's commands act on the current node, so the node under the mouse becomes current
      // before the menu opens. A click on empty space keeps the earlier selection.
      if (QTreeWidgetItem* item = TreeView1->itemAt(mouse->position().toPoint())) TreeView1->setCurrentItem(item);
      PopupMenu1->popup(mouse->globalPosition().toPoint());
      // Answering true ends the event here, so the tree does not handle the same press as well.
      return true;
    }
  }
  if (watched == TreeView1 && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      PopupEditClick();
      return true;
    }
  }
  return QMdiSubWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Editing

namespace {

// Edits the record `handle` of `table` in a new `Form`: loads it, shows the
// editor and writes it back on OK. `prepare` may adjust the editor first.
template <typename Form>
bool EditWith(TKelvo* kelvo, QWidget* owner, PDataSet* table, void* handle,
              const std::function<void(Form&)>& prepare = {}) {
  // Building and loading run under the wait cursor, the dialog itself does not. `prepare` comes
  // after the load, so it adjusts an editor that already holds its values. On Cancel nothing is
  // written to the record from here; the callers mark the window modified only on true.
  std::unique_ptr<Form> editor;
  {
    HourGlass wait;
    editor = std::make_unique<Form>(kelvo, owner);
    editor->LoadRecord(table, handle);
  }
  if (prepare) prepare(*editor);
  TFocusKeeper keep;  // back to the tree when the editor closes
  if (Prompt().Exec(*editor) != QDialog::Accepted) return false;
  editor->SaveRecord(table, handle);
  return true;
}

}  // namespace

bool TProjectForm::EditProperty(void* handle) {
  // A property ID other than 0 means the valuation belongs to a database property; its editor is
  // then shown without the file fields.
  const bool database = PropertyID != 0;
  const bool ok = EditWith<TPropertyForm>(m_kelvo.get(), this, m_kelvo->PropertyTable(), handle,
                                          [database](TPropertyForm& f) { if (database) f.ShowFileFields(false); });
  if (ok) SetModified(true);
  return ok;
}
bool TProjectForm::EditTenant(void* handle) {
  const bool ok = EditWith<TTenantForm>(m_kelvo.get(), this, m_kelvo->TenantTable(), handle);
  if (ok) SetModified(true);
  return ok;
}
bool TProjectForm::EditCaptype(void* handle) {
  const bool ok = EditWith<TCaptypeForm>(m_kelvo.get(), this, m_kelvo->CaptypeTable(), handle);
  if (ok) SetModified(true);
  return ok;
}
bool TProjectForm::EditCost(void* handle) {
  const bool ok = EditWith<TCostForm>(m_kelvo.get(), this, m_kelvo->CostTable(), handle);
  if (ok) SetModified(true);
  return ok;
}
bool TProjectForm::EditLease(void* handle) {
  const bool ok = EditWith<TLeaseForm>(m_kelvo.get(), this, m_kelvo->LeaseTable(), handle);
  if (ok) SetModified(true);
  return ok;
}

void TProjectForm::PopupEditClick() {
  QTreeWidgetItem* node = TreeView1->currentItem();
  if (!node) return;
  if (node == m_propertyNode) {
    if (EditProperty(NodeHandle(node))) {
      // PropertyText reads the current record, and the editor may have left the table elsewhere.
      m_kelvo->PropertyTable()->First();
      node->setText(0, PropertyText());
    }
    return;
  }
  // For a group node the parent is null, which gives None, and the command ends without an editor.
  const Group group = GroupOf(node->parent());
  void* handle = NodeHandle(node);
  bool ok = false;
  switch (group) {
    case Group::Costs: ok = EditCost(handle); break;
    case Group::Leases: ok = EditLease(handle); break;
    case Group::Captypes: ok = EditCaptype(handle); break;
    case Group::Tenants: ok = EditTenant(handle); break;
    case Group::None: return;
  }
  if (!ok) return;
  // Reads the table's current record, so it depends on SaveRecord leaving the table on the record
  // just edited. The group is sorted afterwards because a new name may belong in another place.
  node->setText(0, group == Group::Tenants ? TenantDisplayName() : FieldText(TableOf(group), "Name"));
  SortGroup(node->parent());
}

void TProjectForm::PopupAddClick() {
  QTreeWidgetItem* node = TreeView1->currentItem();
  if (!node) return;
  // On a record node the command means its group, so it climbs one level. A group node stays as it
  // is, and the property node belongs to no group, so nothing is added for it.
  if (node->parent() && !node->parent()->parent()) node = node->parent();
  const Group group = GroupOf(node);
  if (group != Group::None) AddOf(group, nullptr);
}

// Adds one record to `group`: blank when `source` is null, else starting from a copy of the record
// `source`. The image numbers must match those BuildTree uses for the same group, or a new node
// would look different from its neighbours.
void TProjectForm::AddOf(Group group, void* source) {
  std::unique_ptr<TTreeForm> editor;
  int image = 0;
  {
    HourGlass wait;
    switch (group) {
      case Group::Tenants:
        editor = std::make_unique<TTenantForm>(m_kelvo.get(), this);
        image = 1;
        break;
      case Group::Captypes: editor = std::make_unique<TCaptypeForm>(m_kelvo.get(), this); image = 3; break;
      case Group::Costs: editor = std::make_unique<TCostForm>(m_kelvo.get(), this); image = 2; break;
      case Group::Leases: editor = std::make_unique<TLeaseForm>(m_kelvo.get(), this); image = 4; break;
      case Group::None: return;
    }
  }
  PDataSet* table = TableOf(group);
  // AddRecordNode takes text and handle from the table's current record, which AddRecord has just
  // filled.
  if (AddRecord(table, *editor, source, QString())) {
    QTreeWidgetItem* node = AddRecordNode(table, GroupNode(group), image, image);
    TreeView1->setCurrentItem(node);
  }
}

void TProjectForm::AddTenant(void* source) { AddOf(Group::Tenants, source); }
void TProjectForm::AddCaptype(void* source) { AddOf(Group::Captypes, source); }
void TProjectForm::AddCost(void* source) { AddOf(Group::Costs, source); }
void TProjectForm::AddLease(void* source) { AddOf(Group::Leases, source); }

// Runs the editor for a new record and gives its handle, or null when the user cancels. The table
// gains a lasting record only after OK: a copy is made as a pending insert just to fill the
// editor's fields, and is dropped before the dialog opens. So Cancel has nothing to undo.
void* TProjectForm::AddRecord(PDataSet* table, TTreeForm& editor, void* source, const QString& name) {
  if (source) {
    table->GotoRecord(source);
    TTableStateGuard guard(table);  // the pending copy is discarded whatever happens
    table->InsertCopy();
    editor.LoadFields(table);
  } else {
    editor.InitNewRecord();
  }
  // Set after the fields are loaded, so it replaces the name taken over from a copied record.
  // AddOf passes an empty name, EnsureCaptype the name it needs.
  editor.SetName(name);
  TFocusKeeper keep;
  if (Prompt().Exec(editor) != QDialog::Accepted) return nullptr;
  // The empty record is inserted and posted first, because SaveRecord writes to an existing record
  // through its handle.
  table->Insert();
  table->Post();
  void* handle = table->GetRecord();
  editor.SaveRecord(table, handle);
  SetModified(true);
  return handle;
}

// The table must stand on the new record: both the text and the handle come from there. The node
// is added at the end of the group and then sorted into place, and the group is opened so that the
// node can be seen.
QTreeWidgetItem* TProjectForm::AddRecordNode(PDataSet* table, QTreeWidgetItem* group, int selectedImage, int image) {
  SetModified(true);
  TreeView1->setUpdatesEnabled(false);
  QTreeWidgetItem* node = MakeRecordItem(FieldText(table, "Name"), table->GetRecord(), NodeIconOf(selectedImage, image));
  group->addChild(node);
  SortGroup(group);
  group->setExpanded(true);
  TreeView1->setUpdatesEnabled(true);
  return node;
}

void TProjectForm::CopySelected() {
  QTreeWidgetItem* node = TreeView1->currentItem();
  // The property and group nodes have no parent and cannot be copied.
  if (!node || !node->parent()) return;
  const Group group = GroupOf(node->parent());
  if (group != Group::None) AddOf(group, NodeHandle(node));
}

void TProjectForm::DeleteSelected() {
  QTreeWidgetItem* node = TreeView1->currentItem();
  if (!node || !node->parent()) return;
  PDataSet* table = TableOf(GroupOf(node->parent()));
  if (!table) return;
  // Makes the node's record current; the name read below and Delete() both work on that record. A
  // handle the table no longer knows ends the command before anything is asked.
  if (!table->GotoRecord(NodeHandle(node))) {
    ShowMessage(QStringLiteral("Unable to find record to delete"));
    return;
  }
  const QString name = FieldText(table, "Name");
  // Only capitalisation types are linked to by tenants through their name. The check walks the
  // tenant table, so the position in the type's own table is not disturbed.
  const QStringList linked = GroupOf(node->parent()) == Group::Captypes ? TenantsLinkedTo(name) : QStringList();
  const QString text = linked.isEmpty() ? "Are you sure you want to delete \"" + name + "\"?"
                                        : CaptypeInUseQuestion(name, linked);
  if (Prompt().Question(text, false, Ask::Destructive) != Answer::Yes) return;
  table->Delete();
  // Deleting the item also takes it out of its group and the tree. It follows the record's
  // deletion, so a node is not lost while its record stays.
  delete node;
  SetModified(true);
}

// Makes sure a capitalisation type called `name` exists: true when it is there already or the user
// completes the editor for it, false when the user cancels.
bool TProjectForm::EnsureCaptype(const QString& name) {
  PDataSet* table = m_kelvo->CaptypeTable();
  if (TKelvo::FindRecordByName(table, name)) return true;
  TCaptypeForm editor(m_kelvo.get(), m_main);
  // The caller needs a type of exactly this name, so the user may fill in the rest but not rename
  // it.
  editor.NameEdit()->setEnabled(false);
  void* handle = AddRecord(table, editor, nullptr, name);
  if (!handle) return false;
  // AddRecordNode reads the current record, so the table is put on the new one explicitly.
  table->GotoRecord(handle);
  AddRecordNode(table, m_captypesNode, 3, 3);
  return true;
}

// ---------------------------------------------------------------------------
// Files

namespace {

// Why the valuation file `name` did not load when it is not damaged: the
// system's reason, else the engine's (it holds no property record).
QString LoadRefusal(const QString& name) {
  // The system's reason goes first: a file that cannot be opened at all says nothing about its
  // contents.
  const QString reason = kelvo::FileOpenRefusal(name);
  if (!reason.isEmpty()) return reason;
  return QStringLiteral("It is not a valuation file: it holds no property record.");
}

}  // namespace

// Has three outcomes: false with an error told, true with the file read whole, and true with a
// warning when only part could be read. The name is taken over only after a successful load, so a
// refused file does not become the document's file.
bool TProjectForm::OpenFile(const QString& name) {
  bool ok = false;
  {
    HourGlass wait;
    ok = m_kelvo->LoadFromFile(name);
    if (ok) {
      BuildTree();
      SetFileName(name);
    }
  }
  const QString damage = m_kelvo->LoadDamage();
  if (!ok) {
    // A file cut inside its first record's header holds nothing to open;
    // any other is told with the system's reason, else the engine's: the
    // file holds no property record.
    QString said;
    if (!damage.isEmpty()) {
      said = "Unable to open file. " + EValuationDamaged::MessageOf("The file " + name, damage) +
             "; nothing of it could be read.";
    } else {
      said = QStringLiteral("Unable to open file %1.\n%2").arg(name, LoadRefusal(name));
    }
    Prompt().Message(MsgKind::Error, QString(), said);
    return false;
  }
  // A file that did not read whole (cut short, read no further than a
  // record of an impossible size, or holding records this version does not
  // keep) opens as far as it goes, not saved; Save then asks for a name
  // instead of writing the part read over the damaged file unasked.
  if (!damage.isEmpty()) {
    // While this text is set, Save goes through SaveAs, and the database save dialog is told of
    // the damage. It is cleared once the valuation has been stored under a new name or in the
    // database.
    m_damaged = EValuationDamaged::MessageOf("The file " + name, damage);
    SetModified(true);
    Prompt().Message(MsgKind::Warning, QString(),
                     m_damaged + ". What could be read is opened, marked as not saved; Save asks for a file name.");
  }
  return true;
}

bool TProjectForm::Merge() {
  const QString name = m_main->ExecuteOpenDialog(QStringLiteral("Merge"));
  if (name.isEmpty()) return false;
  const bool merged = MergeFromFile(name);
  // MergeFromFile rebuilds the tree but leaves the modified flag to its caller.
  if (merged) SetModified(true);
  return merged;
}

bool TProjectForm::MergeFromFile(const QString& name) {
  // The folder and "merge.map" are joined without a separator in the message below, so ExeDir is
  // expected to end with one.
  const QString folder = StartupData ? StartupData->ExeDir : QString();
  bool merged = false;
  bool sourceRefused = false;
  try {
    HourGlass wait;
    merged = m_kelvo->MergeFile(name, folder, &sourceRefused);
  } catch (const EValuationDamaged& e) {
    // Refused before anything merged.
    ShowMessage(QStringLiteral("Unable to merge file. ") + e.Message() + QLatin1Char('.'));
    return false;
  }
  // `sourceRefused` tells the two plain failures apart: the file to merge did not load, or the
  // merge map could not be read.
  if (!merged) {
    const QString reason =
        sourceRefused ? LoadRefusal(name)
                      : "The merge map " + folder + "merge.map holds a line the merge cannot read.";
    ShowMessage(QStringLiteral("Unable to merge file %1.\n%2").arg(name, reason));
    return false;
  }
  // The merge changes the records behind the nodes.
  BuildTree();
  return true;
}

namespace {

bool IsPiscesName(const QString& name) {
  // Takes what follows the last dot, in any case: "Tower.v2.PIE" counts as "pie".
  const QString ext = QFileInfo(name).suffix().toLower();
  return ext == QLatin1String("pie") || ext == QLatin1String("xml") || ext == QLatin1String("cpi");
}

}  // namespace

bool TProjectForm::ExportPisces(const QString& name) {
  // The file holds the calculated figures: a calculation that fails stops
  // the save before anything is written.
  try {
    HourGlass wait;
    // Order matters: the figures are calculated first, then checked for the DCF and for being fit
    // to show. Each step reports failure by an exception, which the handler below turns into one
    // message.
    m_kelvo->Calculate();
    m_kelvo->RequireDCF();
    m_kelvo->RequireShownFigures(true);  // the file would carry figures of noise digits
  } catch (const std::exception& e) {
    Prompt().Message(MsgKind::Error, QString(),
                     QStringLiteral("Kelvo Tessivar encountered a calculation problem (%1).").arg(QString::fromUtf8(e.what())));
    return false;
  }
  QString password;
  // Only the zip archive can carry a password. Cancelling the prompt gives up the export, while OK
  // on an empty box writes the archive without encryption.
  if (QFileInfo(name).suffix().toLower() == QLatin1String("cpi")) {
    TGetPasswordForm form(QString(), m_main);  // blank: no password
    if (Prompt().Exec(form) != QDialog::Accepted) return false;
    password = form.Password->text();
  }
  TPiscesFile pisces;
  // Without loaded options the warnings are shown.
  pisces.ShowWarnings = StartupData && StartupData->Options ? StartupData->Options->ShowPISCESWarnings : true;
  pisces.TempFolder = StartupData ? StartupData->TempDir : QString();
  pisces.Owner = m_main;
  return pisces.Export(name, *m_kelvo, password);
}

// The extension of the chosen name decides the format. True for a PISCES name means an export was
// written, not that the document is saved, which is why SaveAs checks the name again.
bool TProjectForm::SaveToFile(const QString& name) {
  if (IsPiscesName(name)) return ExportPisces(name);
  return SaveValuationFile(name);
}

bool TProjectForm::SaveValuationFile(const QString& name) {
  bool saved = false;
  int error = 0;
  int folderError = 0;
  {
    HourGlass wait;
    // Calls that succeed may leave an old errno behind, so it is cleared first; a value found
    // afterwards then belongs to this save.
    errno = 0;
    saved = m_kelvo->SaveToFile(name, &folderError);
    // Copied at once: restoring the cursor or building a message could change errno.
    error = errno;  // the safe save leaves the failed step's reason here
  }
  if (!saved) {
    // An errno of 0 means the save failed without a system reason, so a general text is used.
    const QString reason = error ? qt_error_string(error) : QStringLiteral("the file could not be written");
    ShowMessage("Unable to save file " + QDir::toNativeSeparators(name) + ": " + reason);
  } else if (folderError) {
    // The file itself is written and synced; only its new name may still be
    // in the system's memory.
    Prompt().Message(MsgKind::Warning, QString(),
                     "The file " + QDir::toNativeSeparators(name) + " was written, but its folder " +
                         QDir::toNativeSeparators(QFileInfo(name).absolutePath()) + " could not be synced (" +
                         qt_error_string(folderError) + "): the save may not be on disk yet.");
  }
  // A folder that could not be synced still counts as saved: the user gets a warning, and the
  // document loses its modified mark.
  return saved;
}

bool TProjectForm::Save() {
  if (m_fileName.isEmpty() || !m_damaged.isEmpty()) return SaveAs();
  // A document's own file is a valuation file whatever its extension (a
  // recent ".xml" opens as one): saving it never exports PISCES over it.
  // A failure has been told by SaveValuationFile.
  if (!SaveValuationFile(m_fileName)) return false;
  // Reached only after a complete write, so a failed save keeps the window marked and the close
  // question still comes.
  SetModified(false);
  return true;
}

bool TProjectForm::SaveAs() {
  const QString chosen = m_main->ExecuteSaveDialog(QStringLiteral("Save As"), QString());
  if (chosen.isEmpty()) return false;
  if (!SaveToFile(chosen)) return false;
  // A PISCES file is an export: it cannot be read back as this valuation, so
  // the document keeps its own name and state.
  if (IsPiscesName(chosen)) return true;
  SetFileName(chosen);
  // The new file holds exactly what the window shows, so from here on Save may write to it without
  // asking for a name.
  m_damaged.clear();
  SetModified(false);
  return true;
}

// Writes a copy outside the document: the window keeps its own name, its modified mark and any
// damage text. For a property named Tower the dialog proposes "Tower.val".
bool TProjectForm::SaveExternalFile() {
  PDataSet* property = m_kelvo->PropertyTable();
  if (property->RecordCount() > 0) property->First();
  const QString proposed = FieldText(property, "Name") + ".val";
  const QString chosen = m_main->ExecuteSaveDialog(QStringLiteral("Save External File"), proposed);
  if (chosen.isEmpty()) return false;
  return SaveToFile(chosen);
}

// ---------------------------------------------------------------------------
// Database revisions

namespace {

// The property and the caption "Name - Revision n" of the stored revision
// `valuationID`; false when its rows are gone.
bool RevisionOf(int valuationID, int* propertyID, QString* caption) {
  // Goes from the revision's row to its property's row. Both results are written only after both
  // rows are found, so on false the caller's values are untouched.
  TzrTable& revisions = MainData->ValuationData().Table;
  if (!revisions.Locate("ID", {int64_t(valuationID)}, 0)) return false;
  const int property = int(revisions.FieldByName("PropertyID").AsInteger());
  const qint64 revision = revisions.FieldByName("Revision").AsInteger();
  TzrTable& properties = MainData->PropertyData().Table;
  if (!properties.Locate("ID", {int64_t(property)}, 0)) return false;
  *propertyID = property;
  *caption = db::Text(properties, "Name") + " - Revision " + QString::number(revision);
  return true;
}

// Runs the reads a save makes before it writes; a connection lost there is
// told as a save that stored nothing, and marked for the next action.
bool ReadBeforeSaving(const std::function<void()>& read) {
  try {
    read();
    return true;
  } catch (const std::exception& e) {
    // Only a lost connection is handled here; any other error goes on to the caller. Nothing has
    // been written at this point, so the message can say for certain that nothing was stored.
    if (!IsConnectionLost(e)) throw;
    MainData->ConnectionLost();
    ShowError(MainData->LostText(LostDuring::NothingStored));
    return false;
  }
}

}  // namespace

// The window now stands for a database revision, so the file name is dropped first: Save must not
// write to a file opened earlier. True is also given for a revision read only in part, which is
// then marked as modified.
bool TProjectForm::LoadFromDatabase(int valuationID) {
  m_fileName.clear();
  ValuationID = valuationID;
  if (!MainData) return false;
  bool loaded = false;
  {
    HourGlass wait;
    loaded = MainData->LoadRevision(valuationID, *m_kelvo);
  }
  if (!loaded) return false;
  QString caption;
  // Fills PropertyID as well as the caption; a PropertyID other than 0 is what later makes
  // SaveToDatabase offer a revision instead of an import.
  if (RevisionOf(valuationID, &PropertyID, &caption)) setWindowTitle(caption);
  BuildTree();
  // A stored file that did not read whole opens as far as it goes, not
  // saved; the save dialog then offers a new revision first and replaces
  // the damaged one only when the user confirms it.
  const QString damage = m_kelvo->LoadDamage();
  if (!damage.isEmpty()) {
    m_damaged = EValuationDamaged::MessageOf("The stored valuation of " + caption, damage);
    SetModified(true);
    Prompt().Message(MsgKind::Warning, QString(),
                     m_damaged + ". What could be read is opened, marked as not saved; Save offers a new revision.");
  }
  return true;
}

// Turns the window to a revision that is already stored and whose data the valuation already
// holds: it neither reads nor writes the database. The tree is rebuilt from the records, and the
// window counts as saved.
void TProjectForm::ShowStoredRevision(const TRevisionWrite& stored) {
  m_fileName.clear();
  PropertyID = stored.propertyID;
  ValuationID = stored.valuationID;
  m_damaged.clear();
  setWindowTitle(stored.Caption());
  BuildTree();
  SetModified(false);
}

bool TProjectForm::SaveToDatabase() {
  if (!MainData || !m_main->DatabaseReady()) return false;
  // An earlier save may have been committed although its answer was lost. Saving again without
  // looking could store the same valuation twice. When the write is found and nothing was edited
  // since, the work is done; when it is missing, or edits remain, the normal save follows.
  if (m_unanswered) {
    const Unanswered found = LookForUnanswered();
    if (found == Unanswered::NotKnown) return false;
    if (found == Unanswered::Stored && !m_modified) return true;
  }
  // The IDs change only with a save that succeeded.
  int propertyID = PropertyID;
  // Working copies: the save may write new IDs into them, and the members are changed only by
  // StoredInDatabase after success.
  int valuationID = ValuationID;
  bool saved = false;
  // PropertyID 0 means the valuation does not belong to a database property yet, so it is imported
  // and matched by property name.
  const bool byName = PropertyID == 0;
  if (!byName) {
    TDBSaveDialogForm dialog(this);
    if (!ReadBeforeSaving([&] { dialog.LoadPriority(MainData->ValuationData().Table, ValuationID); })) return false;
    if (!m_damaged.isEmpty()) dialog.MarkDamaged(m_damaged);
    if (!dialog.Execute()) return false;
    HourGlass wait;
    // Replacing keeps the valuation ID; a new revision belongs to the same property and returns
    // its own ID through the pointer.
    if (dialog.ReplaceChosen())
      saved = MainData->OverwriteRevision(PropertyID, ValuationID, *m_kelvo, dialog.MakeActive(),
                                          dialog.ChosenPriority());
    else
      saved = MainData->SaveNewRevision(PropertyID, &valuationID, *m_kelvo, dialog.MakeActive(),
                                        dialog.ChosenPriority());
  } else {
    if (Prompt().Question(QStringLiteral("Import into database?"), false) != Answer::Yes) return false;
    HourGlass wait;
    saved = MainData->SaveByPropertyName(&propertyID, &valuationID, *m_kelvo);
  }
  DatabaseSaveEnded(saved, propertyID, valuationID, byName);
  return saved;
}

bool TProjectForm::SaveAsToDatabase() {
  if (!MainData || !m_main->DatabaseReady()) return false;
  if (m_unanswered) {
    // Same check as in SaveToDatabase: the earlier write is settled before a new property is
    // created.
    const Unanswered found = LookForUnanswered();
    if (found == Unanswered::NotKnown) return false;
    if (found == Unanswered::Stored && !m_modified) return true;
  }
  TDBSaveAsDialogForm dialog(this);
  if (!m_fileName.isEmpty()) {
    PDataSet* property = m_kelvo->PropertyTable();
    if (property->RecordCount() > 0) property->First();
    QString name = FieldText(property, "Name").trimmed();
    // Without a property name the file name up to its first dot is proposed: "Tower.v2.val" gives
    // "Tower".
    if (name.isEmpty()) name = QFileInfo(m_fileName).fileName().section('.', 0, 0);
    dialog.Name->setText(name);
  }
  if (!dialog.Execute()) return false;
  int propertyID = 0;
  int valuationID = 0;
  bool saved = false;
  {
    HourGlass wait;
    // The new row takes the valuation's address and classification, as a
    // save by property name does: the next revision copies the row back
    // into the valuation, which an empty row would wipe.
    saved = MainData->SaveAsNewProperty(dialog.Name->text(), dialog.Number->text(), true, *m_kelvo,
                                        dialog.ChosenPriority(), &valuationID, &propertyID);
  }
  // Passing false for `byName` leaves the document's file name in place.
  DatabaseSaveEnded(saved, propertyID, valuationID, false);
  return saved;
}

// Common end of both database saves. On success the window takes over the new IDs; after a failure
// it checks whether the write was left without an answer and, if so, keeps its details for
// LookForUnanswered. `byName` tells that a file was imported, whose name the window then gives up.
void TProjectForm::DatabaseSaveEnded(bool saved, int propertyID, int valuationID, bool byName) {
  if (saved) {
    if (byName) m_fileName.clear();
    StoredInDatabase(propertyID, valuationID);
    return;
  }
  // Takes the record and empties the shared slot, so a later failure cannot pick up this one
  // again. An empty slot means an ordinary failure, with nothing to look for.
  std::optional<TRevisionWrite> unanswered = std::exchange(MainData->LastUnanswered, std::nullopt);
  if (!unanswered) return;
  m_unanswered = std::make_unique<TRevisionWrite>(std::move(*unanswered));
  m_unansweredByName = byName;
  // Counting starts now: edits from here on are not part of the write that may have been stored.
  m_editedSinceUnanswered = false;
}

void TProjectForm::StoredInDatabase(int propertyID, int valuationID) {
  PropertyID = propertyID;
  ValuationID = valuationID;
  m_damaged.clear();  // the window now shows what was stored, whole
  m_unanswered.reset();
  SetModified(false);
  // The save names what it stored: the caption needs no further read, which
  // a connection lost right after the commit would break off.
  const std::optional<TRevisionWrite> stored = std::exchange(MainData->LastStored, std::nullopt);
  // The ID is compared so that a record left from another save cannot give this window a wrong
  // caption.
  if (stored && stored->valuationID == valuationID) setWindowTitle(stored->Caption());
  RefreshBrowser(propertyID, valuationID);
}

void TProjectForm::RefreshBrowser(int propertyID, int valuationID) {
  if (DBDialogForm) DBDialogForm->ShowStored(propertyID, valuationID);
}

// Asks the server whether the cut-off write was stored. NotKnown keeps the write for a later try;
// the other two answers settle it and forget it. On Stored the window takes over the IDs and
// caption, as after a normal save.
TProjectForm::Unanswered TProjectForm::LookForUnanswered() {
  bool held = false;
  try {
    held = MainData->HoldsWrite(*m_unanswered);
  } catch (const std::exception& e) {
    if (!IsConnectionLost(e)) throw;
    MainData->ConnectionLost();
    ShowError(MainData->LostText(LostDuring::NothingStored));
    return Unanswered::NotKnown;
  }
  // Copied out first, because the member is released before the details are used.
  const TRevisionWrite write = *m_unanswered;
  const bool edited = m_editedSinceUnanswered;
  m_unanswered.reset();
  if (!held) return Unanswered::NotStored;
  if (m_unansweredByName) m_fileName.clear();
  PropertyID = write.propertyID;
  ValuationID = write.valuationID;
  m_damaged.clear();
  setWindowTitle(write.Caption());
  // Edits made after the cut-off save are not in the stored revision, so the window then stays
  // modified and a further save can follow.
  if (!edited) SetModified(false);
  ShowInformation("The save that was cut off by the lost connection was stored: " + write.Caption() +
                  " holds it, so it is not stored again.");
  RefreshBrowser(write.propertyID, write.valuationID);
  return Unanswered::Stored;
}

// ---------------------------------------------------------------------------
// Closing

bool TProjectForm::CanClose() {
  // A save cut off with its commit unanswered is looked for first, once
  // the server answers: what it stored is not offered for saving again.
  if (m_unanswered && MainData && MainData->DatabaseMode && MainData->EnsureConnected() && MainData->TablesOpen &&
      LookForUnanswered() == Unanswered::Stored && !m_modified)
    return true;
  // Also reached when the cut-off write was not found or could not be looked for; unsaved changes
  // are then asked about as usual.
  if (!m_modified) return true;
  // The question names the valuation: a database revision as the caption
  // does (a file saved into the database holds the revision now), else its
  // file, else the property's name.
  QString name = PropertyID != 0 ? windowTitle() : QFileInfo(m_fileName).fileName();
  if (name.isEmpty()) {
    PDataSet* property = m_kelvo->PropertyTable();
    if (property->RecordCount() > 0) {
      property->First();
      name = FieldText(property, "Name").trimmed();
    }
  }
  QString text = QStringLiteral("Do you want to save the changes you made");
  text += name.isEmpty() ? QStringLiteral("?") : " to " + name + "?";
  switch (Prompt().Question(text, true)) {
    // The window closes only if the save succeeds. A cancelled save dialog or a failed write gives
    // false and keeps the window open.
    case Answer::Yes: return (MainData && MainData->DatabaseMode) ? SaveToDatabase() : Save();
    // Clearing the mark keeps a second call, such as the one from closeEvent, from asking again.
    case Answer::No: SetModified(false); return true;
    case Answer::Cancel: return false;
  }
  return false;
}

void TProjectForm::closeEvent(QCloseEvent* event) {
  if (!CanClose()) {
    // Ignoring the event keeps the window. Passing it on closes the window and, through
    // WA_DeleteOnClose, deletes it together with the valuation.
    event->ignore();
    return;
  }
  QMdiSubWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------
// Launchers

void TProjectForm::EditOptions(int page) {
  PDataSet* property = m_kelvo->PropertyTable();
  // The options are kept in the property record, so this editor loads and saves that record just
  // as the property editor does.
  if (property->RecordCount() > 0) property->First();
  void* handle = property->GetRecord();
  TOptionsForm dialog(m_kelvo.get(), this);
  dialog.Pages()->setCurrentIndex(page);
  dialog.LoadRecord(property, handle);
  TFocusKeeper keep;
  if (Prompt().Exec(dialog) != QDialog::Accepted) return;
  dialog.SaveRecord(property, handle);
  SetModified(true);
}
// A goal seek changes the valuation only when the user confirms the update;
// the window counts as modified only then.
void TProjectForm::GoalSeekTraditional() {
  // Invalid input stops the seek before the dialog is built, and a seek that cannot start ends
  // without showing it.
  if (!ValidateForOutput(*m_kelvo)) return;
  TGSTradForm dialog(m_kelvo.get(), this);
  if (!dialog.Start()) return;
  TFocusKeeper keep;
  // OK alone changes nothing: the user must also have chosen to update the valuation, and then
  // confirm the question below.
  if (Prompt().Exec(dialog) != QDialog::Accepted || !dialog.UpdateValuation()) return;
  const double yield = dialog.EquivalentYield();
  const QString question = "This will update valuation to use a single yield of " +
                           kelvo::FormatNumber(yield, QStringLiteral("0.000%")) + ".  Are you sure?";
  if (Prompt().Question(question, true, Ask::Destructive) != Answer::Yes) return;
  PDataSet* property = m_kelvo->PropertyTable();
  if (property->RecordCount() <= 0) return;
  property->First();
  property->Edit();
  // The yield found is stored together with the switch of the method, in one edit, so the record
  // does not hold one without the other.
  property->FieldByName("CapMethod")->SetAsInteger(0);
  property->FieldByName("SingleYield")->SetAsFloat(yield);
  property->Post();
  SetModified(true);
}
void TProjectForm::GoalSeekDCF() {
  if (!ValidateForOutput(*m_kelvo)) return;
  TGSDCFForm dialog(m_kelvo.get(), this);
  if (!dialog.Start()) return;
  TFocusKeeper keep;
  if (Prompt().Exec(dialog) != QDialog::Accepted || !dialog.UpdateValuation()) return;
  // The dialog writes the values itself; the window is marked only when it reports that it did.
  if (dialog.ApplyUpdate()) SetModified(true);
}
void TProjectForm::ShowTenantSchedule() {
  TTenantScheduleForm schedule(m_kelvo.get(), this);
  TFocusKeeper keep;
  Prompt().Exec(schedule);
  // The dialog's result is not looked at: the schedule's own data tells whether tenants were
  // changed. If so, names and records may differ, so the tree is built again.
  if (!schedule.Data().Modified()) return;
  SetModified(true);
  BuildTree();
}

// Sets each tenant's re-let date to `months` after the break date when there is one before expiry,
// else after the expiry date. Tenants without an expiry date are passed over.
void TProjectForm::UpdateReletDates(int months) {
  PDataSet* t = m_kelvo->TenantTable();
  if (t->RecordCount() <= 0) return;
  t->First();
  while (!t->Eof()) {
    const int expiry = t->FieldByName("LeaseExpiryDate")->AsDate();
    if (expiry != 0) {
      const int breakDate = t->FieldByName("BreakDate")->AsDate();
      // Compares the stored numbers directly, which relies on a later date having the greater
      // number. A break on or after expiry is ignored.
      const int base = (breakDate > 0 && breakDate < expiry) ? breakDate : expiry;
      // A base stored as no real date (31/02/2025) is not read as another
      // date: that tenant's re-let date stays as stored (Tools > Check names
      // the base).
      const QDate baseDate = TKelvo::IsRealPDate(base) ? TKelvo::PDateToDateTime(base) : QDate();
      if (baseDate.isValid()) {
        t->Edit();
        // Qt keeps the result inside the month: 31 August plus 6 months gives the last day of
        // February.
        t->FieldByName("ReletDate")->SetAsDate(TKelvo::DateTimeToPDate(baseDate.addMonths(months)));
        t->Post();
      }
    }
    t->Next();
  }
}

// Only builds the path; nothing is written here. TempDir is joined as it is, so it must end with a
// separator.
QString TProjectForm::AttachmentFileName() const {
  const QString temp = StartupData ? StartupData->TempDir : QString();
  if (!m_fileName.isEmpty()) return temp + QFileInfo(m_fileName).fileName();
  PDataSet* property = m_kelvo->PropertyTable();
  if (property->RecordCount() > 0) property->First();
  QString name = FieldText(property, "Name").trimmed();
  // A slash in the property's name would be read as a folder: "Unit 1/2" becomes "Unit 1 2.val".
  name.replace('/', ' ').replace('\\', ' ');
  return temp + (name.isEmpty() ? QStringLiteral("Untitled") : name) + ".val";
}
