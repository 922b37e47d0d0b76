// Two programs saving revisions of one property through the database server
// on 127.0.0.1. The first save is held inside its transaction by a test
// hook while the second runs: the second is refused with the engine's lock
// message and stores nothing; once the first has committed, the second
// takes the next number. And a server killed during a save and restarted.
// And the browser's classification lists with another program adding to
// them.

#include "DBDialogFrm.h"
#include "DBGuards.h"
#include "DBLookupDat.h"
#include "DBServerProcess.h"
#include "RevisionFixture.h"

namespace {

class RevisionServerTest : public dbtest::ServerFixture {
 protected:
  // A program connected to the server as `user`, with the tables open.
  std::unique_ptr<dbtest::Connection> Connect(const QString& user, const QString& password) {
    auto c = std::make_unique<dbtest::Connection>(
        "[Settings]\nMultiUser=1\nServerName=127.0.0.1\nPort=" + QString::number(m_server.port) +
        "\nServerFingerprint=" + m_server.fingerprint + "\n");
    dbtest::PushLogin(prompt, user, password);
    EXPECT_TRUE(c->data->Connect());
    if (!c->data->DatabaseExists()) c->data->CreateDatabase();
    EXPECT_TRUE(c->data->OpenTables());
    c->data->UserName = user.toUpper();
    return c;
  }

  ScriptedPrompter prompt;
};

TEST_F(RevisionServerTest, ASaveHoldingThePropertyLocksOutAnotherSaveOfIt) {
  auto first = Connect("admin", "root");
  auto second = Connect("ann", "Sesame");
  TMainData& a = *first->data;
  TMainData& b = *second->data;
  TKelvo shop;
  MakeShopValuation(shop);
  int p = 0, v = 0;
  ASSERT_TRUE(a.SaveAsNewProperty("Shop Parade", "", false, shop, 3, &v, &p));
  // The second program gives up at once where it would wait for a lock.
  b.Database().SetTimeout(0);

  bool held = false;
  a.TEST_RowHeld = [&] {
    held = true;
    TKelvo k;
    MakeShopValuation(k);
    int v2 = -1;
    EXPECT_FALSE(b.SaveNewRevision(p, &v2, k, true, 3));
    EXPECT_EQ(v2, -1);
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].kind, MsgKind::Error);
    EXPECT_EQ(prompt.messages[0].text, "Unable to save a new revision of Shop Parade: Lock time out.");
    EXPECT_FALSE(b.Database().InTransaction());
  };
  int v1 = 0;
  ASSERT_TRUE(a.SaveNewRevision(p, &v1, shop, false, 3));
  ASSERT_TRUE(held);
  a.TEST_RowHeld = nullptr;
  // The refused save stored nothing: only the first one's revision 1.
  EXPECT_EQ(dbtest::RevisionNumbers(b, p), (std::vector<int>{0, 1}));
  EXPECT_EQ(dbtest::Counters(b, p), std::make_pair(1, 0));
  EXPECT_EQ(b.ValuationData().BlobTable.GetRecordCount(), 2);

  // Now the second program's save gets the next number, made active.
  prompt.messages.clear();
  int v2 = 0;
  ASSERT_TRUE(b.SaveNewRevision(p, &v2, shop, true, 3));
  EXPECT_EQ(dbtest::Revisions(a, p).back(),
            (dbtest::Revision{v2, p, 2, 3, "ANN", dbtest::Revisions(a, p).back().valuationDataID}));
  EXPECT_EQ(dbtest::Counters(a, p), std::make_pair(2, 2));
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_TRUE(dbtest::FilesIn(first->TempFolder()).isEmpty());
  EXPECT_TRUE(dbtest::FilesIn(second->TempFolder()).isEmpty());
}

