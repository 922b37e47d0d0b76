// The "Options" group the database import dialogs share: "Set User" with
// the user name (initially "IMPORT") and "Properties referenced by"
// "Number" (checked) or "Name".

#ifndef DRAVIK_DATABASE_DBIMPORTOPTIONS_H
#define DRAVIK_DATABASE_DBIMPORTOPTIONS_H

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QWidget;

QGroupBox* BuildImportOptions(QWidget* parent, QCheckBox** setUser, QLineEdit** user,
                              QRadioButton** byNumber, QRadioButton** byName);

#endif  // DRAVIK_DATABASE_DBIMPORTOPTIONS_H
