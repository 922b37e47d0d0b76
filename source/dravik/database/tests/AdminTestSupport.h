// Pieces of the administration and backup tests: pictures of forms, the
// rows of a whole database for comparison, and the backup dialog driven as
// a user drives it.

#ifndef DRAVIK_DATABASE_TESTS_ADMINTESTSUPPORT_H
#define DRAVIK_DATABASE_TESTS_ADMINTESTSUPPORT_H

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "DBAdminFrm.h"
#include "DBBackupFrm.h"
#include "DBTestSupport.h"

namespace admintest {

// Saves a picture of the widget as build/tests/screenshots/<name>.png.
inline void Screenshot(QWidget& w, const QString& name) {
  w.show();
  ::Screenshot(w, name);
}

// Every row of every table, each as "field=value|field=value...", the rows
// in storage order; tables by name.
inline std::map<std::string, std::vector<std::string>> Dump(TzrDatabase& database) {
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& name : database.GetTableNames()) {
    TzrTable t;
    t.SetDatabase(&database);
    t.SetTableName(name);
    t.Open();
    std::vector<std::string>& rows = out[name];
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (int i = 0; i < t.FieldCount(); ++i) row += t.Fields(i).FieldName() + "=" + t.Fields(i).AsString() + "|";
      rows.push_back(row);
    }
    t.Close();
  }
  return out;
}

// Every file below a folder with a digest of its bytes, by relative path.
inline std::map<QString, QByteArray> FileDigests(const QString& folder) {
  std::map<QString, QByteArray> out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    out[QDir(folder).relativeFilePath(path)] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
  }
  return out;
}

// Answers the next dialog (the backup form in either mode): types the
// folder, clicks the start button, then Close.
inline void TypeFolderAndStart(ScriptedPrompter& prompt, const QString& folder, QString* shownPath = nullptr) {
  prompt.dialogs.push_back([folder, shownPath](QDialog& d) {
    auto& f = dynamic_cast<TDBBackupForm&>(d);
    d.show();
    if (shownPath) *shownPath = f.Path->text();
    f.Path->selectAll();
    QTest::keyClicks(f.Path, folder);
    QTest::mouseClick(f.btnStart, Qt::LeftButton);
    QTest::mouseClick(f.btnClose, Qt::LeftButton);
    return d.result();
  });
}

// Shows the tab of the dialog with the title, by a click on it.
inline void ShowTab(TDBAdminForm& f, const QString& title) {
  QTabBar* bar = f.PageControl1->tabBar();
  for (int i = 0; i < bar->count(); ++i)
    if (bar->tabText(i) == title) QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
  ASSERT_EQ(f.PageControl1->tabText(f.PageControl1->currentIndex()), title);
}

// The texts of a grid's first column, row by row.
inline QStringList Rows(QTableView* grid) {
  QStringList out;
  for (int r = 0; r < grid->model()->rowCount(); ++r) out << grid->model()->index(r, 0).data().toString();
  return out;
}

// Clicks the grid's row showing `text`.
inline void ChooseRow(QTableView* grid, const QString& text) {
  QAbstractItemModel* m = grid->model();
  for (int r = 0; r < m->rowCount(); ++r) {
    if (m->index(r, 0).data().toString() != text) continue;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(m->index(r, 0)).center());
    return;
  }
  ADD_FAILURE() << "no row " << text.toStdString();
}

}  // namespace admintest

#endif  // DRAVIK_DATABASE_TESTS_ADMINTESTSUPPORT_H