// The server killed in the middle of a save (by the hook, with the
// property's row held in the save's transaction) and started again: the
// failed save says in plain words that the connection was lost and
// nothing was stored, a save while it is gone is not told the property is
// missing, and the same program closes its dead tables quietly, connects
// again and saves; the killed save left nothing.
TEST_F(RevisionServerTest, ServerKilledDuringASaveThenRestartedIsConnectedAgain) {
  auto first = Connect("admin", "root");
  TMainData& a = *first->data;
  TKelvo shop;
  MakeShopValuation(shop);
  int p = 0, v = 0;
  ASSERT_TRUE(a.SaveAsNewProperty("Shop Parade", "", false, shop, 3, &v, &p));

  a.TEST_RowHeld = [&] { m_server.Kill(); };
  int v1 = -1;
  EXPECT_FALSE(a.SaveNewRevision(p, &v1, shop, true, 3));
  a.TEST_RowHeld = nullptr;
  EXPECT_EQ(v1, -1);
  const QStringList lost({LostConnectionText(LostDuring::NothingStored)});
  EXPECT_EQ(prompt.MessageTexts(), lost);
  prompt.messages.clear();
  EXPECT_FALSE(a.SaveNewRevision(p, &v1, shop, true, 3));
  EXPECT_EQ(prompt.MessageTexts(), lost) << "not \"Unable to find property record.\"";

  ASSERT_TRUE(m_server.Restart(m_config));
  prompt.messages.clear();
  EXPECT_NO_THROW(a.Disconnect());
  EXPECT_FALSE(a.ServerConnected);
  dbtest::PushLogin(prompt, "admin", "root");
  ASSERT_TRUE(a.Connect());
  ASSERT_TRUE(a.OpenTables());
  int v2 = 0;
  ASSERT_TRUE(a.SaveNewRevision(p, &v2, shop, true, 3));
  EXPECT_EQ(dbtest::RevisionNumbers(a, p), (std::vector<int>{0, 1}));
  EXPECT_EQ(dbtest::Counters(a, p), std::make_pair(1, 1));
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_TRUE(prompt.dialogs.empty());
}

// The browser's classification lists as it shows: what another program
// added since its last show is there, each value in its own list, in order.
TEST_F(RevisionServerTest, TheBrowserListsWhatAnotherProgramAddedAtItsNextShow) {
  auto first = Connect("admin", "root");
  auto second = Connect("ann", "Sesame");
  TMainData& a = *first->data;
  TKelvo shop;
  MakeShopValuation(shop);
  int p = 0, v = 0;
  ASSERT_TRUE(a.SaveAsNewProperty("Shop Parade", "", false, shop, 3, &v, &p));
  const auto add = [](TMainData& d, const char* list, const char* value) {
    TLookupData& l = d.LookupData();
    TTransaction t(d.Database(), {&l.Table});
    EXPECT_TRUE(l.AddLookupValue(QLatin1String(list), QLatin1String(value)));
    t.Commit();
  };
  add(a, "Sector", "Retail");
  add(a, "Sector", "Office");
  add(a, "Region", "West");

  TDBDialogForm form(a);
  QStringList seen;
  // Shows the browser (File > Open's Execute), notes a list's values and
  // closes it.
  const auto show = [&](const char* list) {
    prompt.dialogs.push_back([&seen, list](QDialog& d) {
      auto& f = dynamic_cast<TDBDialogForm&>(d);
      f.show();
      seen.clear();
      QComboBox* combo = f.Lookups.value(QLatin1String(list));
      for (int i = 0; i < combo->count(); ++i) seen << combo->itemText(i);
      QTest::mouseClick(f.btnClose, Qt::LeftButton);
      f.hide();
      return f.result();
    });
    EXPECT_FALSE(form.Execute());
  };
  show("Sector");
  EXPECT_EQ(seen, QStringList({"Office", "Retail"}));
  add(*second->data, "Sector", "Industrial");
  add(*second->data, "Region", "Retail");
  show("Sector");
  EXPECT_EQ(seen, QStringList({"Industrial", "Office", "Retail"}));
  show("Region");
  EXPECT_EQ(seen, QStringList({"Retail", "West"}));
  EXPECT_TRUE(prompt.dialogs.empty());
  EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join('|').toStdString();
}

}  // namespace
