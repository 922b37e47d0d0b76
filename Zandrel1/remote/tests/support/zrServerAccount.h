// The server program run as an account that a folder's mode binds, for the
// tests of what that account cannot do with its database folders.
//
// Root reads and writes any folder whatever its mode, and CI runs the tests
// as root. There the server runs as the account "nobody" (its own group,
// no others) through setpriv (util-linux): every file of the test's folder
// (the configuration, the accounts, the certificate, the log and the
// databases) is made that account's, and TMPDIR points into the folder for
// the server's temporary storage. Run as any other user, the server runs as
// that user. Either way a folder of the server's made read-only (mode 0555)
// cannot be written by the server's account, a file made 0444 cannot be
// written and one made 0 cannot be read: the server meets what a service
// account meets on a folder it was not given. A test restores the modes it
// changed before its folder is removed.
#ifndef ZANDREL_REMOTE_TESTS_SUPPORT_ZRSERVERACCOUNT_H
#define ZANDREL_REMOTE_TESTS_SUPPORT_ZRSERVERACCOUNT_H

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace zrtest {

struct ServerAccount {
  // What runs the server, before its own path: empty, or setpriv and its
  // arguments.
  std::vector<std::string> launcher;
  // The account as the server names it in its log: "nobody (uid 65534)".
  std::string text;
  // Why a test of the account's rights cannot run here; empty when it can.
  std::string skip;
};

// The account the server is to run as for a test whose every file is in
// `folder` (made that account's when the test runs as root).
inline ServerAccount UnprivilegedServerAccount(const std::filesystem::path& folder) {
  ServerAccount account;
  const auto named = [](const passwd* p, uid_t uid) {
    return (p && p->pw_name && *p->pw_name ? std::string(p->pw_name) + " (uid " : std::string("(uid ")) +
           std::to_string(uid) + ")";
  };
  if (geteuid() != 0) {
    account.text = named(getpwuid(geteuid()), geteuid());
    return account;
  }
  const passwd* nobody = getpwnam("nobody");
  if (!nobody || nobody->pw_uid == 0) {
    account.skip = "the tests run as root (who writes any folder), and there is no account nobody to run the server as";
    return account;
  }
  std::string setpriv;
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(path, dir, ':') && setpriv.empty();)
    if (!dir.empty() && access((dir + "/setpriv").c_str(), X_OK) == 0) setpriv = dir + "/setpriv";
  if (setpriv.empty()) {
    account.skip = "the tests run as root (who writes any folder), and setpriv (util-linux) is not there to run "
                   "the server as nobody";
    return account;
  }
  // nobody must reach the folder through every folder above it.
  for (std::filesystem::path p = folder.parent_path(); !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (stat(p.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) {
      account.skip = "the tests run as root, and the server run as nobody cannot reach its folder: " + p.string() +
                     " cannot be searched by others (set TMPDIR to a folder it can reach)";
      return account;
    }
    if (p == p.root_path()) break;
  }
  std::error_code error;
  if (lchown(folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) error.assign(errno, std::generic_category());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
    if (lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
      error.assign(errno, std::generic_category());
  if (error) {
    account.skip = "the tests run as root, and the folder could not be given to nobody: " + error.message();
    return account;
  }
  account.launcher = {setpriv,
                      "--reuid=" + std::to_string(nobody->pw_uid),
                      "--regid=" + std::to_string(nobody->pw_gid),
                      "--clear-groups",
                      "--",
                      "env",
                      "TMPDIR=" + folder.string()};
  account.text = named(nobody, nobody->pw_uid);
  return account;
}

}  // namespace zrtest

#endif  // ZANDREL_REMOTE_TESTS_SUPPORT_ZRSERVERACCOUNT_H
