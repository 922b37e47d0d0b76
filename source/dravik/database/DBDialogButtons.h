// The frame of the small dialogs of database mode: their form above a row
// of "OK" (the default button, calling the dialog's accept()) and "Cancel"
// (reject()), the dialog keeping the size of its contents.

#ifndef DRAVIK_DATABASE_DBDIALOGBUTTONS_H
#define DRAVIK_DATABASE_DBDIALOGBUTTONS_H

class QDialog;
class QLayout;
class QPushButton;

// Lays `form` and the two buttons out in `dialog`; the buttons are answered
// through `ok` and `cancel`.
void LayOutWithOkCancel(QDialog& dialog, QLayout* form, QPushButton** ok, QPushButton** cancel);

#endif  // DRAVIK_DATABASE_DBDIALOGBUTTONS_H
