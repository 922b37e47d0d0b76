// Folder rules on Linux: XDG folders, network mounts, private temp folder,
// first-run copies.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include "FileUtil.h"
#include "Folders.h"

namespace {

using kelvo::FolderEnvironment;

// Lines in the layout of /proc/mounts: device, mount point, type, options and two numbers. That
// layout writes a blank inside a mount point as the octal escape \040, so the doubled backslash
// here puts one backslash in the text.
const char kMounts[] =
    "/dev/sda1 / ext4 rw 0 0\n"
    "server:/export /mnt/share nfs4 rw 0 0\n"
    "//srv/kelvo /mnt/smb cifs rw 0 0\n"
    "user@host:/opt /mnt/ssh fuse.sshfs rw 0 0\n"
    "/dev/sdb1 /mnt/share/local ext4 rw 0 0\n"
    "server:/x /mnt/with\\040blank nfs rw 0 0\n";

// Several mount points can hold one path: /mnt/share/local/dravik lies below /, /mnt/share and
// /mnt/share/local, and the longest, an ext4 disk, makes it local. /mnt/sharex/dravik is left with
// / alone, because a mount point has to match whole path parts.
TEST(Folders, NetworkMountsDecideByTheLongestMountPoint) {
  struct Case {
    const char* path;
    bool network;
  } cases[] = {
      {"/usr/bin/dravik", false},
      {"/mnt/share/kelvo/dravik", true},
      {"/mnt/smb/dravik", true},
      {"/mnt/ssh/bin/dravik", true},
      {"/mnt/share/local/dravik", false},  // a local disk mounted below the share
      {"/mnt/sharex/dravik", false},       // not below /mnt/share
      {"/mnt/with blank/dravik", true},    // escaped blank in the mount point
  };
  for (const Case& c : cases) EXPECT_EQ(kelvo::IsOnNetworkMount(c.path, kMounts), c.network) << c.path;
}

TEST(Folders, ConfigurationFoldersFollowXdg) {
  FolderEnvironment env;
  env.home = "/home/v";
  EXPECT_EQ(kelvo::SharedConfigFolder("/opt/kt/", false, env), "/home/v/.local/share/Orvane/Kelvo Tessivar/");
  EXPECT_EQ(kelvo::PerUserFolder("/opt/kt/", env), "/home/v/.config/Orvane/Kelvo Tessivar/");
  env.xdgDataHome = "/data";
  env.xdgConfigHome = "/cfg/";
  EXPECT_EQ(kelvo::SharedConfigFolder("/opt/kt/", false, env), "/data/Orvane/Kelvo Tessivar/");
  EXPECT_EQ(kelvo::PerUserFolder("/opt/kt/", env), "/cfg/Orvane/Kelvo Tessivar/");
  // A network install keeps its configuration beside the program.
  EXPECT_EQ(kelvo::SharedConfigFolder("/mnt/share/kt/", true, env), "/mnt/share/kt/");
  // Without any home the program folder holds "Application Data".
  FolderEnvironment none;
  EXPECT_EQ(kelvo::SharedConfigFolder("/opt/kt/", false, none), "/opt/kt/Application Data/");
  EXPECT_EQ(kelvo::PerUserFolder("/opt/kt/", none), "/opt/kt/Application Data/");
}

TEST(Folders, TempFolderIsPrivate) {
  QTemporaryDir tmp;
  FolderEnvironment env;
  env.tempPath = tmp.path();
  const QString folder = kelvo::TempFolder(env);
  EXPECT_TRUE(folder.startsWith(tmp.path() + "/Kelvo Tessivar-"));
  EXPECT_TRUE(folder.endsWith('/'));
  QString reason;
  // Only the parent exists so far, so this call has to make the folder itself.
  ASSERT_TRUE(kelvo::EnsurePrivateFolder(folder, &reason)) << reason.toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
  // st_mode carries the file type as well; the mask leaves the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Loosened rights are taken back.
  ::chmod(QFile::encodeName(folder).constData(), 0777);
  ASSERT_TRUE(kelvo::EnsurePrivateFolder(folder, &reason));
  ::stat(QFile::encodeName(folder).constData(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Folders, TempFolderRefusesALinkPlantedInItsPlace) {
  QTemporaryDir tmp;
  const QString target = tmp.filePath("elsewhere");
  ASSERT_TRUE(kelvo::ForceDirectories(target));
  // The closing slash matters: with it the system follows the link and sees the ordinary folder
  // behind it, so the link shows only when the path is looked at without the slash.
  const QString link = tmp.filePath("Kelvo Tessivar-link/");
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(tmp.filePath("Kelvo Tessivar-link")).constData()), 0);
  QString reason;
  EXPECT_FALSE(kelvo::EnsurePrivateFolder(link, &reason));
  EXPECT_FALSE(reason.isEmpty());
}

TEST(Folders, CopyIfMissingNeverOverwrites) {
  QTemporaryDir dir;
  const QString src = dir.filePath("kt.ini");
  const QString dst = dir.filePath("copy.ini");
  ASSERT_TRUE(kelvo::WriteFileAtomically(src, "[Valuer]\nVATRate=20\n"));
  EXPECT_TRUE(kelvo::CopyFileIfMissing(src, dst));
  // Different bytes in the copy let the read below tell a kept file from one copied again.
  ASSERT_TRUE(kelvo::WriteFileAtomically(dst, "edited\n"));
  EXPECT_FALSE(kelvo::CopyFileIfMissing(src, dst));
  QByteArray bytes;
  ASSERT_TRUE(kelvo::ReadWholeFile(dst, &bytes));
  EXPECT_EQ(bytes, QByteArray("edited\n"));
  // A missing source gives false too, and must not leave an empty target behind.
  EXPECT_FALSE(kelvo::CopyFileIfMissing(dir.filePath("absent.ini"), dir.filePath("other.ini")));
  EXPECT_FALSE(QFile::exists(dir.filePath("other.ini")));
}

}  // namespace
