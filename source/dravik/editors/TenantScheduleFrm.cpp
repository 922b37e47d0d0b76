#include "TenantScheduleFrm.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include "GridModel.h"
#include "NumberFormat.h"
#include "TenantScheduleModel.h"

namespace {

// Enter in a cell editor keeps the value and moves on to the next cell, as
// Tab does; a value the grid refuses gets its warning, and the cell stays
// current.
class TEnterMovesOn final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    auto* view = static_cast<QTableView*>(parent());
    const QModelIndex at = view->currentIndex();
    if (!at.isValid()) return false;
    // An editor open at the cell: the key came through it (the window's keys
    // go to it even where neither the application's nor the window's focus
    // widget says so, as after another window's message), and its delegate
    // has posted the editor's commit and close.
    if (view->indexWidget(at)) {
      // Moving on here would close the editor first and leave that commit
      // an editor the view has let go. Move on once it has run.
      QMetaObject::invokeMethod(
          this, [this, at = QPersistentModelIndex(at)] { MoveOn(at); }, Qt::QueuedConnection);
      return true;
    }
    MoveOn(at);
    return true;
  }

 private:
  void MoveOn(const QModelIndex& at) {
    auto* view = static_cast<QTableView*>(parent());
    view->setCurrentIndex(QModelIndex());  // commits an editor still open and closes it
    // The editor is closed: the warning of a refused value may show now.
    if (!static_cast<TEntryModel*>(view->model())->RunAfterEdit() || !at.isValid()) return;
    const int next = at.column() + 1;
    view->setCurrentIndex(
        next < view->model()->columnCount()
            ? at.siblingAtColumn(next)
            : view->model()->index(std::min(at.row() + 1, view->model()->rowCount() - 1), 0));
  }
};

// Escape on the row of a tenant begun in the new-item row, not yet left,
// takes the tenant back (no cell editor is open there; Escape in one comes
// through its delegate). Elsewhere Escape goes on to the window.
class TEscapeDropsNewRow final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress ||
        static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
      return false;
    auto* view = static_cast<QTableView*>(parent());
    auto* model = static_cast<TTenantScheduleModel*>(view->model());
    if (model->NewRow() < 0 || view->currentIndex().row() != model->NewRow()) return false;
    model->DropNewRow();
    return true;
  }
};

}  // namespace

TTenantScheduleForm::TTenantScheduleForm(TKelvo* kelvo, QWidget* owner)
    : QDialog(owner), m_kelvo(kelvo) {
  setObjectName(QStringLiteral("TenantScheduleForm"));
  setWindowTitle(QStringLiteral("Tenant Schedule"));
  m_data.Load(*kelvo);
  m_model = new TTenantScheduleModel(kelvo, &m_data, this);

  auto* menuBar = new QMenuBar(this);
  QMenu* file = menuBar->addMenu(QStringLiteral("&File"));
  QAction* del =
      file->addAction(QStringLiteral("Delete"), this, &TTenantScheduleForm::DeleteCurrent);
  del->setObjectName(QStringLiteral("Delete"));
  QAction* close = file->addAction(QStringLiteral("Close"), this, &QDialog::accept);
  close->setObjectName(QStringLiteral("Close"));
  auto* toolBar = new QToolBar(this);
  toolBar->addAction(del);
  toolBar->addAction(close);

  m_view = new QTableView(this);
  m_view->setObjectName(QStringLiteral("Grid"));
  m_view->setModel(m_model);
  m_view->setAlternatingRowColors(true);
  m_view->setEditTriggers(QAbstractItemView::AllEditTriggers);
  m_view->setItemDelegate(new TCellDelegate(m_view));
  auto* captypes = new TComboDelegate(m_view);
  captypes->items = m_model->Captypes();
  m_view->setItemDelegateForColumn(TTenantScheduleModel::Captype, captypes);
  m_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  m_view->setColumnWidth(TTenantScheduleModel::Name, 220);
  m_view->installEventFilter(new TEnterMovesOn(m_view));
  m_view->installEventFilter(new TEscapeDropsNewRow(m_view));
  // A tenant begun in the new-item row is kept once another row is current
  // (a click, an arrow key, Tab or Enter past its last cell); Escape in a
  // cell of its row before then takes it back.
  connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid() && current.row() != m_model->NewRow()) m_model->KeepNewRow();
          });
  for (QAbstractItemDelegate* delegate :
       {m_view->itemDelegate(), static_cast<QAbstractItemDelegate*>(captypes)})
    connect(delegate, &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
              if (hint == QAbstractItemDelegate::RevertModelCache &&
                  m_view->currentIndex().row() == m_model->NewRow())
                m_model->DropNewRow();
            });
  FollowRefusals(m_view, m_model);
  // Columns can be hidden and shown again from the header's menu.
  QHeaderView* header = m_view->horizontalHeader();
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint& pos) {
    QMenu menu;
    for (int c = 0; c < m_model->columnCount(); ++c) {
      QAction* a =
          menu.addAction(m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
      a->setCheckable(true);
      a->setChecked(!m_view->isColumnHidden(c));
      connect(a, &QAction::toggled, this,
              [this, c](bool shown) { m_view->setColumnHidden(c, !shown); });
    }
    menu.exec(header->mapToGlobal(pos));
  });
  m_totals = new QLabel(this);
  m_totals->setObjectName(QStringLiteral("Totals"));
  m_totals->setAlignment(Qt::AlignRight);
  connect(m_model, &TTenantScheduleModel::TotalsChanged, this, [this, captypes] {
    captypes->items = m_model->Captypes();
    ShowTotals();
  });

  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(menuBar);
  layout->addWidget(toolBar);
  layout->addWidget(m_view);
  layout->addWidget(m_totals);
  ShowTotals();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize s = screen->availableGeometry().size();
    resize(s.width(), s.height() * 3 / 4);
  }
  if (m_model->rowCount() > 0) m_view->setCurrentIndex(m_model->index(0, 0));
}

void TTenantScheduleForm::ShowTotals() {
  m_totals->setText(QStringLiteral("Current Rent: %1    ERV: %2")
                        .arg(kelvo::FormatNumber(m_model->TotalCurrentRent(), QStringLiteral(",0")),
                             kelvo::FormatNumber(m_model->TotalERV(), QStringLiteral(",0"))));
}

void TTenantScheduleForm::DeleteCurrent() {
  if (m_data.Count() > 0) m_model->DeleteRow(m_view->currentIndex().row());
}

void TTenantScheduleForm::done(int result) {
  if (!m_saved) {
    m_view->setCurrentIndex(QModelIndex());  // commits a cell still being edited
    // A value the cell refused: its warning, and the window stays open at it.
    if (!m_model->RunAfterEdit()) return;
    m_saved = true;
    m_data.Save(*m_kelvo);
  }
  QDialog::done(result);
}
