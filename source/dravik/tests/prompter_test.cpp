// The program's own question boxes: Return answers with the default button,
// which is No for a question asked as destructive (its Yes deletes or
// overwrites data) and Yes for any other.

#include "TestSupport.h"

namespace {

TEST(QuestionBox, ReturnAnswersNoToADestructiveQuestionAndYesToAnOther) {
  const struct {
    Ask kind;
    bool withCancel;
    QMessageBox::StandardButton shownDefault;
    Answer answer;
  } cases[] = {
      {Ask::Destructive, false, QMessageBox::No, Answer::No},
      {Ask::Destructive, true, QMessageBox::No, Answer::No},
      {Ask::Ordinary, false, QMessageBox::Yes, Answer::Yes},
      {Ask::Ordinary, true, QMessageBox::Yes, Answer::Yes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind == Ask::Destructive ? "destructive" : "ordinary") +
                 (c.withCancel ? ", with Cancel" : ""));
    TReturnAnswers returns;
    EXPECT_EQ(Prompt().Question(QStringLiteral("Delete it?"), c.withCancel, c.kind), c.answer);
    EXPECT_EQ(returns.defaults, std::vector<QMessageBox::StandardButton>{c.shownDefault});
  }
  // A question asked without a kind is an ordinary one.
  TReturnAnswers returns;
  EXPECT_EQ(Prompt().Question(QStringLiteral("Go on?"), false), Answer::Yes);
  EXPECT_EQ(returns.defaults, std::vector<QMessageBox::StandardButton>{QMessageBox::Yes});
}

}  // namespace
