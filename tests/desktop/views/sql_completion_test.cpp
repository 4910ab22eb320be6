// The completion list's words: which, in which order, and when none opens.
#include "desktop/views/sql_completion.hpp"
#include "tests/desktop/support/qt_printers.hpp"

#include <gtest/gtest.h>

namespace dorvane::desktop::views {
namespace {

TEST(SqlCompletion, CandidatesFollowPrefixOrderAndLimits) {
    const QStringList words = {"SET", "session_log", "SELECT", "Seats", "select_me", "FROM", "表名称", "Order Details"};
    struct Case {
        const char* what;
        QString prefix;
        bool forced;
        QStringList expected;
    };
    const Case cases[] = {
        {"one typed letter opens nothing", "s", false, {}},
        {"two letters: starts-with, ignoring case, sorted the same way",
         "se", false, {"Seats", "SELECT", "select_me", "session_log", "SET"}},
        {"forced with one letter", "f", true, {"FROM"}},
        {"the list narrows with the word", "SELE", false, {"SELECT", "select_me"}},
        {"sole candidate equal to the prefix opens nothing", "from", false, {}},
        {"sole longer candidate opens", "fro", false, {"FROM"}},
        {"no candidate", "zz", false, {}},
        {"CJK prefix", "表名", false, {"表名称"}},
        {"a word with a blank completes whole", "ord", false, {"Order Details"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SqlCompletion::Candidates(c.prefix, words, c.forced), c.expected) << c.what;
    }
}

TEST(SqlCompletion, ForcedEmptyPrefixTakesTheFirst300WordsInOrder) {
    QStringList words;
    for (int i = 399; i >= 0; --i) {
        words.append(QStringLiteral("w%1").arg(i, 3, 10, QLatin1Char('0')));
    }
    const QStringList got = SqlCompletion::Candidates(QString(), words, true);
    ASSERT_EQ(got.size(), SqlCompletion::kMaxWords);
    EXPECT_EQ(got.front(), "w000");
    EXPECT_EQ(got.back(), "w299");
    EXPECT_TRUE(SqlCompletion::Candidates(QString(), words, false).isEmpty());
    // Words equal but for case keep the order they came in.
    EXPECT_EQ(SqlCompletion::Candidates("ab", {"aBc", "ABC", "abc"}, false), QStringList({"aBc", "ABC", "abc"}));
}

TEST(SqlCompletion, PrefixIsTheWordBeforeTheCaret) {
    struct Case {
        QString text;
        qsizetype caret;
        qsizetype start;
    };
    const Case cases[] = {
        {"select t.col_1", 14, 9},  {"select t.col_1", 12, 9}, {"a+b", 3, 2}, {"x ", 2, 2},
        {"t1", 2, 0},               {"", 0, 0},                {QStringLiteral("x 表名"), 4, 2},
        {QStringLiteral("𝔸b"), 3, 0}, {"abc", 99, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SqlCompletion::PrefixStart(c.text, c.caret), c.start) << c.text.toStdString() << " @" << c.caret;
    }
    EXPECT_TRUE(SqlCompletion::OpensList(U'a'));
    EXPECT_TRUE(SqlCompletion::OpensList(U'_'));
    EXPECT_TRUE(SqlCompletion::OpensList(U'表'));
    EXPECT_TRUE(SqlCompletion::OpensList(U'\U0001D538'));
    EXPECT_FALSE(SqlCompletion::OpensList(U'1'));
    EXPECT_FALSE(SqlCompletion::OpensList(U' '));
}

} // namespace
} // namespace dorvane::desktop::views
