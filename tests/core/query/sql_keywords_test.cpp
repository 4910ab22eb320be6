/*
 * Checks the fixed keyword table and its lookup. The list must hold 118 distinct words running
 * from ADD to WITH, each made only of A to Z and underscores and no longer than MaxLength.
 * Set.Find must return the table's own upper-case spelling for a match that ignores ASCII case, or
 * an empty view otherwise.
 */
#include "core/query/sql_keywords.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

using dorvane::core::query::SqlKeywords;

TEST(SqlKeywordsTest, ListIsUpperCaseAndUnique) {
    EXPECT_EQ(SqlKeywords::All.size(), 118u);
    EXPECT_EQ(SqlKeywords::All.front(), "ADD");
    EXPECT_EQ(SqlKeywords::All.back(), "WITH");
    // Building a set drops duplicates, so equal sizes prove every word appears once.
    const std::set<std::string_view> unique(SqlKeywords::All.begin(), SqlKeywords::All.end());
    EXPECT_EQ(unique.size(), SqlKeywords::All.size());
    for (const std::string_view word : SqlKeywords::All) {
        EXPECT_TRUE(std::all_of(word.begin(), word.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || c == '_';
        })) << word;
        EXPECT_LE(word.size(), SqlKeywords::MaxLength) << word;
    }
}

TEST(SqlKeywordsTest, SetMatchesIgnoringCaseOnly) {
    const struct {
        std::string word;
        std::string_view found;
    } cases[] = {
        {"select", "SELECT"},
        {"SeLeCt", "SELECT"},
        {"auto_increment", "AUTO_INCREMENT"},
        {"current_timestamp", "CURRENT_TIMESTAMP"},
        {"ADD", "ADD"},
        {"with", "WITH"},
        {"", ""},
        {"selects", ""},
        {"SELECT ", ""},
        {"GO", ""},
        {"current_timestampx", ""}, // longer than any keyword
        {"sel\xFF"
         "ct",
         ""},                  // an invalid byte never matches a letter
        {"s\xC3\xA9lect", ""}, // é is not e
    };
    // Contains is checked against Find for each row, so the two must agree: an empty found means
    // no match.
    for (const auto& c : cases) {
        EXPECT_EQ(SqlKeywords::Set.Find(c.word), c.found) << c.word;
        EXPECT_EQ(SqlKeywords::Set.Contains(c.word), !c.found.empty()) << c.word;
    }
}
