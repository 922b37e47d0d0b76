// Where the program keeps its files on Linux.
//
//   shared configuration folder  $XDG_DATA_HOME (else ~/.local/share) + "Orvane/Kelvo Tessivar/";
//                                the program folder itself when that lies on a
//                                network mount (NFS, CIFS/SMB, SSHFS)
//   per-user folder              $XDG_CONFIG_HOME (else ~/.config) + "Orvane/Kelvo Tessivar/"
//   temporary folder             the system temporary path + "Kelvo Tessivar-<uid>/", private (0700)
//   fallback                     program folder + "Application Data/" when no home is known
//
// Every folder returned ends with '/'. The computations take their inputs
// (environment, mount table) as arguments so that tests can give their own.

#ifndef KELVO_FOLDERS_H
#define KELVO_FOLDERS_H

#include <QString>

namespace kelvo {

// The inputs of the folder rules.
struct FolderEnvironment {
  QString home;           // $HOME; empty when unknown
  QString xdgDataHome;    // $XDG_DATA_HOME; empty when unset
  QString xdgConfigHome;  // $XDG_CONFIG_HOME; empty when unset
  QString tempPath;       // $TMPDIR, else "/tmp"
  QString documents;      // the user's documents folder; empty when unknown

  // The environment of this process.
  static FolderEnvironment FromProcess();
};

// The folder of the program file, with a trailing '/'.
QString ProgramFolder(const QString& programPath);

// True when `path` lies on a network file system according to `mounts`, the
// text of /proc/self/mounts (device, mount point, type, ...): the longest mount
// point that holds the path decides.
bool IsOnNetworkMount(const QString& path, const QString& mounts);
// The same with this process's mount table.
bool IsOnNetworkMount(const QString& path);

QString SharedConfigFolder(const QString& programFolder, bool networkInstall, const FolderEnvironment& env);
QString PerUserFolder(const QString& programFolder, const FolderEnvironment& env);
QString TempFolder(const FolderEnvironment& env);

// Makes `folder` a private folder of this user: created with mode 0700 when
// missing; an existing one must be a real folder (not a link) owned by this
// user, and loses any rights of others. False, with the reason, otherwise.
bool EnsurePrivateFolder(const QString& folder, QString* reason);

}  // namespace kelvo

#endif  // KELVO_FOLDERS_H
