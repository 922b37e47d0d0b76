// TProjectForm: the document window, one MDI child of the main window per
// open valuation. It owns the valuation's TKelvo, shows it as a tree (the
// property, then "Tenants", "Capitalisation Types", "Costs", "Leases"), adds,
// copies and deletes records, keeps the unsaved-changes flag, and loads and
// saves the valuation.

#ifndef DRAVIK_PROJFRM_H
#define DRAVIK_PROJFRM_H

#include <QMdiSubWindow>
#include <QIcon>
#include <map>
#include <memory>

#include "EditorHost.h"

class PDataSet;
class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class TKelvo;
class TMainForm;
class TTreeForm;

struct TRevisionWrite;

class TProjectForm final : public QMdiSubWindow, public IEditorHost {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TProjectForm)

 public:
  // Takes ownership of `kelvo` and joins the main window's MDI area.
  TProjectForm(std::unique_ptr<TKelvo> kelvo, TMainForm* owner);
  ~TProjectForm() override;

  TKelvo& GetKelvo() const { return *m_kelvo; }
  QString GetFileName() const { return m_fileName; }
  void SetFileName(const QString& name);
  bool IsModified() const { return m_modified; }
  void SetModified(bool modified);
  int ValuationID = 0;  // database revision shown; 0 when none
  int PropertyID = 0;   // database property; non-zero marks a database valuation

  bool OpenFile(const QString& name);
  bool MergeFromFile(const QString& name);
  bool Merge();
  bool SaveToFile(const QString& name);  // a PISCES name exports, any other saves the valuation file
  bool SaveValuationFile(const QString& name);
  // Calculates, then saves the valuation as a PISCES file (asking a password
  // for ".cpi"); the document's name and modified state stay.
  bool ExportPisces(const QString& name);
  bool Save();
  bool SaveAs();
  bool SaveExternalFile();
  bool LoadFromDatabase(int valuationID);
  // The window's valuation was just stored as `stored` (a new property's
  // first revision, made by the main window): the window shows that
  // revision, unmodified, without reading the database again, which a
  // connection lost right after the commit would break off.
  void ShowStoredRevision(const TRevisionWrite& stored);
  bool SaveToDatabase();
  bool SaveAsToDatabase();

  void BuildTree();
  void RefreshTree() { BuildTree(); }

  bool EditProperty(void* handle);
  bool EditTenant(void* handle);
  bool EditCaptype(void* handle);
  bool EditCost(void* handle);
  bool EditLease(void* handle);
  void AddTenant(void* source = nullptr);
  void AddCaptype(void* source = nullptr);
  void AddCost(void* source = nullptr);
  void AddLease(void* source = nullptr);
  void* AddRecord(PDataSet* table, TTreeForm& editor, void* source, const QString& name);
  QTreeWidgetItem* AddRecordNode(PDataSet* table, QTreeWidgetItem* group, int selectedImage, int image);
  void CopySelected();
  void DeleteSelected();
  bool EnsureCaptype(const QString& name) override;

  void EditOptions(int page);
  void GoalSeekTraditional();
  void GoalSeekDCF();
  void UpdateReletDates(int months);
  void ShowTenantSchedule();
  QString AttachmentFileName() const;
  // The display text of the current Tenant record.
  QString TenantDisplayName() const;
  // The display texts of the tenants linked to the capitalisation type
  // `captype` (by the exact name, as the engine links them), in table
  // order. The Tenant table's current record is kept.
  QStringList TenantsLinkedTo(const QString& captype) const;

  // The close question; true when the window may close.
  bool CanClose();

  QTreeWidget* Tree() const { return TreeView1; }
  // Places the window again after the main window changed its size, unless
  // the user has moved or resized it since it was placed.
  void FollowMainWindow();
  void PopupEditClick();
  void PopupAddClick();
  void PopupDeleteClick() { DeleteSelected(); }
  void PopupCopyClick() { CopySelected(); }

 signals:
  void ModifiedChanged();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Group { None, Tenants, Captypes, Costs, Leases };
  Group GroupOf(const QTreeWidgetItem* groupNode) const;
  QTreeWidgetItem* GroupNode(Group group) const;
  PDataSet* TableOf(Group group) const;
  QString PropertyText() const;
  void AddOf(Group group, void* source);
  void SortGroup(QTreeWidgetItem* group);
  void Place();
  // After a database save: the window shows the stored revision, unmodified.
  void StoredInDatabase(int propertyID, int valuationID);
  // A database save's end (`byName`: a valuation imported by its property's
  // name): stored, the window follows; its commit unanswered, the save is
  // kept for the next save or close to look for.
  void DatabaseSaveEnded(bool saved, int propertyID, int valuationID, bool byName);
  // Once the server answers again after a save whose commit went
  // unanswered: whether the database holds that save. Stored: the window
  // shows the revision (unmodified unless edited since) and the user is
  // told; NotStored: nothing changes; NotKnown: the connection was lost
  // again (told), the save still kept.
  enum class Unanswered { Stored, NotStored, NotKnown };
  Unanswered LookForUnanswered();
  // The browser shows the stored revision; a connection lost meanwhile is
  // marked for the next database action.
  void RefreshBrowser(int propertyID, int valuationID);
  // The icon of the nodes showing `image` (and `selectedImage` while
  // selected), made once per window: the nodes share it instead of each
  // decoding its own images.
  const QIcon& NodeIconOf(int selectedImage, int image);

  TMainForm* m_main;                // the owner
  std::unique_ptr<TKelvo> m_kelvo;  // the valuation; owned
  QString m_fileName;
  bool m_modified = false;
  // What is damaged in the file or stored revision the window opened ("The
  // file <name> is damaged: it ends inside a tenant record"); empty when it
  // was whole. Kept through edits until a save decides: Save asks for a
  // file name, and a database save offers a new revision first.
  QString m_damaged;
  // The database save whose commit went unanswered (none: no such save),
  // whether it was made by the property's name, and whether the valuation
  // was edited after it.
  std::unique_ptr<TRevisionWrite> m_unanswered;
  bool m_unansweredByName = false;
  bool m_editedSinceUnanswered = false;
  bool m_placed = false;
  QRect m_placement;  // where the window was placed last
  QTreeWidget* TreeView1;
  QMenu* PopupMenu1;
  QTreeWidgetItem* m_propertyNode = nullptr;
  QTreeWidgetItem* m_tenantsNode = nullptr;
  QTreeWidgetItem* m_costsNode = nullptr;
  QTreeWidgetItem* m_leasesNode = nullptr;
  QTreeWidgetItem* m_captypesNode = nullptr;
  std::map<int, QIcon> m_nodeIcons;  // by selected image * 16 + image
};

// The document window whose TKelvo is `kelvo`, or null.
TProjectForm* FindProjectFormOf(const TKelvo* kelvo);

#endif  // DRAVIK_PROJFRM_H
