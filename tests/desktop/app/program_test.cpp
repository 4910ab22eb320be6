/*
 * Drives the command-line entry point in process, with string streams standing in for standard
 * output and error, and checks exit codes and exactly what reaches each stream. The version text
 * and line counting come from Automation and are also tested directly. The cases show three
 * behaviours: --create-db takes precedence over --version, create failures go to standard output
 * with code 1, and argument errors give code 64 before any file is touched.
 */
#include "desktop/app/automation.hpp"
#include "desktop/app/program.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>

using dorvane::desktop::Automation;
using dorvane::desktop::Program;

namespace {
struct Run {
    int code;
    std::string out;
    std::string err;
};
// Both streams come back as strings alongside the code, so each test compares whole outputs.
Run Main(std::vector<std::string> args) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = Program::Main(args, out, err);
    return {code, out.str(), err.str()};
}
} // namespace

TEST(ProgramTest, VersionLineHasProductVersionRuntimeAndFlavour) {
    const std::string v = Automation::VersionText();
    // Expected form: a fixed version, an optional "+" with a lowercase hex suffix, then the
    // platform and a lowercase flavour word in parentheses.
    EXPECT_TRUE(std::regex_match(v, std::regex(R"(Dorvane 2\.0\.0(\+[0-9a-f]+)? \(linux-x64, [a-z]+\))"))) << v;
    const auto r = Main({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, v + "\n");
    EXPECT_EQ(r.err, "");
}

TEST(ProgramTest, CreateDbComesBeforeVersionAndReportsOnStandardOutput) {
    dorvane::tests::TempDir dir;
    const auto path = dir / "n2.db";
    auto r = Main({"--version", "--create-db", path.string()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "created Sqlite: " + path.string() + "\n");
    EXPECT_TRUE(std::filesystem::exists(path));

    // The same path fails the second time because the file now exists.
    r = Main({"--create-db", path.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "create-db FAILED: File already exists: " + path.string() + "\n");
    EXPECT_EQ(r.err, "");

    r = Main({"--create-db", (dir / "a.txt").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "create-db FAILED: Cannot create a database with extension .txt on this platform.\n");
}

TEST(ProgramTest, CommandLineErrorsExitWith64BeforeAnyWork) {
    dorvane::tests::TempDir dir;
    const auto path = dir / "never.db";
    // The trailing --db has no value, so parsing fails and the earlier --create-db never runs.
    auto r = Main({"--create-db", path.string(), "--db"});
    EXPECT_EQ(r.code, 64);
    EXPECT_EQ(r.err, "missing value for --db\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(path));

    r = Main({"--create-db", ""});
    EXPECT_EQ(r.code, 64);
    EXPECT_EQ(r.err, "invalid path for --create-db\n");
}

TEST(ProgramTest, LineCountingFollowsReadAllLines) {
    const struct {
        const char* text;
        std::size_t lines;
    } cases[] = {
        {"", 0},          {"a", 1},           {"a\r\n", 1},          {"a\r\nb\r\n", 2}, {"a\nb", 2},
        {"a\rb\r", 2},    {"\r\n\r\n", 2},    {"\xEF\xBB\xBF" "a\r\n", 1}, {"a\n\rb", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Automation::CountLines(c.text), c.lines) << c.text;
    }
}
