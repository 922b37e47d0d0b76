// The safe save shared by both libraries and the program: every way of saving
// (bytes, bytes read back, a streaming writer, a new file only) fails cleanly
// at each step, a writer's exception leaves nothing behind, and a new file is
// never written over an existing one.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include "SafeFile.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::span<const unsigned char> BytesOf(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kelvo_safefile_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        SafeFile::TEST_FailAt(SafeFile::kNoStep);
        fs::remove_all(dir);
    }
    size_t EntryCount() const { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }
    fs::path dir;
};

struct Saver {
    const char* name;
    std::function<bool(const std::string& path, const std::string& text)> save;
};

const Saver kReplacingSavers[] = {
    {"bytes", [](const std::string& p, const std::string& t) { return SafeFile::WriteFile(p, BytesOf(t)); }},
    {"bytes read back",
     [](const std::string& p, const std::string& t) {
         return SafeFile::WriteFile(p, BytesOf(t), SafeFile::ReadBack::kYes);
     }},
    {"stream",
     [](const std::string& p, const std::string& t) {
         return SafeFile::ReplaceFile(p, [&](std::FILE* out) { return std::fputs(t.c_str(), out) >= 0; });
     }},
};

// Every step of every replacing save: failure keeps the old file and leaves no
// temporary file; success replaces the content and keeps the mode.
TEST_F(SafeFileTest, ReplacingSavesFailCleanlyAtEachStepAndKeepTheMode) {
    const fs::path target = dir / "target.ini";
    for (const Saver& saver : kReplacingSavers) {
        for (int step = SafeFile::kCreate; step <= SafeFile::kRename; ++step) {
            WriteFile(target, "old");
            SafeFile::TEST_FailAt(step);
            EXPECT_FALSE(saver.save(target, "new")) << saver.name << " step " << step;
            EXPECT_EQ(ReadFile(target), "old") << saver.name << " step " << step;
            EXPECT_EQ(EntryCount(), 1u) << saver.name << " step " << step;
        }
        SafeFile::TEST_FailAt(SafeFile::kNoStep);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        ASSERT_TRUE(saver.save(target, "new")) << saver.name;
        EXPECT_EQ(ReadFile(target), "new") << saver.name;
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << saver.name;
        EXPECT_EQ(EntryCount(), 1u) << saver.name;

        EXPECT_FALSE(saver.save("", "new")) << saver.name;
        EXPECT_FALSE(saver.save((dir / "missing" / "x.ini").string(), "new")) << saver.name;
        EXPECT_EQ(EntryCount(), 1u) << saver.name;
    }
}

