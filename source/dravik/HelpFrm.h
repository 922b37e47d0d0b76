// THelpForm: the help window, a browser over the pages of the help folder
// with Contents, Back, Forward and Close. Links between pages stay in the
// window; links to web sites open in the desktop's browser. It also shows
// pages the program makes (the findings of Tools > Check) under a caption
// of their own.

#ifndef DRAVIK_HELPFRM_H
#define DRAVIK_HELPFRM_H

#include <QDialog>
#include <QPointer>

class QTextBrowser;

class THelpForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(THelpForm)

 public:
  // `folder` ends with '/'.
  THelpForm(const QString& folder, QWidget* parent);

  // Shows `topic` (a file of the folder, optionally "#anchor"); a page that
  // is not there gives a short note naming it instead.
  void ShowTopic(const QString& topic);
  // Shows `html`, made by the program, with `title` as the window's caption
  // until a help page is shown again.
  void ShowPage(const QString& title, const QString& html);
  // The file shown (without folder and anchor).
  QString CurrentTopic() const;
  QTextBrowser* Browser() const { return m_browser; }
  const QString& Folder() const { return m_folder; }
  // Where the keyboard focus goes back when the window is closed while it
  // has the focus: `widget` if it is still shown, else the owner window.
  void SetReturnFocus(QWidget* widget) { m_returnFocus = widget; }

  void done(int result) override;

 private:
  QString m_folder;
  QTextBrowser* m_browser;
  QPointer<QWidget> m_returnFocus;  // null: the owner window
};

#endif  // DRAVIK_HELPFRM_H
