// zrllFailOnceIO: a file layer that fails one chosen call once with an
// input/output error (EIO), as a disk that fails now and then does, so that
// tests (and the server program under its test setting) see that a failure
// that has passed leaves the database taking changes again.
//
// The call is the at-th open, write or sync (a vectored write counting as
// one) of a file whose name matches `name`: the name itself (no folder), or
// "*" followed by an ending ("*.z$1": every journal); with a count, that
// many such calls in a row from the at-th on fail (a disk failing for a
// while). Every other call goes to the plain layer. Files opened before the
// layer was set count too (the name of a handle is asked of the system).
//
// Thread-safe.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include "zrllBlockFile.h"

class TzrFailOnceIO final : public TzrFileIO {
 public:
  enum class Call { kOpen, kWrite, kSync };
  TzrFailOnceIO(Call call, std::string name, int at, int count = 1);
  // "open", "write" or "sync"; false for anything else.
  static bool ParseCall(const std::string& text, Call& call);

  // Whether the failure has been met.
  bool Failed() const { return m_failed.load(); }
  // Matching calls so far.
  int Seen() const { return m_seen.load(); }

  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t position) override;
  ssize_t PWriteV(int fd, const struct iovec* pieces, int count, off_t position) override;
  int Sync(int fd) override;

 private:
  bool Matches(const std::string& path) const;
  bool MatchesHandle(int fd) const;
  // Counts a matching call; true (errno EIO) when it is one to fail.
  bool FailsNow();

  const Call m_call;
  const std::string m_name;
  const int m_at;     // 1-based
  const int m_count;  // calls failing in a row
  std::atomic<int> m_seen{0};
  std::atomic<bool> m_failed{false};
};

// The server program's test setting: with ZANDREL_TEST_FAIL_ONCE
// ("open|write|sync:<name>:<n>", say "write:F.zr1:1") in its environment,
// that call fails once; "<n>-<m>" in place of "<n>" fails the n-th through
// the m-th such call. Answers the layer set (null when the setting is
// absent or malformed), to be kept until the block layer is done.
std::unique_ptr<TzrFailOnceIO> zrFailOnceFromEnvironment();
