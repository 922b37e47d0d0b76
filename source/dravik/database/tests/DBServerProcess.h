// The database server program in the multi-user tests (DBServerProgram.h),
// a fixture running it, and the login dialog answered by typing.

#ifndef DRAVIK_DATABASE_TESTS_DBSERVERPROCESS_H
#define DRAVIK_DATABASE_TESTS_DBSERVERPROCESS_H

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <functional>

#include "../../tests/TestSupport.h"
#include "DBLoginFrm.h"
#include "DBServerProgram.h"

namespace dbtest {

// Scripts the next login dialog: `before` looks at it, the name and the
// password are typed, Login pressed, then `after` runs (the dialog's
// result is taken after it).
inline void PushLogin(ScriptedPrompter& prompt, const QString& user, const QString& password,
                      std::function<void(TDBLoginForm&)> before = {}, std::function<void()> after = {}) {
  prompt.dialogs.push_back([=](QDialog& d) {
    auto& f = dynamic_cast<TDBLoginForm&>(d);
    d.show();
    if (before) before(f);
    QTest::keyClicks(f.User->lineEdit(), user);
    QTest::keyClicks(f.Password, password);
    QTest::mouseClick(f.btnLogin, Qt::LeftButton);
    if (after) after();
    return d.result();
  });
}

// A test with the server running, with the accounts ADMIN (password
// "root") and ANN ("Sesame"), added by the server's user command, or
// written with cheap hashes when m_cheapLogins is set before SetUp. The
// server's folder is a temporary one, made from `folderTemplate` when given;
// m_serverLines, set before SetUp, end its configuration.
class ServerFixture : public ::testing::Test {
 protected:
  ServerFixture() = default;
  explicit ServerFixture(const QString& folderTemplate) : m_dir(folderTemplate) {}

  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid()) << m_dir.errorString().toStdString();
    m_config = WriteServerConfig(m_dir);
    AmendIni(m_config) << m_serverLines;
    if (m_cheapLogins) {
      ASSERT_TRUE(WriteCheapAccounts(m_dir));
    } else {
      ASSERT_EQ(RunTool(m_config, "user add ADMIN", "root\n"), 0);
      ASSERT_EQ(RunTool(m_config, "user add ANN", "Sesame\n"), 0);
    }
    BeforeServerStart();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(m_server.Start(m_config));
  }

  void TearDown() override {
    if (HasFailure()) m_server.PrintLog();
  }

  // Runs once the folder, its configuration and its accounts are made,
  // before the server starts (it may skip the test).
  virtual void BeforeServerStart() {}

  // database.ini of a client of this server, with extra lines.
  QString Ini(const QString& extra = QString()) const {
    return "[Settings]\nMultiUser=1\nServerName=127.0.0.1\nPort=" + QString::number(m_server.port) +
           "\n" + extra;
  }

  bool m_cheapLogins = false;
  std::string m_serverLines;
  QTemporaryDir m_dir;
  std::string m_config;
  ServerProcess m_server;
};

}  // namespace dbtest

#endif  // DRAVIK_DATABASE_TESTS_DBSERVERPROCESS_H
