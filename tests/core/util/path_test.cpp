/*
 * Pins the path helpers: the extension and file name split at both '/' and '\' on any platform.
 * GetFullPath makes a path absolute and resolves "." and "..", and throws ArgumentError for an
 * empty path.
 */
#include "core/util/errors.hpp"
#include "core/util/path.hpp"

#include <gtest/gtest.h>

namespace util = dorvane::core::util;

TEST(PathTest, ExtensionFollowsTheDotNetRules) {
    struct Case {
        const char* path;
        const char* extension;
    };
    // The extension starts at the last dot after the last separator: a dot only in a folder name
    // gives "" ("dir.d/file"), a trailing dot gives "", a name that is only ".db" counts as the
    // extension, and the case is kept.
    const Case cases[] = {
        {"a.db", ".db"},         {".db", ".db"},           {"file.", ""},
        {"noext", ""},           {"", ""},                 {"dir.d/file", ""},
        {"dir/x.tar.gz", ".gz"}, {"C:\\dir\\a.DB", ".DB"}, {"/abs/path/new.sqlite3", ".sqlite3"},
        {"a..", ""},             {"dir.d\\file", ""},      {"表.xlsx", ".xlsx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::GetExtension(c.path), c.extension) << c.path;
    }
}

TEST(PathTest, FileNameSplitsAtBothSeparators) {
    EXPECT_EQ(util::GetFileName("C:\\dir\\a.db"), "a.db");
    EXPECT_EQ(util::GetFileName("/x/y/b.csv"), "b.csv");
    EXPECT_EQ(util::GetFileName("plain"), "plain");
    // A trailing separator leaves an empty file name.
    EXPECT_EQ(util::GetFileName("dir/"), "");
    // Only the last extension is removed, and a trailing dot goes with it.
    EXPECT_EQ(util::GetFileNameWithoutExtension("/x/data.tar.gz"), "data.tar");
    EXPECT_EQ(util::GetFileNameWithoutExtension("file."), "file");
}

TEST(PathTest, FullPathResolvesDotsAndRejectsEmpty) {
    // ".." removes "b" and "." is dropped, so "/a/b/../c/./d.db" becomes "/a/c/d.db"; a relative
    // name is joined to the current folder.
    EXPECT_EQ(util::GetFullPath("/a/b/../c/./d.db"), std::filesystem::path("/a/c/d.db"));
    EXPECT_EQ(util::GetFullPath("rel.db"), std::filesystem::current_path() / "rel.db");
    EXPECT_THROW(util::GetFullPath(""), util::ArgumentError);
}
