// Ctrl+Tab and Ctrl+Shift+Tab turn the pages of a window with tabs wherever
// the keyboard focus is in it. Qt's tab widget turns its pages only when the
// key reaches it unused, and grids, text boxes and the like keep Tab for
// themselves; TPageKeyFilter, installed once on the application, turns the
// page before the focused widget sees the key, for every window alike.

#ifndef DRAVIK_PAGEKEYS_H
#define DRAVIK_PAGEKEYS_H

#include <QObject>

class QTabWidget;
class QWidget;

// The pages that Ctrl+Tab turns with the focus on `focus`: the nearest tab
// widget holding it; in a dialog whose buttons (outside the pages) have the
// focus, the dialog's one outermost tab widget on show. Null when there is
// none, or when such a dialog shows several side by side.
QTabWidget* PagesForFocus(QWidget* focus);

// Turns `pages` to the next page shown and enabled (the previous one when
// not `forward`), round from the last to the first and back. False when no
// other page can be shown.
bool TurnPage(QTabWidget* pages, bool forward);

// Application event filter for the two keys. The focus goes with the page
// (into it when it was on the page left, else it stays where it was).
class TPageKeyFilter final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

#endif  // DRAVIK_PAGEKEYS_H
