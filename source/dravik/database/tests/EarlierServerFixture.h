// A database server as the releases before the previous one were, for the
// tests of the program's writes against one: in this process, over TLS on
// 127.0.0.1, offering the plain layouts alone (a session gets the replies
// of the message layouts and nothing sent ahead), and with the engine's
// earlier rule for numbered columns in query results
// (TEST_zrSqlResultsKeepNumbering): an outer join or a FROM list reading
// two tables numbered by AUTOINC is refused with 15501, as those servers
// refused it. Every request it serves is noted: its message, the table of
// its cursor, a statement's text, and the value a write gives the table's
// auto-increment column, so that a test compares what the program asks
// with what those releases' program asked.

#ifndef DRAVIK_DATABASE_TESTS_EARLIERSERVERFIXTURE_H
#define DRAVIK_DATABASE_TESTS_EARLIERSERVERFIXTURE_H

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DBMainDat.h"
#include "zrreProtocol.h"
#include "zrsdDictStream.h"
#include "zrsqlEngine.h"
#include "zrsqlFieldDefs.h"
#include "zrsvRequestDispatcher.h"
#include "zrsvServerAccounts.h"
#include "zrtwWinsockTransport.h"

namespace earlierserver {

// A request as served: the layout's name, then what it names.
struct Request {
  std::string message;
  std::string table;  // the table of its cursor, or the one it names
  std::string sql;    // a statement's text
  std::optional<int64_t>
      autoInc;       // an insert's or modify's value of the numbered column; AutoIncSet's value
  int32_t code = 0;  // the answer's error code
};

// The server, with the account ADMIN (password "root") and the alias
// KelvoTessivar over "<folder>/db".
class TEarlierServer final : public TzrCommandHandlerPlugin {
 public:
  explicit TEarlierServer(const QString& folder) {
    QDir().mkpath(folder + "/db");
    m_accounts.TEST_UseFastHashing();
    m_ok = m_accounts.Add("ADMIN", "root").ok();
    TEST_zrSqlResultsKeepNumbering(true);
    m_host.Engine().SetSqlEngine(&m_sql);
    m_ok = m_ok && m_host.Start("Office", {{"KelvoTessivar", (folder + "/db").toStdString()}}).ok();
    // Served by this plug-in ("audit" sorts before the dispatcher's
    // "engine"), which hands each request on at the plain level.
    m_handler.RegisterPlugin(this);
    m_handler.RegisterPlugin(&m_dispatcher);
    (void)m_transport.SetMode(TzrTransportMode::Listen);
    (void)m_transport.SetServerName("Office");
    (void)m_transport.SetPort(0);
    m_transport.SetListenAddress("127.0.0.1");
    (void)m_transport.SetCommandHandler(&m_handler);
    m_transport.SetLoginFailureDelay(0);
    m_transport.SetProtocolOffer(zrClientVersion);
    m_ok = m_ok && TzrTlsIdentity::LoadOrCreate((folder + "/server.pem").toStdString(), "Office",
                                                m_identity)
                       .ok();
    m_transport.SetIdentity(m_identity);
    m_ok = m_ok && m_transport.Activate().ok();
  }
  ~TEarlierServer() override {
    m_transport.Deactivate();
    m_host.Stop();
    TEST_zrSqlResultsKeepNumbering(false);
  }
  TEarlierServer(const TEarlierServer&) = delete;
  TEarlierServer& operator=(const TEarlierServer&) = delete;

  bool Started() const { return m_ok; }
  // database.ini of a program of this server.
  QString Ini() const {
    return "[Settings]\nMultiUser=1\nServerName=127.0.0.1\nPort=" +
           QString::number(m_transport.BoundPort()) +
           "\nServerFingerprint=" + QString::fromStdString(m_identity->Fingerprint()) + "\n";
  }
  // The requests served since the last call.
  std::vector<Request> Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::exchange(m_requests, {});
  }

  std::string Name() const override { return "audit"; }
  bool HandleMessage(TzrServerMessage& m) override {
    const TzrMessageLayout* layout = zrFindMessageLayout(m.header.messageId);
    if (!layout || !m.session || !m.session->hostHandle) return false;
    std::vector<uint8_t> reply;
    const int32_t code = m_dispatcher.Dispatch(
        m.session->id, *static_cast<TzrAbstractSession*>(m.session->hostHandle), m.header.messageId,
        m.data, reply, nullptr, zrClientVersion);
    Note(m.session->id, *layout, m.data, reply, code);
    if (m.IsRequest()) (void)m.Reply(m.header.messageId, uint16_t(code), reply);
    return true;
  }

 private:
  struct Cursor {
    std::string table;
    std::shared_ptr<TzrDataDictionary> definition;
  };

