/*
 * Pins CliOptions::Parse. Options that take a value use the next argument verbatim; path values
 * are made absolute against the current folder and normalized. Bad input throws ArgumentError with
 * a fixed message. Of the remaining arguments, the first that names an existing file becomes
 * OpenPath. A fixture makes a fresh temporary folder the current directory for each test.
 */
#include "core/util/errors.hpp"
#include "desktop/app/cli_options.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

using dorvane::desktop::CliOptions;
namespace util = dorvane::core::util;
namespace fs = std::filesystem;

namespace {
CliOptions Parse(std::vector<std::string> args) { return CliOptions::Parse(args); }

// Returns the ArgumentError message, or "(no error)" when parsing succeeds; any other exception
// escapes and fails the test.
std::string ErrorOf(std::vector<std::string> args) {
    try {
        Parse(std::move(args));
    } catch (const util::ArgumentError& e) {
        return e.what();
    }
    return "(no error)";
}

// Runs the test body inside a temp folder as the current directory.
class CliOptionsTest : public ::testing::Test {
protected:
    // Relative paths in the arguments resolve inside the temporary folder.
    void SetUp() override {
        old_ = fs::current_path();
        fs::current_path(dir_.Path());
    }
    // The old folder is restored before dir_ is destroyed, so the temporary folder is not the
    // current directory when it is removed.
    void TearDown() override { fs::current_path(old_); }
    dorvane::tests::TempDir dir_;
    fs::path old_;
};
} // namespace

TEST_F(CliOptionsTest, EveryValueOptionWithoutItsValueIsAnError) {
    // A value option at the end is an error whether it comes first or after a flag.
    for (const char* word : {"--db", "--sql", "--sql-file", "--export-to", "--screenshot", "--create-db"}) {
        EXPECT_EQ(ErrorOf({word}), std::string("missing value for ") + word);
        EXPECT_EQ(ErrorOf({"--version", word}), std::string("missing value for ") + word);
    }
    EXPECT_EQ(ErrorOf({"--self-test", "--db"}), "missing value for --db");
    // An empty value is rejected for every path option, while an empty --sql is accepted.
    for (const char* word : {"--db", "--export-to", "--screenshot", "--create-db"}) {
        EXPECT_EQ(ErrorOf({word, ""}), std::string("invalid path for ") + word);
    }
    EXPECT_EQ(ErrorOf({"--sql", ""}), "(no error)"); // SQL text is not a path
    // Only the prefix is fixed; the reason the file could not be read follows it.
    EXPECT_NE(ErrorOf({"--sql-file", "missing.sql"}).find("cannot read --sql-file missing.sql: "),
              std::string::npos);
}

TEST_F(CliOptionsTest, EveryOptionWithItsValue) {
    // The file starts with a UTF-8 byte-order mark, which must not reach the SQL.
    dorvane::tests::WriteFile(dir_ / "q.sql", "\xEF\xBB\xBFselect 1");
    // "sub/../o.csv" normalizes to cwd/o.csv even though "sub" does not exist, and "./n.db" to
    // cwd/n.db.
    const auto o = Parse({"--db", "a.db", "--sql", "select 2", "--export-to", "sub/../o.csv", "--screenshot",
                          "s.png", "--create-db", "./n.db", "--version", "--self-test", "--exit", "--about"});
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(o.Db, cwd / "a.db");
    EXPECT_EQ(o.Sql, "select 2");
    EXPECT_EQ(o.ExportTo, cwd / "o.csv");
    EXPECT_EQ(o.Screenshot, cwd / "s.png");
    EXPECT_EQ(o.CreateDb, cwd / "n.db");
    EXPECT_TRUE(o.Version && o.SelfTest && o.Exit && o.About);
    EXPECT_TRUE(o.HasAutomation());
    // Every argument was an option or a consumed value, so none is left to open.
    EXPECT_FALSE(o.OpenPath);

    // The last of --sql / --sql-file wins; the file's byte-order mark is dropped.
    EXPECT_EQ(Parse({"--sql", "a", "--sql-file", "q.sql"}).Sql, "select 1");
    EXPECT_EQ(Parse({"--sql-file", "q.sql", "--sql", "b"}).Sql, "b");
    // A repeated option keeps its last value.
    EXPECT_EQ(Parse({"--db", "x.db", "--db", "y.db"}).Db, cwd / "y.db");
}

TEST_F(CliOptionsTest, AValueIsNeverReadAsAnOption) {
    // "--exit" is taken as the SQL text, so the flag stays unset.
    const auto o = Parse({"--sql", "--exit"});
    EXPECT_EQ(o.Sql, "--exit");
    EXPECT_FALSE(o.Exit);
    EXPECT_EQ(Parse({"--db", "--version"}).Db, fs::current_path() / "--version");
    EXPECT_FALSE(Parse({"--db", "--version"}).Version);
}

TEST_F(CliOptionsTest, FirstExistingFileBecomesTheOpenPath) {
    dorvane::tests::WriteFile(dir_ / "f.db", "");
    dorvane::tests::WriteFile(dir_ / "g.db", "");
    dorvane::tests::WriteFile(dir_ / "-x.db", "");
    fs::create_directory(dir_ / "folder.db");
    const fs::path cwd = fs::current_path();
    struct Case {
        std::vector<std::string> args;
        std::optional<fs::path> open;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"f.db"}, cwd / "f.db"},
        {{"f.db", "g.db"}, cwd / "f.db"},
        {{"missing.db", "g.db"}, cwd / "g.db"},
        {{"folder.db", "g.db"}, cwd / "g.db"},       // a folder is never taken
        {{"--DB", "f.db"}, cwd / "f.db"},            // wrong case: not an option
        {{"-x.db"}, std::nullopt},                   // begins with "-"
        {{"--unknown", "--verbose", "g.db"}, cwd / "g.db"},
        {{"--db", "f.db", "g.db"}, cwd / "g.db"},    // a consumed value is not a candidate
        {{"sub/../f.db"}, cwd / "f.db"},
    };
    for (const auto& c : cases) {
        const auto o = Parse(c.args);
        EXPECT_EQ(o.OpenPath, c.open) << (c.args.empty() ? "(none)" : c.args[0]);
        // A bare file argument or an unknown option never counts as automation.
        EXPECT_FALSE(o.HasAutomation());
    }
}
