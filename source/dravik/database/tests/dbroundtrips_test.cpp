// The round trips of the program's database actions in multi-user mode,
// against a real zandrel-server: the login, File > Open's property list,
// opening a revision, a Save and the browser's Make Active, each run as the
// user does it. Each request waits for its answer, so over a link of 100 ms
// a round trip every request costs a tenth of a second of waiting: each
// action's count is bounded, so that a change adding round trips fails.
// The counts are those of the client transports of the process
// (TzrBasePooledTransport::ExchangesMade); they do not depend on timing.
// The same actions run against a server offering nothing new (protocol =
// 10800, as an earlier server would): the program then speaks the plain
// layouts, takes more round trips and gets the same results, and not one
// combined reply comes.
// The login's connections are counted too (by a relay passing every byte
// at once): each one costs a handshake over the network.

#include <QTableView>
#include <QTest>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DBGuards.h"
#include "DBLookupDat.h"
#include "LostServerFixture.h"
#include "zrTestRelay.h"
#include "zrreProtocol.h"

namespace roundtrips {

using Step = TzrBasePooledTransport::RequestStep;

// The server: the extensions offered, or nothing new.
enum class Offer { Extensions, NothingNew };

class RoundTripsTest : public lostserver::LostServerTest, public testing::WithParamInterface<Offer> {
 protected:
  RoundTripsTest() {
    if (GetParam() == Offer::NothingNew) m_serverLines = "[server]\nprotocol = 10800\n";
  }

  // The database: "Market House" (number MH1) among `others` more
  // properties, each with its revision 0, and five values in each of three
  // classification lists, made by another client.
  void MakeProperties(int others) {
    MakeProperty([others](TMainData& data) {
      int propertyID = 0;
      int valuationID = 0;
      for (int i = 0; i < others; ++i)
        ASSERT_TRUE(data.CreateProperty("Wharf " + QString::number(100 + i), "W" + QString::number(100 + i),
                                        &propertyID, &valuationID, 3));
      TLookupData& lookups = data.LookupData();
      TTransaction t(data.Database(), {&lookups.Table});
      for (const char* list : {"Portfolio", "Sector", "Region"})
        for (int i = 1; i <= 5; ++i)
          ASSERT_TRUE(lookups.AddLookupValue(QLatin1String(list), QLatin1String(list) + " " + QString::number(i)));
      t.Commit();
    });
  }

  // Counts the requests from its making to Take, and notes the message of
  // each (printed with the counts).
  class Count {
   public:
    explicit Count(TMainData& data) : m_data(data), m_start(TzrBasePooledTransport::ExchangesMade()) {
      m_data.Transport().TEST_CutAt = [this](Step s, int32_t message) {
        if (s == Step::BeforeSend) m_messages.push_back(message);
        return false;
      };
    }
    ~Count() { m_data.Transport().TEST_CutAt = nullptr; }
    uint64_t Take() {
      m_data.Transport().TEST_CutAt = nullptr;
      return TzrBasePooledTransport::ExchangesMade() - m_start;
    }
    // The messages sent, by name, each with how often.
    std::string Messages() const {
      std::map<std::string, int> seen;
      for (int32_t m : m_messages) {
        const TzrMessageLayout* l = zrFindMessageLayout(m);
        ++seen[l ? l->name : std::to_string(m)];
      }
      std::string out;
      for (const auto& [name, n] : seen) out += " " + name + " x" + std::to_string(n);
      return out;
    }