// The folder cannot be synced after the new name is in place: the save has
// happened (new content, no temporary file) and says so, and the caller is
// given the error; a save whose folder syncs gives 0.
TEST_F(SafeFileTest, UnsyncedFolderLeavesTheSaveInPlaceAndGivesTheError) {
    const fs::path target = dir / "example.val";
    WriteFile(target, "old");
    int error = -1;
    SafeFile::TEST_FailAt(SafeFile::kSyncFolder);
    ASSERT_TRUE(SafeFile::WriteFile(target, BytesOf("new"), SafeFile::ReadBack::kNo, &error));
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(EntryCount(), 1u);
    {
        SafeFile::TempFile temp;
        ASSERT_TRUE(temp.Create((dir / "fresh.ini").string()));
        ASSERT_TRUE(temp.Finish());
        ASSERT_TRUE(temp.LinkNew());
        EXPECT_EQ(temp.FolderSyncError(), EIO);
    }
    SafeFile::TEST_FailAt(SafeFile::kRename);
    EXPECT_FALSE(SafeFile::WriteFile(target, BytesOf("newer"), SafeFile::ReadBack::kNo, &error));
    EXPECT_EQ(error, 0);
    SafeFile::TEST_FailAt(SafeFile::kNoStep);
    error = -1;
    ASSERT_TRUE(SafeFile::WriteFile(target, BytesOf("newer"), SafeFile::ReadBack::kYes, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ReadFile(target), "newer");
    EXPECT_EQ(EntryCount(), 2u);
}

TEST_F(SafeFileTest, StreamWriterThatGivesUpOrThrowsLeavesTheOldFile) {
    const fs::path target = dir / "chart.cht";
    WriteFile(target, "old");
    EXPECT_FALSE(SafeFile::ReplaceFile(target, [](std::FILE* out) {
        std::fputs("half", out);
        return false;
    }));
    EXPECT_THROW(SafeFile::ReplaceFile(target,
                                       [](std::FILE* out) -> bool {
                                           std::fputs("half", out);
                                           throw std::runtime_error("writer failed");
                                       }),
                 std::runtime_error);
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(SafeFileTest, NewFileIsNeverWrittenOverAnExistingOne) {
    const fs::path target = dir / "kt.ini";
    for (int step = SafeFile::kCreate; step <= SafeFile::kRename; ++step) {
        SafeFile::TEST_FailAt(step);
        EXPECT_FALSE(SafeFile::WriteNewFile(target, BytesOf("first"))) << "step " << step;
        EXPECT_EQ(EntryCount(), 0u) << "step " << step;
    }
    SafeFile::TEST_FailAt(SafeFile::kNoStep);
    ASSERT_TRUE(SafeFile::WriteNewFile(target, BytesOf("first")));
    EXPECT_FALSE(SafeFile::WriteNewFile(target, BytesOf("second")));
    EXPECT_EQ(ReadFile(target), "first");
    EXPECT_EQ(EntryCount(), 1u);
    // The new file gets the mode of any new file: 0666 less the umask.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

// The temporary name carries the target's name, cut short so that a target
// whose name is as long as the file system allows can still be saved.
TEST_F(SafeFileTest, TargetWithTheLongestNameSaves) {
    const fs::path target = dir / std::string(255, 'n');
    ASSERT_TRUE(SafeFile::WriteFile(target, BytesOf("content")));
    EXPECT_EQ(ReadFile(target), "content");
    EXPECT_EQ(EntryCount(), 1u);
}

// A target that is a symbolic link: the file it points to (in another folder)
// gets the new content, and the link stays a link.
TEST_F(SafeFileTest, SavingThroughALinkUpdatesTheLinkedFile) {
    fs::create_directories(dir / "real");
    const fs::path real = dir / "real" / "valuation.val";
    const fs::path link = dir / "link.val";
    WriteFile(real, "old");
    fs::create_symlink(real, link);
    for (const Saver& saver : kReplacingSavers) {
        SCOPED_TRACE(saver.name);
        ASSERT_TRUE(saver.save(link.string(), std::string("new ") + saver.name));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(ReadFile(real), std::string("new ") + saver.name);
    }
}

// A caller that replaces links: the new file takes the link's place, and
// what the link pointed to (a file of another folder, or a name nobody made
// yet) is neither written nor made. A file that must be new is not linked
// in where a link stands, whatever the link points to.
TEST_F(SafeFileTest, ReplacingALinkLeavesWhatItPointedTo) {
    fs::create_directories(dir / "real");
    const fs::path real = dir / "real" / "passwd";
    WriteFile(real, "root:x:0:0\n");
    ASSERT_EQ(::chmod(real.c_str(), 0644), 0);
    const fs::path unmade = dir / "real" / "unmade";
    const fs::path pointsTo[] = {real, unmade};
    for (const fs::path& target : pointsTo) {
        SCOPED_TRACE(target.string());
        const fs::path link = dir / ("link-" + target.filename().string());
        fs::create_symlink(target, link);
        SafeFile::TempFile newOnly;
        ASSERT_TRUE(newOnly.Create(link.string(), SafeFile::Links::kReplace));
        ASSERT_TRUE(newOnly.Finish());
        EXPECT_FALSE(newOnly.LinkNew());
        EXPECT_TRUE(fs::is_symlink(link));

        SafeFile::TempFile file;
        ASSERT_TRUE(file.Create(link.string(), SafeFile::Links::kReplace));
        ASSERT_GE(std::fputs("new", file.stream()), 0);
        ASSERT_TRUE(file.Finish() && file.Replace());
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(ReadFile(link), "new");
    }
    EXPECT_EQ(ReadFile(real), "root:x:0:0\n");
    struct stat st;
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(fs::exists(unmade));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);
}

// A target its user may not write, in a folder everyone may write: every
// save refuses it, as a direct write would, and leaves the file, its owner and
// its mode as they were (renaming over it would take it over). As the
// superuser the file belongs to another user; an ordinary user, who cannot
// give a file away, keeps its own read-only file, which it may not write
// either. A file writable by whoever saves still saves.
TEST_F(SafeFileTest, TargetItsUserMayNotWriteIsRefused) {
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const bool root = ::geteuid() == 0;
    const uid_t other = 65534;  // nobody
    struct Case {
        const char* what;
        mode_t mode;
        bool saves;
    } cases[] = {
        {"read-only to all", 0444, false},
        {"writable by its owner only", 0644, !root},  // the owner is another user as root
        {"writable by all", 0666, true},
    };
    for (const Case& c : cases) {
        for (const Saver& saver : kReplacingSavers) {
            SCOPED_TRACE(std::string(c.what) + ", " + saver.name);
            const fs::path target = dir / "shared.val";
            fs::remove(target);
            WriteFile(target, "theirs");
            if (root) {
                ASSERT_EQ(::chown(target.c_str(), other, other), 0);
            }
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            struct stat before;
            ASSERT_EQ(::stat(target.c_str(), &before), 0);
            EXPECT_EQ(saver.save(target.string(), "mine"), c.saves);
            EXPECT_EQ(ReadFile(target), c.saves ? "mine" : "theirs");
            struct stat after;
            ASSERT_EQ(::stat(target.c_str(), &after), 0);
            if (!c.saves) {
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_uid, before.st_uid);
            }
            EXPECT_EQ(after.st_mode & 07777, c.mode);
            EXPECT_EQ(EntryCount(), 1u);
        }
    }
}

}  // namespace
