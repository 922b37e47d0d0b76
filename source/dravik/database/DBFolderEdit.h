// A folder edit: a line edit with a browse button that picks a folder
// through the prompter (dialog text "Select Directory"), starting at the
// folder typed.

#ifndef DRAVIK_DATABASE_DBFOLDEREDIT_H
#define DRAVIK_DATABASE_DBFOLDEREDIT_H

#include <QWidget>

class QLineEdit;
class QToolButton;

class TFolderEdit final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TFolderEdit)

 public:
  explicit TFolderEdit(QWidget* parent = nullptr);

  QLineEdit* Edit;
  QToolButton* Browse;
};

#endif  // DRAVIK_DATABASE_DBFOLDEREDIT_H