   private:
    TMainData& m_data;
    uint64_t m_start;
    std::vector<int32_t> m_messages;
  };
};

// Each action with its count, bounded a little above what it takes.
// Before: login 142 (then 15, with a connection of its own for a look at
// the server's certificate), File > Open's list 162, opening a revision
// 23, Save 130, Make Active 63. Against a server offering nothing new the counts
// are bounded too, a little above what they take there (login 53, the list
// 23, opening a revision 16, Save 24, Make Active 29), and every result is
// checked alike. Each dataset the action closes costs a round trip of its
// own: the server answers a close once it has let the cursor go, so that
// another valuer's program finds the table free as soon as the close
// returns (the login closes 3, the list 1, Save 1, Make Active 3).
TEST_P(RoundTripsTest, EachActionTakesFewRequests) {
  const bool plain = GetParam() == Offer::NothingNew;
  const auto bound = [plain](uint64_t extensions, uint64_t plainLayouts) { return plain ? plainLayouts : extensions; };
  MakeProperties(119);
  ASSERT_FALSE(HasFatalFailure());
  const uint64_t combinedBefore = TzrBasePooledTransport::CombinedRepliesReceived();
  // No heartbeats: one holding the connection as a request starts makes
  // the request open (and count) another.
  MainData->Transport().SetHeartbeatInterval(0);
  TzrTestRelay relay(m_server.port);
  ASSERT_TRUE(relay.Listening());
  ASSERT_TRUE(kelvo::WriteFileAtomically(
      m_startup->Options->DataDir + "database.ini",
      ("[Settings]\nMultiUser=1\nServerName=127.0.0.1\nPort=" + QString::number(relay.Port()) +
       "\nServerFingerprint=" + m_server.fingerprint + "\n")
          .toUtf8()));
  struct Measured {
    const char* action;
    uint64_t requests;
    uint64_t bound;
    std::string messages;
  };
  std::vector<Measured> measured;
  std::optional<Count> count;
  const auto take = [&](const char* action, uint64_t bound) {
    const uint64_t n = count->Take();
    measured.push_back({action, n, bound, count->Messages()});
    count.reset();
  };

  // The login: from the start until the welcome dialog shows, which is
  // answered with Cancel.
  dbtest::PushLogin(m_prompt, "admin", "root");
  m_prompt.dialogs.push_back([&](QDialog& d) {
    take("login", bound(11, 56));
    // One connection: the certificate is checked by its own handshake.
    EXPECT_EQ(relay.Accepted(), 1);
    dbtest::ShowForInput(d);
    dbtest::Click(dynamic_cast<TDBWelcomeForm&>(d).btnCancel);
    return d.result();
  });
  count.emplace(*MainData);
  ASSERT_TRUE(StartupData->Start(*m_main, TCommandLine({})));
  ASSERT_EQ(measured.size(), 1u);

  // File > Open: the browser shows the list; then "Market House" (first
  // by name) is opened.
  m_prompt.dialogs.push_back([&](QDialog& d) {
    take("File > Open list", bound(7, 26));
    auto& f = dynamic_cast<TDBDialogForm&>(d);
    f.show();
    EXPECT_EQ(f.tvProperties->model()->rowCount(), 120);
    f.tvProperties->setFocus();
    QTest::keyClick(f.tvProperties, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(f.tvProperties->currentIndex().data().toString(), "Market House");
    count.emplace(*MainData);
    QTest::mouseClick(f.btnOpen, Qt::LeftButton);
    f.hide();
    return f.result();
  });
  count.emplace(*MainData);
  m_main->Action("DBFileOpen")->trigger();
  take("open a revision", bound(6, 18));
  TProjectForm* form = m_main->GetActiveProjectForm();
  ASSERT_NE(form, nullptr);
  ASSERT_EQ(form->windowTitle(), "Market House - Revision 0");
  const int propertyID = form->PropertyID;

  // Save: a changed valuation as a new revision made active.
  AddCost("Repairs");
  ASSERT_TRUE(form->IsModified());
  AnswerSave(true);
  count.emplace(*MainData);
  m_main->Action("DBFileSave")->trigger();
  // Save and Make Active each read the user's rights as stored now (one
  // query: one request, a few more over the plain layouts).
  take("Save", bound(17, 30));
  EXPECT_EQ(form->windowTitle(), "Market House - Revision 1");
  EXPECT_FALSE(form->IsModified());
  const int saved = form->ValuationID;

  // Make Active: revision 0 of "Market House" made active again in the
  // browser.
  m_prompt.answers = {Answer::No};
  ASSERT_TRUE(form->close());
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& f = dynamic_cast<TDBDialogForm&>(d);
    f.show();
    // The save's revision is current as the browser shows.
    EXPECT_EQ(f.tvProperties->currentIndex().siblingAtColumn(0).data().toString(), "Market House");
    EXPECT_EQ(f.SelectedValuationID(), saved);
    f.tvProperties->setFocus();
    QTest::keyClick(f.tvProperties, Qt::Key_Home, Qt::ControlModifier);
    QTableView* revisions = f.tvValuations;
    EXPECT_EQ(revisions->model()->rowCount(), 2);
    lostserver::ClickRevision(revisions, 0);
    m_prompt.answers = {Answer::Yes};
    count.emplace(*MainData);
    QTest::mouseClick(f.btnMakeActive, Qt::LeftButton);
    // The browser's action first finds by one round trip whether the
    // connection is still there (so that one lost meanwhile is made again
    // before the action), then reads the rights.
    take("Make Active", bound(18, 38));
    const int now = lostserver::RevisionRow(revisions, 0);
    EXPECT_TRUE(now >= 0 && f.IsActiveRevisionCell(revisions->model()->index(now, 0)));
    f.hide();
    return int(QDialog::Rejected);
  });
  m_main->Action("DBFileOpen")->trigger();
  EXPECT_EQ(Read(propertyID, 0).active, 0);

  for (const Measured& m : measured) {
    std::printf("%-18s %3llu requests:%s\n", m.action, static_cast<unsigned long long>(m.requests),
                m.messages.c_str());
    EXPECT_LE(m.requests, m.bound) << m.action << ":" << m.messages;
  }
  EXPECT_EQ(measured.size(), 5u);
  // The extensions came where offered; a server offering nothing new sent
  // none of them.
  const uint64_t combined = TzrBasePooledTransport::CombinedRepliesReceived() - combinedBefore;
  std::printf("combined replies: %llu\n", static_cast<unsigned long long>(combined));
  if (plain)
    EXPECT_EQ(combined, 0u);
  else
    EXPECT_GT(combined, 0u);
}

INSTANTIATE_TEST_SUITE_P(Servers, RoundTripsTest, testing::Values(Offer::Extensions, Offer::NothingNew),
                         [](const testing::TestParamInfo<Offer>& info) {
                           return std::string(info.param == Offer::Extensions ? "Extensions" : "NothingNew");
                         });

}  // namespace roundtrips
