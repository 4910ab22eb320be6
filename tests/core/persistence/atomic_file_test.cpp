#include "core/persistence/atomic_file.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"
#include "tests/support/test_support.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace util = dorvane::core::util;
using dorvane::core::persistence::AtomicFile;
using dorvane::tests::ReadFile;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;

namespace {

mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 07777;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs with the current directory moved into a folder, then moves back.
class InFolder {
public:
    explicit InFolder(const fs::path& p) : saved_(fs::current_path()) { fs::current_path(p); }
    ~InFolder() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

} // namespace

TEST(AtomicFileTest, CreatesTheFolderChainAndLeavesOnlyTheTarget) {
    TempDir dir;
    const fs::path target = dir / "a" / "b" / "c" / "settings.json";
    AtomicFile::WriteAllText(target, "{\r\n  \"MaxRows\": 5\r\n}");
    EXPECT_EQ(ReadFile(target), "{\r\n  \"MaxRows\": 5\r\n}");
    EXPECT_EQ(Names(target.parent_path()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(ModeOf(dir / "a"), 0700u);
    EXPECT_EQ(ModeOf(dir / "a" / "b" / "c"), 0700u);

    // Relative paths resolve against the current folder, with and without a folder part.
    const InFolder in(dir.Path());
    AtomicFile::WriteAllText("plain.json", "1");
    AtomicFile::WriteAllText("rel/sub/x.json", "2");
    EXPECT_EQ(ReadFile(dir / "plain.json"), "1");
    EXPECT_EQ(ReadFile(dir / "rel" / "sub" / "x.json"), "2");
    EXPECT_FALSE(fs::exists(dir / "plain.json.tmp"));
    EXPECT_FALSE(fs::exists(dir / "rel" / "sub" / "x.json.tmp"));
}

TEST(AtomicFileTest, ReplacesWithoutBackupAndOverwritesAStaleTemporaryFile) {
    TempDir dir;
    const fs::path target = dir / "connections.json";
    const fs::path tmp = dir / "connections.json.tmp";
    // A longer stale temporary file, with and without an existing target: none of
    // its bytes may survive behind the shorter new text.
    for (const bool with_target : {false, true}) {
        fs::remove(target);
        if (with_target) {
            WriteFile(target, "old content that is fairly long");
        }
        WriteFile(tmp, std::string(4096, 'S'));
        AtomicFile::WriteAllText(target, "new");
        EXPECT_EQ(ReadFile(target), "new") << with_target;
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"connections.json"}) << with_target;
    }
    AtomicFile::WriteAllText(target, "");
    EXPECT_EQ(ReadFile(target), "");
    EXPECT_TRUE(fs::is_regular_file(target));
}

TEST(AtomicFileTest, WritesUtf8WithoutByteOrderMarkAndReplacesInvalidBytes) {
    TempDir dir;
    const fs::path target = dir / "t.json";
    struct Case {
        std::string contents;
        std::string bytes;
    };
    const Case cases[] = {
        {"{}", "{}"},
        {"中文 😀", "中文 😀"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"}, // truncated sequence at the end
    };
    for (const auto& c : cases) {
        AtomicFile::WriteAllText(target, c.contents);
        EXPECT_EQ(ReadFile(target), c.bytes);
    }
    // An encoded surrogate half (what an unpaired UTF-16 surrogate becomes) is not
    // written through as is.
    AtomicFile::WriteAllText(target, "x\xED\xA0\x80y");
    const std::string written = ReadFile(target);
    EXPECT_TRUE(util::IsValidUtf8(written));
    EXPECT_TRUE(written.starts_with("x\xEF\xBF\xBD") && written.ends_with("\xEF\xBF\xBDy")) << written;
}

TEST(AtomicFileTest, KeepsTheTargetsModeUnlessForced) {
    TempDir dir;
    struct Case {
        const char* name;
        std::optional<mode_t> existing;
        std::optional<mode_t> forced;
        mode_t expected;
    };
    const Case cases[] = {
        {"new", std::nullopt, std::nullopt, 0600},
        {"kept 0640", 0640, std::nullopt, 0640},
        {"kept 0644", 0644, std::nullopt, 0644},
        {"forced over 0644", 0644, 0600, 0600},
        {"forced on a new file", std::nullopt, 0600, 0600},
    };
    // A wide-open umask must not leak into a new file either.
    const mode_t saved_umask = ::umask(0);
    for (const auto& c : cases) {
        const fs::path target = dir / c.name;
        if (c.existing) {
            WriteFile(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
        }
        AtomicFile::WriteAllText(target, "new", c.forced);
        EXPECT_EQ(ModeOf(target), c.expected) << c.name;
        EXPECT_EQ(ReadFile(target), "new") << c.name;
    }
    ::umask(saved_umask);
}

TEST(AtomicFileTest, FailuresRaiseAndKeepTheOldState) {
    TempDir dir;
    // A folder at the target: refused; the folder and what it holds stay.
    const fs::path folder_target = dir / "settings.json";
    WriteFile(folder_target / "inside.txt", "keep me");
    EXPECT_THROW(AtomicFile::WriteAllText(folder_target, "{}"), util::IoError);
    EXPECT_TRUE(fs::is_directory(folder_target));
    EXPECT_EQ(ReadFile(folder_target / "inside.txt"), "keep me");

    // A regular file inside the folder chain.
    WriteFile(dir / "blocker", "not a folder");
    EXPECT_THROW(AtomicFile::WriteAllText(dir / "blocker" / "sub" / "x.json", "{}"), util::IoError);
    EXPECT_EQ(ReadFile(dir / "blocker"), "not a folder");

    // A symbolic link planted at a temporary name is neither written
    // through nor removed: every write makes a fresh temporary file.
    const fs::path target = dir / "secrets.json";
    WriteFile(target, "old secrets");
    WriteFile(dir / "elsewhere", "untouched");
    fs::create_symlink(dir / "elsewhere", dir / "secrets.json.tmp");
    AtomicFile::WriteAllText(target, "new secrets");
    EXPECT_EQ(ReadFile(target), "new secrets");
    EXPECT_EQ(ReadFile(dir / "elsewhere"), "untouched");
    EXPECT_TRUE(fs::is_symlink(dir / "secrets.json.tmp"));

    EXPECT_THROW(AtomicFile::WriteAllText("", "x"), util::ArgumentError);
}

TEST(AtomicFileTest, AccessDeniedIsItsOwnError) {
    TempDir dir;
    const fs::path folder = dir / "data";
    const fs::path target = folder / "settings.json";
    AtomicFile::WriteAllText(target, "old");
    if (::geteuid() != 0) {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const int code = dorvane::tests::RunInUnprivilegedChild([&] {
        try {
            AtomicFile::WriteAllText(target, "new");
        } catch (const util::AccessDeniedError&) {
            return 0;
        }
        return 1;
    });
    fs::permissions(folder, fs::perms::owner_all);
    if (code == dorvane::tests::kCannotDropRoot) {
        GTEST_SKIP() << "cannot drop root privileges here";
    }
    EXPECT_EQ(code, 0) << "1: nothing raised, 2: another error";
    EXPECT_EQ(ReadFile(target), "old");
}
