#include "core/connections/db_kind.hpp"
#include "core/logging/logger.hpp"

#include <gtest/gtest.h>
#include <optional>

namespace logging = dorvane::core::logging;

namespace {

template <typename... Args> std::string Fill(std::string_view message_template, const Args&... args) {
    const std::array<std::string, sizeof...(Args)> texts{logging::ArgumentText(args)...};
    return logging::FormatMessageTemplate(message_template, texts);
}

} // namespace

TEST(MessageTemplateTest, PlaceholdersTakeArgumentsInOrderAndInsertedTextIsNotRescanned) {
    // A second placeholder after the braces of the first argument: a formatter
    // that scanned inserted text would fill "{x}" with "7".
    EXPECT_EQ(Fill("Run {Sql} on {Connection}", "SELECT '{x}' FROM t", 7), "Run SELECT '{x}' FROM t on 7");
    EXPECT_EQ(Fill("{A}{B}", "{B}", "b"), "{B}b");
    EXPECT_EQ(Fill("{A} {A}", "one", "two"), "one two"); // by position, not by name

    struct Case {
        std::string_view tmpl;
        std::string expected;
    };
    const Case cases[] = {
        {"Started; secrets backend {Backend}", "Started; secrets backend X"},
        {"no placeholders", "no placeholders"},
        {"{{literal}} {Name}", "{literal} X"},
        {"{First} and {Second}", "X and {Second}"}, // nothing left for it: kept as written
        {"unclosed {Name", "unclosed {Name"},
        {"lone } brace {N}", "lone } brace X"},
        {"{Count:N0} rows", "X rows"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fill(c.tmpl, "X"), c.expected) << c.tmpl;
    }
    EXPECT_EQ(Fill("only {One}", "a", "surplus"), "only a");
}

TEST(MessageTemplateTest, ArgumentsHaveInvariantTexts) {
    const std::optional<std::string> absent;
    const char* null_text = nullptr;
    EXPECT_EQ(Fill("{a}|{b}|{c}|{d}|{e}", 3, -1234567890123LL, 12.5, 1e21, 0.1),
              "3|-1234567890123|12.5|1e+21|0.1");
    EXPECT_EQ(Fill("{a}|{b}|{c}|{d}", true, false, 'q', std::string_view("sv")), "True|False|q|sv");
    EXPECT_EQ(Fill("{a}|{b}|{c}", absent, std::optional<int>(5), null_text), "(null)|5|(null)");
    EXPECT_EQ(Fill("{a}", std::filesystem::path("/tmp/x y.json")), "/tmp/x y.json");
    EXPECT_EQ(Fill("{a} {b}", dorvane::core::connections::DbKind::PostgreSql, logging::LogLevel::Warning),
              "PostgreSql Warning");
    EXPECT_EQ(Fill("{a}", "中文 😀"), "中文 😀");
}
