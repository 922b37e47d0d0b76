// Ctrl+Tab and Ctrl+Shift+Tab turn the pages of a window with tabs wherever
// the keyboard focus is in it. Qt's tab widget turns its pages only when the
// key reaches it unused, and grids, text boxes and the like keep Tab for
// themselves; and the main window's document area filters every key of the
// application for its own Ctrl+Tab (to the next valuation window), also in
// the dialogs its windows own. So the application object hands each key to
// TurnPageByKey before any filter or widget sees it, for every window alike.

#ifndef DRAVIK_PAGEKEYS_H
#define DRAVIK_PAGEKEYS_H

class QEvent;
class QObject;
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

// When `event` is Ctrl+Tab or Ctrl+Shift+Tab (Backtab) for a widget with
// pages to turn (PagesForFocus), turns them and answers true: the key is
// used. Otherwise false and nothing happens. The focus goes with the page
// (into it when it was on the page left, else it stays where it was).
bool TurnPageByKey(QObject* receiver, QEvent* event);

#endif  // DRAVIK_PAGEKEYS_H
