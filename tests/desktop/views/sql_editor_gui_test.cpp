// The SQL editor as the user types: its options, the completion list that
// typing and Ctrl+Space open, what choosing replaces, loads that do not echo,
// and the styles the highlighting puts on the text.
#include "desktop/highlighting/sql_highlighting.hpp"
#include "desktop/views/sql_editor.hpp"
#include "desktop/views/sql_lexer.hpp"
#include "tests/desktop/support/gui_support.hpp"
#include "tests/desktop/support/qt_printers.hpp"

#include <QApplication>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace dorvane::desktop::views {
namespace {

using highlighting::SqlHighlighting;
using highlighting::ThemeVariant;

class SqlEditorTest : public testing::Test {
protected:
    void SetUp() override {
        editor_.resize(600, 300);
        editor_.SetHighlighting(SqlHighlighting::For(ThemeVariant::Light));
        tests::ShowAndActivate(&editor_);
        editor_.setFocus();
        QApplication::processEvents();
    }

    void Type(const QString& text) { QTest::keyClicks(&editor_, text); }
    // The style name at a UTF-16 offset of the text.
    QString StyleAt(int offset) {
        const long pos = editor_.text().left(offset).toUtf8().size();
        editor_.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L);
        const int style = static_cast<int>(editor_.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, pos));
        return editor_.Lexer()->description(style);
    }

    SqlEditor editor_;
};

TEST_F(SqlEditorTest, OptionsTabsToSpacesLineNumbersNoWrap) {
    QTest::keyClick(&editor_, Qt::Key_Tab);
    Type("x");
    QTest::keyClick(&editor_, Qt::Key_Tab);
    EXPECT_EQ(editor_.text(), "    x   ");
    EXPECT_FALSE(editor_.indentationsUseTabs());
    EXPECT_EQ(editor_.indentationWidth(), 4);
    EXPECT_EQ(editor_.wrapMode(), QsciScintilla::WrapNone);
    EXPECT_TRUE(editor_.marginLineNumbers(0));
    EXPECT_GT(editor_.marginWidth(0), 0);
    EXPECT_TRUE(editor_.SendScintilla(QsciScintillaBase::SCI_GETCARETLINEVISIBLE) != 0);
}

TEST_F(SqlEditorTest, TypingOpensTheListFromTwoLettersAndChoosingTakesTheWordsCase) {
    editor_.SetCompletionSource([] { return QStringList{"SET", "SELECT", "select_me", "FROM", "Order Details"}; });
    Type("s");
    EXPECT_FALSE(editor_.IsCompletionOpen());
    Type("e");
    ASSERT_TRUE(editor_.IsCompletionOpen());
    EXPECT_EQ(editor_.LastCompletion(), QStringList({"SELECT", "select_me", "SET"}));
    EXPECT_EQ(editor_.LastCompletionStart(), 0);
    // The list's range grows with the word; Enter puts the whole word in.
    Type("l");
    EXPECT_TRUE(editor_.IsCompletionOpen());
    QTest::keyClick(&editor_, Qt::Key_Return);
    EXPECT_FALSE(editor_.IsCompletionOpen());
    EXPECT_EQ(editor_.text(), "SELECT");

    // A word with a blank completes whole, after other text.
    Type(" * from x order by ");
    Type("ord");
    ASSERT_TRUE(editor_.IsCompletionOpen());
    EXPECT_EQ(editor_.LastCompletion(), QStringList({"Order Details"}));
    QTest::keyClick(&editor_, Qt::Key_Tab);
    EXPECT_EQ(editor_.text(), "SELECT * from x order by Order Details");
}