  void Note(int32_t session, const TzrMessageLayout& layout, std::span<const uint8_t> data,
            const std::vector<uint8_t>& reply, int32_t code) {
    std::lock_guard<std::mutex> lock(m_lock);
    Request r{layout.name, {}, {}, {}, code};
    const int32_t id = layout.id;
    if (id == zrmCursorOpen) {
      TzrPackReader in(data);
      in.Int32();
      r.table = in.Name();
      int32_t cursor = 0, index = 0;
      TzrFilerReader out(reply);
      auto definition = std::make_shared<TzrDataDictionary>();
      size_t at = 0;
      if (code == 0 && out.ReadInteger(cursor).ok() && out.ReadInteger(index).ok() &&
          (at = out.Position(), definition->LoadFromStream(reply, at) == 0))
        m_cursors[{session, cursor}] = {r.table, definition};
    } else if (id == zrmCursorClone) {
      TzrPackReader in(data), out(reply);
      const auto it = m_cursors.find({session, in.Int32()});
      const int32_t clone = out.Int32();
      if (code == 0 && it != m_cursors.end()) m_cursors[{session, clone}] = it->second;
    } else if (id == zrmTableEmpty || id == zrmTableDelete) {
      TzrPackReader in(data);
      in.Int32();
      r.table = in.Name();
    } else if (id == zrmTableBuild) {
      TzrFilerReader in(data);
      int32_t database = 0;
      bool overwrite = false;
      (void)(in.ReadInteger(database).ok() && in.ReadBoolean(overwrite).ok() &&
             in.ReadString(r.table).ok());
    } else if (id == zrmExecDirect || id == zrmPrepare) {
      TzrFilerReader in(data);
      int32_t skip = 0;
      (void)in.ReadInteger(skip);
      if (id == zrmExecDirect) (void)in.ReadInteger(skip);
      (void)in.ReadString(r.sql);
    } else if (layout.target == TzrTarget::Cursor) {
      // The cursor: the first tagged value of a tagged request, else the
      // first packed one.
      const bool tagged = id == zrmRecordInsert || id == zrmRecordModify ||
                          id == zrmCompareBookmarks || id == zrmSetToBookmark ||
                          id == zrmStreamWrite;
      TzrFilerReader in(data);
      int32_t cursor = 0;
      if (tagged)
        (void)in.ReadInteger(cursor);
      else
        cursor = TzrPackReader(data).Int32();
      const auto it = m_cursors.find({session, cursor});
      if (it != m_cursors.end()) {
        r.table = it->second.table;
        if (id == zrmRecordInsert || id == zrmRecordModify)
          r.autoInc = AutoIncOf(in, id == zrmRecordModify, *it->second.definition);
      }
      if (id == zrmAutoIncSet) {
        TzrPackReader packed(data);
        packed.Int32();
        r.autoInc = packed.Int32();
      }
    }
    m_requests.push_back(std::move(r));
  }

  // The value of the numbered column in the record of an insert or a modify
  // (after its cursor: lock type or release flag, length, the record).
  static std::optional<int64_t> AutoIncOf(TzrFilerReader& in, bool modify,
                                          const TzrDataDictionary& definition) {
    int32_t lockType = 0, length = 0;
    bool release = false;
    if (!(modify ? in.ReadBoolean(release) : in.ReadInteger(lockType)).ok()) return std::nullopt;
    std::vector<uint8_t> record;
    if (!in.ReadInteger(length).ok() || length != definition.GetRecordLength() ||
        !zrReadRawList(in, size_t(length), record).ok())
      return std::nullopt;
    for (int f = 0; f < definition.FieldCount(); ++f) {
      if (definition.Field(f)->fieldType != zrtAutoInc) continue;
      bool isNull = false;
      int32_t value = 0;
      definition.GetRecordField(f, record.data(), isNull, &value);
      return isNull ? 0 : value;
    }
    return std::nullopt;
  }

  TEngineRuntime m_runtime;  // the engine's registries, while the server runs
  TzrAccountsFile m_accounts;
  TzrSqlEngine m_sql;
  TzrEngineSessionHost m_host{&m_accounts};
  TzrServerCommandHandler m_handler{&m_host};
  TzrRequestDispatcher m_dispatcher;
  TzrWinsockTransport m_transport;
  std::shared_ptr<TzrTlsIdentity> m_identity;
  bool m_ok = false;
  std::mutex m_lock;
  std::map<std::pair<int32_t, int32_t>, Cursor> m_cursors;
  std::vector<Request> m_requests;
};

}  // namespace earlierserver

#endif  // DRAVIK_DATABASE_TESTS_EARLIERSERVERFIXTURE_H
