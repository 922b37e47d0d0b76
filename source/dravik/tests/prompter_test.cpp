// The program's own question boxes: Return answers with the default button,
// which is No for a question asked as destructive (its Yes deletes or
// overwrites data), Cancel for the question about unsaved work (its buttons
// Save, Discard and Cancel) and Yes for any other.

#include "TestSupport.h"

namespace {

TEST(QuestionBox, ReturnAnswersNoToADestructiveQuestionAndYesToAnOther) {
  const struct {
    Ask kind;
    bool withCancel;
    QMessageBox::StandardButton shownDefault;
    Answer answer;
    QMessageBox::StandardButtons shown;
  } cases[] = {
      {Ask::Destructive, false, QMessageBox::No, Answer::No, QMessageBox::Yes | QMessageBox::No},
      {Ask::Destructive, true, QMessageBox::No, Answer::No,
       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
      {Ask::Ordinary, false, QMessageBox::Yes, Answer::Yes, QMessageBox::Yes | QMessageBox::No},
      {Ask::Ordinary, true, QMessageBox::Yes, Answer::Yes, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
      {Ask::UnsavedWork, true, QMessageBox::Cancel, Answer::Cancel,
       QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind == Ask::Destructive ? "destructive"
                             : c.kind == Ask::Ordinary  ? "ordinary"
                                                        : "unsaved work") +
                 (c.withCancel ? ", with Cancel" : ""));
    TReturnAnswers returns;
    EXPECT_EQ(Prompt().Question(QStringLiteral("Delete it?"), c.withCancel, c.kind), c.answer);
    EXPECT_EQ(returns.defaults, std::vector<QMessageBox::StandardButton>{c.shownDefault});
    EXPECT_EQ(returns.buttons, std::vector<QMessageBox::StandardButtons>{c.shown});
  }
  // A question asked without a kind is an ordinary one.
  TReturnAnswers returns;
  EXPECT_EQ(Prompt().Question(QStringLiteral("Go on?"), false), Answer::Yes);
  EXPECT_EQ(returns.defaults, std::vector<QMessageBox::StandardButton>{QMessageBox::Yes});
}

}  // namespace
