// The SQL highlighting rules, character by character: each line is drawn as a
// string of colour letters (K keyword, F function, S string, C comment,
// N number, '.' uncoloured).
#include "core/query/sql_keywords.hpp"
#include "core/util/errors.hpp"
#include "desktop/highlighting/highlight_engine.hpp"
#include "desktop/highlighting/sql_highlighting.hpp"
#include "tests/desktop/support/qt_printers.hpp"

#include <gtest/gtest.h>

#include <QStringList>

namespace dorvane::desktop::highlighting {
namespace {

// A negative colour means no rule coloured the character. Otherwise the first letter of the
// colour's name stands for it.
QChar Letter(const HighlightingDefinition& def, int color) {
    if (color < 0) {
        return u'.';
    }
    const QString& name = def.Colors[static_cast<std::size_t>(color)].Name;
    return name == QStringLiteral("Function") ? u'F' : name.at(0);
}

// Highlights text line by line, carrying the span stack, and draws it.
QStringList Draw(const QString& text) {
    HighlightEngine engine(SqlHighlighting::For(ThemeVariant::Light));
    QStringList out;
    // Stack 0 means nothing is open. Each line's StackOut becomes the next line's stack, so a
    // comment or string left open carries over.
    int stack = 0;
    for (const QString& line : text.split(u'\n')) {
        const LineHighlight h = engine.HighlightLine(line, stack);
        // The line starts as all '.', and each run overwrites its characters. Start and Length
        // count UTF-16 units, the same units QString indexes by.
        QString drawn(line.size(), u'.');
        for (const ColorRun& run : h.Runs) {
            for (int i = run.Start; i < run.Start + run.Length; ++i) {
                drawn[i] = Letter(engine.Definition(), run.Color);
            }
        }
        out.append(drawn);
        stack = h.StackOut;
    }
    return out;
}

struct Case {
    const char* name;
    QString text;
    QStringList expected;
};

// Lets gtest print a case by its name in failure output.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class HighlightTable : public testing::TestWithParam<Case> {};

// Worked example: "select -- from x" draws six K, one '.', then nine C for "-- from x". The next
// line's "from" is K again because a line comment leaves nothing open.
TEST_P(HighlightTable, ColoursEveryCharacter) {
    const Case& c = GetParam();
    EXPECT_EQ(Draw(c.text), c.expected) << c.name;
}

// Names are generated as case0, case1 and so on because the descriptive names contain spaces,
// which gtest does not accept in test names. In the UTF-16 case, "é表𝔸" takes four units because 𝔸
// needs two, so five dots precede "select".
INSTANTIATE_TEST_SUITE_P(
    Sql, HighlightTable,
    testing::Values(
        Case{"line comment ends with its line", "select -- from x\nfrom", {"KKKKKK.CCCCCCCCC", "KKKK"}},
        Case{"line comment hides a quote from the next line", "-- it's\nx", {"CCCCCCC", "."}},
        Case{"block comment across lines", "a /* select\n1 */ 2", {"..CCCCCCCCC", "CCCC.N"}},
        Case{"block comment on one line", "/* x */select", {"CCCCCCCKKKKKK"}},
        Case{"string across lines with a doubled quote", "'it''s\nok' 1", {"SSSSSS", "SSS.N"}},
        Case{"doubled quote at the end keeps the string open", "'a''\nb'", {"SSSS", "SS"}},
        Case{"empty string then a keyword", "'' from", {"SS.KKKK"}},
        Case{"two strings", "x = 'a' || 'b'", {"....SSS....SSS"}},
        Case{"keywords stay plain inside strings and comments", "'select' /*from*/", {"SSSSSSSS.CCCCCCCC"}},
        Case{"N string unterminated ends at the line end", "N'abc\nselect", {"SSSSS", "KKKKKK"}},
        Case{"n string in lower case", "n'x' 1", {"SSSS.N"}},
        Case{"any letter case, whole words only", "select SELECT Select selected t_select",
             {"KKKKKK.KKKKKK.KKKKKK.................."}},
        Case{"keywords with underscores", "AUTO_INCREMENT current_date",
             {"KKKKKKKKKKKKKK.KKKKKKKKKKKK"}},
        Case{"COUNT is a keyword, AVG a function", "COUNT(x) avg(y)", {"KKKKK....FFF..."}},
        Case{"numbers", "0x1F 42 3.14 1e-3 t1 x2y", {"NNNN.NN.NNNN.NNNN......."}},
        Case{"text beyond the BMP and CJK counts in UTF-16 units", QStringLiteral("é表𝔸 select"),
             {".....KKKKKK"}},
        Case{"empty line keeps an open comment", "/*\n\n*/ 1", {"CC", "", "CC.N"}}),
    [](const testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

// Every listed keyword must be coloured whole, in both upper and lower case.
TEST(HighlightEngine, EveryKeywordAndFunctionWord) {
    for (const auto word : core::query::SqlKeywords::All) {
        const QString w = QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size()));
        EXPECT_EQ(Draw(w), QStringList{QString(w.size(), u'K')}) << word;
        EXPECT_EQ(Draw(w.toLower()), QStringList{QString(w.size(), u'K')}) << word;
    }
    const QStringList functions = QStringLiteral(
        "COUNT SUM AVG MIN MAX COALESCE CAST CONVERT SUBSTRING LENGTH LEN UPPER LOWER TRIM NOW GETDATE "
        "IFNULL ISNULL NULLIF ROUND ABS CONCAT REPLACE").split(u' ');
    // Guards the list above against a lost word, since the split gives one entry per
    // space-separated name.
    ASSERT_EQ(functions.size(), 23);
    const QStringList also_keywords = {"COUNT", "SUM", "MIN", "MAX", "CAST"};
    for (const QString& f : functions) {
        // Where a word is both a keyword and a function, the keyword colour wins.
        const QChar expected = also_keywords.contains(f) ? u'K' : u'F';
        EXPECT_EQ(Draw(f), QStringList{QString(f.size(), expected)}) << f.toStdString();
    }
    // A word that only starts like a keyword.
    EXPECT_EQ(Draw("selects lengthy"), QStringList{"..............."});
}

TEST(HighlightEngine, StackNumbersFollowOpenSpans) {
    HighlightEngine engine(SqlHighlighting::For(std::nullopt));
    const int in_comment = engine.HighlightLine(u"/* a", 0).StackOut;
    const int in_string = engine.HighlightLine(u"'a", 0).StackOut;
    EXPECT_NE(in_comment, 0);
    EXPECT_NE(in_string, 0);
    EXPECT_NE(in_comment, in_string);
    // The same stack gets the same number again.
    EXPECT_EQ(engine.HighlightLine(u"x /* y", 0).StackOut, in_comment);
    // A line with no closing mark keeps the stack it was given.
    EXPECT_EQ(engine.HighlightLine(u"still", in_comment).StackOut, in_comment);
    EXPECT_EQ(engine.HighlightLine(u"*/", in_comment).StackOut, 0);
    // Closed spans and single-line ones leave nothing open.
    EXPECT_EQ(engine.HighlightLine(u"-- x", 0).StackOut, 0);
    // An open N string ends at its line, as in the table above, so nothing carries over.
    EXPECT_EQ(engine.HighlightLine(u"N'x", 0).StackOut, 0);
    // An unknown number reads as "nothing open".
    const LineHighlight unknown = engine.HighlightLine(u"select", 999);
    ASSERT_EQ(unknown.Runs.size(), 1u);
    EXPECT_EQ(unknown.StackOut, 0);
}

TEST(SqlHighlighting, SchemesAreBuiltOncePerVariant) {
    const auto light = SqlHighlighting::For(ThemeVariant::Light);
    const auto dark = SqlHighlighting::For(ThemeVariant::Dark);
    // Each call returns the same pointer, so schemes are shared rather than rebuilt. Default and
    // nullopt both map to the Light scheme.
    EXPECT_EQ(SqlHighlighting::For(ThemeVariant::Light), light);
    EXPECT_EQ(SqlHighlighting::For(ThemeVariant::Default), light);
    EXPECT_EQ(SqlHighlighting::For(std::nullopt), light);
    EXPECT_EQ(SqlHighlighting::For(ThemeVariant::Dark), dark);
    EXPECT_NE(light, dark);

    struct Expect {
        const char* name;
        std::uint32_t light, dark;
        bool bold;
    };
    // Bold is checked only on the light scheme.
    for (const Expect& e : {Expect{"Keyword", 0x0000FF, 0x569CD6, true}, Expect{"String", 0xA31515, 0xCE9178, false},
                            Expect{"Comment", 0x008000, 0x6A9955, false}, Expect{"Number", 0x098658, 0xB5CEA8, false},
                            Expect{"Function", 0x795E26, 0xC586C0, false}}) {
        const int li = light->ColorIndex(e.name);
        const int di = dark->ColorIndex(e.name);
        ASSERT_GE(li, 0) << e.name;
        ASSERT_GE(di, 0) << e.name;
        EXPECT_EQ(light->Colors[static_cast<std::size_t>(li)].Foreground, e.light) << e.name;
        EXPECT_EQ(dark->Colors[static_cast<std::size_t>(di)].Foreground, e.dark) << e.name;
        EXPECT_EQ(light->Colors[static_cast<std::size_t>(li)].Bold, e.bold) << e.name;
    }
    EXPECT_EQ(light->Name, "DorSQL");
    // The template lists the keywords in the keyword list's own order.
    const QString tpl = SqlHighlighting::Template();
    qsizetype at = 0;
    for (const auto word : core::query::SqlKeywords::All) {
        const QString element = "<Word>" + QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size())) + "</Word>";
        // Each search starts from the previous hit, so every word must appear after the one before
        // it.
        const qsizetype found = tpl.indexOf(element, at);
        ASSERT_GE(found, 0) << word;
        at = found;
    }
    // Lines in the template end with \r\n.
    EXPECT_TRUE(tpl.contains("\r\n"));
}

