// The program's help: HTML pages in the folder "help/" beside the program,
// shown in the help window (THelpForm). Every window and dialog has a topic,
// found from the window's object name (the table in Help.cpp) or from a
// widget's "helpTopic" property, which wins; F1 anywhere opens the topic of
// the window that has the keyboard focus, Help > Contents the contents page.

#ifndef DRAVIK_HELP_H
#define DRAVIK_HELP_H

#include <QObject>
#include <QString>
#include <QStringList>

class QDialogButtonBox;
class QPushButton;
class QWidget;

namespace help {

// The contents page, the first page the help window shows.
inline constexpr char kContents[] = "index.html";

// The folder of the pages, ending with '/': "help/" beside the program, or the
// folder a test set with SetFolder.
QString Folder();
// Replaces the folder (tests); empty restores the one beside the program.
void SetFolder(const QString& folder);

// The topic file of `widget`: of the nearest of it and its parents with a
// "helpTopic" property or a window name the table knows; kContents when none.
// May carry an anchor ("tenant.html#areas").
QString TopicFor(const QWidget* widget);
// The table's topic of the window named `objectName`; empty when none.
QString TopicOfWindow(const QString& objectName);
// Every topic the table names (with its anchor, if any), each once.
QStringList TableTopics();

// Opens the help window on `topic` (a file of Folder(), optionally with an
// anchor) above the window of `from`, usable while that window is modal.
void ShowTopic(QWidget* from, const QString& topic);
void ShowContents(QWidget* from);
// Opens the help window in the same way on `html`, a page the program made,
// captioned `title` (THelpForm::ShowPage).
void ShowPage(QWidget* from, const QString& title, const QString& html);
// ShowTopic(from, TopicFor(from)).
void ShowHelpFor(QWidget* from);

// A "Help" button in `buttons` that opens the topic of its window.
QPushButton* AddHelpButton(QDialogButtonBox* buttons);
// A "Help" button of `dialog` (placed by the caller) that opens its topic.
QPushButton* MakeHelpButton(QWidget* dialog);

// Application event filter: F1 opens the topic of the widget it was pressed in.
class THelpKeyFilter final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace help

#endif  // DRAVIK_HELP_H
