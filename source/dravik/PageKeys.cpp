#include "PageKeys.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QTabWidget>

namespace {

// The nearest tab widget holding `w` (or `w` itself) within its window.
QTabWidget* EnclosingPages(QWidget* w) {
  for (QWidget* p = w; p; p = p->isWindow() ? nullptr : p->parentWidget())
    if (auto* pages = qobject_cast<QTabWidget*>(p)) return pages;
  return nullptr;
}

// Gives the focus to the first box of the page shown, when the widget the
// page last had focused closed while the page was hidden (a grid's cell
// editor closes as its page is left) and the focus would be nowhere.
void FocusIntoPage(QTabWidget* pages) {
  QWidget* page = pages->currentWidget();
  if (!page) return;
  for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
    if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isVisible() &&
        w->isEnabled()) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  page->setFocus(Qt::OtherFocusReason);
}

}  // namespace

QTabWidget* PagesForFocus(QWidget* focus) {
  if (!focus) return nullptr;
  if (QTabWidget* pages = EnclosingPages(focus)) return pages;
  QWidget* window = focus->window();
  if (!qobject_cast<QDialog*>(window)) return nullptr;
  QTabWidget* found = nullptr;
  for (QTabWidget* pages : window->findChildren<QTabWidget*>()) {
    if (!pages->isVisible() || pages->window() != window) continue;
    if (pages->parentWidget() && EnclosingPages(pages->parentWidget())) continue;  // a page's own pages
    if (found) return nullptr;  // side by side: which one is meant is not clear
    found = pages;
  }
  return found;
}

bool TurnPage(QTabWidget* pages, bool forward) {
  const int count = pages->count();
  const int current = pages->currentIndex();
  for (int step = 1; step < count; ++step) {
    const int index = ((current + (forward ? step : -step)) % count + count) % count;
    if (pages->isTabVisible(index) && pages->isTabEnabled(index)) {
      const QWidget* focus = QApplication::focusWidget();
      const bool focusOnPage = focus && pages->currentWidget() && pages->currentWidget()->isAncestorOf(focus);
      pages->setCurrentIndex(index);  // the focus goes with the page
      focus = QApplication::focusWidget();
      if (focusOnPage && (!focus || !focus->isVisible())) FocusIntoPage(pages);
      return true;
    }
  }
  return false;
}

bool TurnPageByKey(QObject* receiver, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !receiver->isWidgetType()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  // Shift+Tab comes as Backtab, with Ctrl as well.
  if ((key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) || !(modifiers & Qt::ControlModifier) ||
      (modifiers & (Qt::AltModifier | Qt::MetaModifier)))
    return false;
  QTabWidget* pages = PagesForFocus(static_cast<QWidget*>(receiver));
  if (!pages) return false;
  TurnPage(pages, key->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier));
  return true;  // with a single page the key still belongs to the pages
}
