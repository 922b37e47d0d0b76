// The login dialog by keys alone, in both of its modes (a user chosen from
// the list, a name typed for the server): the name, Tab, the password, then
// Return or Enter logs in exactly as the Login button does; Return with no
// name does nothing; a refused password keeps the dialog open for another
// try with the keys.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "DBLoginFrm.h"
#include "DBTestSupport.h"

namespace {

// Accepts `password` for every user and records each check.
class TKeysLoginService final : public IDBLoginService {
 public:
  explicit TKeysLoginService(QString password) : m_password(std::move(password)) {}
  QStringList UserNames() override { return {"ADMIN", "ANN"}; }
  TDBLoginCheck Check(const QString& user, const QString& password) override {
    checks << user + "/" + password;
    if (password != m_password) return {TDBLoginCheck::Kind::Refused, QStringLiteral("Incorrect password."), true};
    return {TDBLoginCheck::Kind::Accepted, QString(), false, 7};
  }
  QString SetFirstPassword(int, const QString&) override { return QString(); }

  QStringList checks;  // "user/password" of each check, in order

 private:
  QString m_password;
};

struct KeysCase {
  const char* name;
  TDBLoginForm::Mode mode;
  Qt::Key key;  // pressed after the password
};

class LoginKeys : public ProgramTest, public ::testing::WithParamInterface<KeysCase> {
 protected:
  void TearDown() override { ResetEngineOptions(); }

  // Runs the dialog modally, as the program does; `keys` runs inside it.
  // A dialog still open afterwards is closed (its result then Rejected).
  static int Exec(TDBLoginForm& f, const std::function<void()>& keys) {
    QTimer::singleShot(0, &f, [&f, keys] {
      f.activateWindow();
      // The keys start once the dialog has given the focus to its first box.
      EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }));
      keys();
      if (f.isVisible()) f.reject();
    });
    return f.exec();
  }
  // Keys go through the window system to the widget that has the focus.
  static void Press(TDBLoginForm& f, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(f.windowHandle(), key, modifiers);
  }
  static void Type(TDBLoginForm& f, const char* text) {
    for (const char* c = text; *c; ++c) QTest::keyClick(f.windowHandle(), *c);
  }
  // ANN: typed in lower case (the server's dialog) or chosen with the
  // arrow keys (the second name of the list); then Tab to the password.
  static void EnterAnn(TDBLoginForm& f) {
    if (f.User->isEditable()) {
      ASSERT_EQ(QApplication::focusWidget(), f.User);
      Type(f, "ann");
    } else {
      f.User->setFocus();
      Press(f, Qt::Key_Home);
      Press(f, Qt::Key_Down);
    }
    Press(f, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), f.Password);
  }
};

TEST_P(LoginKeys, ReturnAfterThePasswordLogsInAsTheButtonDoes) {
  const KeysCase c = GetParam();
  TKeysLoginService service("secret");
  TDBLoginForm f(service, c.mode);
  m_prompt.modalMessages = true;  // the refusal shows as a real message box
  bool stayedOpen = false;
  const int result = Exec(f, [&] {
    EnterAnn(f);
    // A wrong password first: refused, the dialog stays and the focus is
    // on the password for the next try.
    Type(f, "wrong");
    Press(f, c.key);
    EXPECT_EQ(service.checks, QStringList({"ANN/wrong"}));
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Incorrect password."}));
    stayedOpen = f.isVisible();
    EXPECT_EQ(QApplication::focusWidget(), f.Password);
    Press(f, Qt::Key_A, Qt::ControlModifier);
    Type(f, "secret");
    Press(f, c.key);
  });
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(service.checks, QStringList({"ANN/wrong", "ANN/secret"}));
  EXPECT_EQ(result, int(QDialog::Accepted));
  EXPECT_EQ(f.UserID(), 7);
  EXPECT_EQ(f.LoginName(), "ANN");
}

TEST_P(LoginKeys, ReturnWithoutANameDoesNothing) {
  const KeysCase c = GetParam();
  TKeysLoginService service("secret");
  TDBLoginForm f(service, c.mode);
  bool stayedOpen = false;
  const int result = Exec(f, [&] {
    f.Password->setFocus();
    Type(f, "secret");
    Press(f, c.key);
    stayedOpen = f.isVisible();
  });
  EXPECT_TRUE(stayedOpen);
  EXPECT_TRUE(service.checks.isEmpty());
  EXPECT_EQ(result, int(QDialog::Rejected));
}

INSTANTIATE_TEST_SUITE_P(Modes, LoginKeys,
                         ::testing::Values(KeysCase{"ServerReturn", TDBLoginForm::Mode::TypeUser, Qt::Key_Return},
                                           KeysCase{"ServerEnter", TDBLoginForm::Mode::TypeUser, Qt::Key_Enter},
                                           KeysCase{"TablesReturn", TDBLoginForm::Mode::ChooseUser, Qt::Key_Return}),
                         [](const ::testing::TestParamInfo<KeysCase>& info) { return info.param.name; });

}  // namespace