TEST_F(SqlEditorTest, CtrlSpaceAfterABlankOffersTheFirst300WordsAndInsertsNothing) {
    QStringList words;
    for (int i = 0; i < 400; ++i) {
        words.append(QStringLiteral("w%1").arg(399 - i, 3, 10, QLatin1Char('0')));
    }
    editor_.SetCompletionSource([words] { return words; });
    Type("select ");
    QTest::keyClick(&editor_, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(editor_.text(), "select ");
    ASSERT_TRUE(editor_.IsCompletionOpen());
    ASSERT_EQ(editor_.LastCompletion().size(), 300);
    EXPECT_EQ(editor_.LastCompletion().front(), "w000");
    EXPECT_EQ(editor_.LastCompletionStart(), 7);
    // While it is open, Ctrl+Space and letters open no second one.
    const QStringList first = editor_.LastCompletion();
    EXPECT_FALSE(editor_.ShowCompletion(true));
    QTest::keyClick(&editor_, Qt::Key_Escape);
    EXPECT_FALSE(editor_.IsCompletionOpen());

    // A whole word that is the only candidate opens nothing, forced or not.
    editor_.SetCompletionSource([] { return QStringList{"users"}; });
    editor_.LoadText("users");
    editor_.SetCaretOffset(5);
    EXPECT_FALSE(editor_.ShowCompletion(true));
    EXPECT_FALSE(editor_.IsCompletionOpen());
    // Without a word source, never.
    editor_.SetCompletionSource(nullptr);
    editor_.LoadText("us");
    editor_.SetCaretOffset(2);
    EXPECT_FALSE(editor_.ShowCompletion(true));
}

TEST_F(SqlEditorTest, CjkPrefixCompletesThroughTheInputMethod) {
    editor_.SetCompletionSource([] { return QStringList{"表名称", "FROM"}; });
    Type("x ");
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("表名"));
    QApplication::sendEvent(&editor_, &commit);
    ASSERT_TRUE(editor_.IsCompletionOpen());
    EXPECT_EQ(editor_.LastCompletion(), QStringList({"表名称"}));
    EXPECT_EQ(editor_.LastCompletionStart(), 2);
    QTest::keyClick(&editor_, Qt::Key_Return);
    EXPECT_EQ(editor_.text(), "x 表名称");
    EXPECT_EQ(editor_.CaretOffset(), 5);
}

TEST_F(SqlEditorTest, LoadsDoNotEchoAndReplacingKeepsTheUndoHistory) {
    QSignalSpy edited(&editor_, &SqlEditor::textEdited);
    editor_.LoadText("select 1");
    EXPECT_EQ(edited.size(), 0);
    EXPECT_FALSE(editor_.isUndoAvailable());
    EXPECT_FALSE(editor_.IsLoading());
    editor_.SetCaretOffset(8);
    Type("0");
    EXPECT_EQ(edited.size(), 1);
    editor_.ReplaceTextKeepingDocument("SELECT 10");
    EXPECT_EQ(edited.size(), 1);
    EXPECT_EQ(editor_.text(), "SELECT 10");
    editor_.undo();
    EXPECT_EQ(editor_.text(), "select 10");
}

TEST_F(SqlEditorTest, StylesFollowTheRulesAcrossLinesAndMultiByteText) {
    editor_.LoadText(QStringLiteral("é表 select 'a\nb' /* x\ny */ count(1) -- c"));
    const QString t = editor_.text();
    EXPECT_EQ(StyleAt(t.indexOf("select")), "Keyword");
    EXPECT_EQ(StyleAt(t.indexOf("select") + 5), "Keyword");
    EXPECT_EQ(StyleAt(t.indexOf("select") + 6), "Default");
    EXPECT_EQ(StyleAt(0), "Default");
    EXPECT_EQ(StyleAt(t.indexOf("b'")), "String");
    EXPECT_EQ(StyleAt(t.indexOf("y */")), "Comment");
    EXPECT_EQ(StyleAt(t.indexOf("count")), "Keyword");
    EXPECT_EQ(StyleAt(t.indexOf("(1)") + 1), "Number");
    EXPECT_EQ(StyleAt(t.indexOf("-- c") + 3), "Comment");

    // Opening a comment on the first line restyles the lines after it: the
    // string is gone, the comment runs to the first "*/".
    editor_.SetCaretOffset(0);
    Type("/*");
    EXPECT_EQ(StyleAt(editor_.text().indexOf("b'")), "Comment");
    EXPECT_EQ(StyleAt(editor_.text().indexOf("y */") + 3), "Comment");
    EXPECT_EQ(StyleAt(editor_.text().indexOf("count")), "Keyword");

    // The dark scheme colours the same styles differently.
    editor_.SetHighlighting(SqlHighlighting::For(ThemeVariant::Dark));
    const int keyword = 1 + editor_.Lexer()->Definition()->ColorIndex("Keyword");
    EXPECT_EQ(editor_.Lexer()->color(keyword), QColor(0x56, 0x9C, 0xD6));
    EXPECT_TRUE(editor_.Lexer()->font(keyword).bold());
}

TEST_F(SqlEditorTest, ScreenshotOfAHighlightedScript) {
    editor_.resize(640, 260);
    editor_.LoadText("-- monthly totals\n"
                     "SELECT o.customer_id, COUNT(*) AS n, AVG(o.total) AS mean\n"
                     "FROM orders o /* only the shipped ones,\n"
                     "   not the drafts */ WHERE o.state = 'shipped'\n"
                     "  AND o.note <> 'it''s\nlong' AND o.total > 3.14 AND o.flags = 0x1F\n"
                     "GROUP BY o.customer_id ORDER BY n DESC;");
    QApplication::processEvents();
    const auto png = tests::GrabToPng(&editor_, "sql_editor_highlighted.png");
    EXPECT_TRUE(std::filesystem::exists(png));
}

} // namespace
} // namespace dorvane::desktop::views
