// zrsvServerConfig: the database server program's configuration file.
//
//   [server]
//   name = Office            ; announced name (discovery), default "zandrel"
//   address = 127.0.0.1      ; listen address, default any
//   port = 16000             ; 0 = any free port
//   security = tls           ; tls (default) or plain
//   certificate = server.pem ; made at first start (mode 0600)
//   accounts = accounts      ; argon2id accounts file (mode 0600)
//   discovery = no           ; answer discovery broadcasts
//   login_key = ...          ; login cipher key text (default: the protocol's)
//   protocol = 10801         ; what the server offers its sessions: 10801
//                            ; (default) the plain layouts and, to a client
//                            ; asking for them, what saves round trips;
//                            ; 10800 the plain layouts only, to every client
//   control = run/control    ; the control socket (zrsvControl.h), reached
//                            ; only by the server's own account and root;
//                            ; its folder is made mode 0700
//   [aliases]
//   Portfolio = /srv/data/portfolio
//   [limits]
//   connections = 64         ; connection threads at most; logged-in clients
//                            ; hold all but 4 (zrLoggedInPlaces), a program 2
//   pending_connections = 32 ; connections not logged in yet, in all (up to
//                            ; twice as a burst of ones less than 1 s old)
//   pending_per_address = 16 ; the same from one peer address
//   connections_per_account = 16 ; held by the clients logged in as one account
//                                ; (a program 2: 8 programs; at least 2)
//   login_timeout_ms = 10000 ; a connection not logged in by then is closed
//   packet_bytes = 67108864  ; largest data part of a packet (after login)
//   receive_bytes = ...      ; memory of the packets being received, in all
//                            ; (default 4 x packet_bytes; at least packet_bytes)
//   heartbeat_ms = 10000     ; assumed for clients that announce 0
//   heartbeat_max_ms = 60000 ; longest heartbeat a client may announce
//   watchdog_ms = 10000      ; between watchdog checks; 0 = none
//   login_delay_ms = 1000    ; a refused login closes its address and account this long
//   login_hashing = 2        ; password checks (argon2id, 64 MB each) at once
//   statement_ms = 300000    ; the longest a request of a remote client runs,
//                            ; whatever its time-out (0 included); 0 = no bound
//   cursors_per_session = 256    ; cursors a session holds open at once
//   statements_per_session = 256 ; statements a session holds allocated at once
//   statement_bytes = 33554432   ; memory of one statement's sort, DISTINCT or
//                                ; grouping; past it the statement is refused
//   transaction_bytes = 268435456 ; table blocks one transaction changes
//                                 ; (held in the cache or temporary storage
//                                 ; until it ends); past it a change is refused
//                                 ; and a statement's changes rolled back;
//                                 ; 0 = no bound
//   cache_mb = 128           ; the engine's block cache: table blocks and query
//                            ; results past it go to temporary storage
//   temp_mb = ...            ; the temporary storage (default 10 x cache_mb, at
//                            ; most a third of the free space in TMPDIR); a
//                            ; statement whose results pass both is refused
//   reply_bytes = ...        ; memory of the answers being sent, in all (default
//                            ; 4 x packet_bytes); an answer that would pass it
//                            ; is refused with 9473
//   [backup]
//   folder = /var/backups/zandrel-server ; where `zandrel-server backup ALIAS`
//                            ; puts its generations (zrsvServerBackup.h)
//   keep = 7                 ; whole generations of an alias kept, 1 to 1000
//
// Relative paths are taken from the configuration file's folder. Lines
// starting with ';' or '#' are comments (the comments above are for this
// header only): a value holding one (after a blank) is refused. Numbers
// are decimal, never by locale; a refusal names the key's bounds.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "zrsdErrors.h"

struct TzrServerConfig {
  std::string file;  // after loading: the file read, its absolute path without links
  std::string name = "zandrel";
  std::string address;
  uint16_t port = 16000;
  bool plain = false;
  std::string certificate;
  std::string accounts;
  bool discovery = false;
  std::string loginKey;  // empty = the protocol's default text
  int32_t protocol = 10801;  // the protocol level offered (zrllTransportCoding.h)
  std::map<std::string, std::string> aliases;
  int connections = 64;
  int pendingConnections = 32;
  int pendingPerAddress = 16;
  int connectionsPerAccount = 16;
  uint32_t loginTimeoutMs = 10000;
  uint32_t packetBytes = 64u * 1024 * 1024;
  uint64_t receiveBytes = 0;  // after loading: as set, else 4 x packetBytes
  uint32_t heartbeatMs = 10000;
  uint32_t heartbeatMaxMs = 60000;
  uint32_t watchdogMs = 10000;
  uint32_t loginDelayMs = 1000;
  int loginHashing = 2;
  uint32_t statementMs = 300000;  // 0: no bound
  int cursorsPerSession = 256;
  int statementsPerSession = 256;
  uint64_t statementBytes = 32u * 1024 * 1024;
  uint64_t transactionBytes = 256u * 1024 * 1024;  // 0: no bound
  uint32_t cacheMb = 128;
  int64_t tempMb = -1;  // -1: 10 x cacheMb, at most a third of the free space in TMPDIR
  uint64_t replyBytes = 0;  // after loading: as set, else 4 x packetBytes
  std::string control;  // after loading: as set, else "run/control" beside the file
  std::string backupFolder = "/var/backups/zandrel-server";
  int backupKeep = 7;  // whole generations of an alias kept
};

// Reads the file; an unknown section or key, or a bad value, is refused with
// 15360 naming the file, the line and what the key takes; a section given
// twice, or a key given twice in one section (an alias twice, also
// differing only in case), or two keys that do not go together, with 15360
// naming both lines (or the one given, the other at its default).
TzrStatus zrLoadServerConfig(const std::string& path, TzrServerConfig& config);

// Connections the server lets logged-in clients hold in all: connections
// less four (less half of them below eight), kept for logins.
int zrLoggedInPlaces(const TzrServerConfig& config);

// What a start line tells of the settings: how many programs they admit at
// once (each holds two connections: its requests' and its heartbeat's),
// in all and of one account, e.g. "admits 30 programs at once (connections
// = 64: 2 each, 4 kept for logins), 8 of one account
// (connections_per_account = 16)".
std::string zrProgramsAdmittedText(const TzrServerConfig& config);
