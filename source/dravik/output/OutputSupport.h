// Small helpers shared by the output windows and actions.

#ifndef DRAVIK_OUTPUTSUPPORT_H
#define DRAVIK_OUTPUTSUPPORT_H

#include <QApplication>
#include <QString>

// The folder of the delivered report templates, with a trailing '/'.
QString ReportsFolder();

// The program's private temporary folder, with a trailing '/'. Without the
// program's folders (as in some tests) a private folder of this process.
QString PrivateTempFolder();

// The hourglass for the life of the object.
class TWaitCursor final {
 public:
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

#endif  // DRAVIK_OUTPUTSUPPORT_H