TEST(HighlightingDefinition, RefusesBrokenDocuments) {
    const QByteArray head = "<SyntaxDefinition name=\"x\" xmlns=\"http://icsharpcode.net/sharpdevelop/syntaxdefinition/2008\">";
    struct Bad {
        const char* name;
        QByteArray xml;
        const char* message_part;
    };
    // Each document must be refused with an InvalidDataError whose message contains message_part.
    const Bad cases[] = {
        {"document type", "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]>" + head + "</SyntaxDefinition>",
         "document type"},
        {"unknown colour", head + "<RuleSet><Rule color=\"Nope\">a</Rule></RuleSet></SyntaxDefinition>", "Nope"},
        {"bad expression", head + "<RuleSet><Rule>(a</Rule></RuleSet></SyntaxDefinition>", "invalid"},
        {"unknown element", head + "<Import ruleSet=\"x\"/></SyntaxDefinition>", "Import"},
        {"other namespace", "<SyntaxDefinition/>", "namespace"},
        {"bad colour value", head + "<Color name=\"a\" foreground=\"Green\"/></SyntaxDefinition>", "Green"},
        {"not XML", head + "<RuleSet>", "not valid XML"},
    };
    for (const Bad& c : cases) {
        // An exception of any other type escapes the loop and fails the test as well.
        try {
            (void)HighlightingDefinition::ReadXshd(c.xml);
            // Reached only when reading succeeds.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const core::util::InvalidDataError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

} // namespace
} // namespace dorvane::desktop::highlighting
