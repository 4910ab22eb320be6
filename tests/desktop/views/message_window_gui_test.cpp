/*
 * Drives MessageWindow in English and Simplified Chinese. Each kind is opened through ShowAsync,
 * answered by key, click or close, and the boolean result is compared with the one expected. Other
 * checks build windows directly to inspect the glyph, the captions, the default and cancel
 * buttons, the width bounds and the plain-text label, and to save screenshots. SetUp shows the
 * owner widget every window is parented to, and TearDown restores English after the Chinese
 * screenshots.
 */
#include "desktop/localization/loc.hpp"
#include "desktop/views/message_window.hpp"
#include "tests/desktop/support/gui_support.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using dorvane::desktop::localization::Loc;
using dorvane::desktop::services::MessageKind;
using dorvane::desktop::views::MessageWindow;
using dorvane::tests::GrabToPng;
using dorvane::tests::ShowAndActivate;
using dorvane::tests::syncWait;
using dorvane::tests::waitUntil;

namespace {

// The ways ShowAndAnswer can answer a window.
enum class Answer { Enter, KeypadEnter, Escape, CloseBox, EnterOnFirstButton, ClickFirst, ClickLast };

// Readable names for failure messages; "?" covers values outside the enum.
const char* Name(Answer a) {
    switch (a) {
    case Answer::Enter:
        return "Enter";
    case Answer::KeypadEnter:
        return "keypad Enter";
    case Answer::Escape:
        return "Escape";
    case Answer::CloseBox:
        return "close box";
    case Answer::EnterOnFirstButton:
        return "Enter with focus on the first button";
    case Answer::ClickFirst:
        return "click first";
    case Answer::ClickLast:
        return "click last";
    }
    return "?";
}

class MessageWindowTest : public testing::Test {
protected:
    void SetUp() override {
        Loc::Initialize(QStringLiteral("en"));
        owner_ = std::make_unique<QWidget>();
        owner_->resize(900, 700);
        ShowAndActivate(owner_.get());
    }
    // One check switches to Chinese, which would otherwise carry into later checks.
    void TearDown() override { Loc::Initialize(QStringLiteral("en")); }

    // Opens the window through ShowAsync, answers it the given way and
    // returns the answer.
    bool ShowAndAnswer(MessageKind kind, Answer how, const QString& text = QStringLiteral("Proceed?")) {
        // Enter and Escape go to whichever widget the window gave focus, so they test the window's
        // own focus setup; EnterOnFirstButton moves focus to the first button first.
        auto task = MessageWindow::ShowAsync(owner_.get(), QStringLiteral("Title"), text, kind);
        MessageWindow* window = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            window = qobject_cast<MessageWindow*>(QApplication::activeModalWidget());
            return window != nullptr;
        }));
        if (window == nullptr) {
            // No modal window appeared; the EXPECT above already records the failure.
            return false;
        }
        ShowAndActivate(window);
        switch (how) {
        case Answer::Enter:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            break;
        case Answer::KeypadEnter:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
            break;
        case Answer::Escape:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            break;
        case Answer::CloseBox:
            window->close();
            break;
        case Answer::EnterOnFirstButton:
            window->buttons().first()->setFocus();
            QTest::keyClick(window->buttons().first(), Qt::Key_Return);
            break;
        case Answer::ClickFirst:
            QTest::mouseClick(window->buttons().first(), Qt::LeftButton);
            break;
        case Answer::ClickLast:
            QTest::mouseClick(window->buttons().last(), Qt::LeftButton);
            break;
        }
        // Waits up to 5000 ms for the window's answer.
        return syncWait(std::move(task), 5000);
    }

    std::unique_ptr<QWidget> owner_;
};

} // namespace

TEST_F(MessageWindowTest, EachKindAnswersEnterEscapeAndTheCloseBoxAsItShould) {
    // 7 lies outside the named kinds and checks how an unknown kind answers.
    const auto odd = static_cast<MessageKind>(7);
    struct Case {
        MessageKind kind;
        Answer how;
        bool expected;
    };
    // Information and Error take both Enter and Escape as true, having only OK; Warning refuses
    // every key, even Enter on Yes, and only a click on the first button says yes; Question takes
    // Enter as yes and Escape as no; every close-box case expects false.
    const Case cases[] = {
        {MessageKind::Information, Answer::Enter, true},
        {MessageKind::Information, Answer::Escape, true},
        {MessageKind::Information, Answer::CloseBox, false},
        {MessageKind::Error, Answer::Enter, true},
        {MessageKind::Error, Answer::Escape, true},
        {MessageKind::Error, Answer::CloseBox, false},
        {MessageKind::Warning, Answer::Enter, false},
        {MessageKind::Warning, Answer::KeypadEnter, false},
        {MessageKind::Warning, Answer::EnterOnFirstButton, false},
        {MessageKind::Warning, Answer::Escape, false},
        {MessageKind::Warning, Answer::CloseBox, false},
        {MessageKind::Warning, Answer::ClickFirst, true},
        {MessageKind::Question, Answer::Enter, true},
        {MessageKind::Question, Answer::Escape, false},
        {MessageKind::Question, Answer::CloseBox, false},
        {MessageKind::Question, Answer::ClickLast, false},
        {MessageKind::Question, Answer::ClickFirst, true},
        {odd, Answer::Escape, true},
        {odd, Answer::CloseBox, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShowAndAnswer(c.kind, c.how), c.expected)
            << "kind " << static_cast<int>(c.kind) << ", " << Name(c.how);
        // After each answer no modal window may remain, or it would leak into the next case.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(MessageWindowTest, GlyphsButtonsAndDefaultsFollowTheKind) {
    struct Case {
        int kind;
        const char* glyph;
        std::vector<QString> captions;
        int default_index;
    };
    // Kinds are ints so -1, outside the enum, can be checked to fall back to the information look;
    // Warning defaults to No (index 1), Question to Yes (index 0).
    const Case cases[] = {
        {0, "ℹ", {"OK"}, 0},         {1, "⛔", {"OK"}, 0}, {2, "⚠", {"Yes", "No"}, 1},
        {3, "❓", {"Yes", "No"}, 0}, {-1, "ℹ", {"OK"}, 0},
    };
    for (const auto& c : cases) {
        MessageWindow window(QStringLiteral("T"), QStringLiteral("text"), static_cast<MessageKind>(c.kind),
                             owner_.get());
        EXPECT_EQ(window.glyphLabel()->text(), QString::fromUtf8(c.glyph)) << c.kind;
        std::vector<QString> captions;
        for (auto* b : window.buttons()) {
            captions.push_back(b->text());
            EXPECT_FALSE(b->autoDefault()) << "an auto-default button would take Enter when focused";
            // Each button is at least 80 pixels wide, even for short captions.
            EXPECT_GE(b->width(), 80);
        }
        EXPECT_EQ(captions, c.captions) << c.kind;
        EXPECT_EQ(window.defaultButton(), window.buttons()[c.default_index]);
        EXPECT_TRUE(window.defaultButton()->isDefault());
        // The cancel button is the last one: OK when it is alone, otherwise No.
        EXPECT_EQ(window.cancelButton(), window.buttons().last());
    }
}

TEST_F(MessageWindowTest, SizedToItsTextBetween360And720) {
    MessageWindow short_one(QStringLiteral("T"), QStringLiteral("Done."), MessageKind::Information,
                            owner_.get());
    // A short text gives the minimum width; equal minimum and maximum sizes make the window fixed.
    EXPECT_EQ(short_one.width(), MessageWindow::kMinWidth);
    EXPECT_EQ(short_one.minimumSize(), short_one.maximumSize()) << "not resizable";

    QString long_text;
    // The sentence is repeated to at least 880 characters so the width reaches its cap.
    while (long_text.size() < 880) {
        long_text += QStringLiteral("The statement failed because a column is missing. ");
    }
    MessageWindow long_one(QStringLiteral("T"), long_text, MessageKind::Error, owner_.get());
    ShowAndActivate(&long_one);
    EXPECT_EQ(long_one.width(), MessageWindow::kMaxWidth);
    auto* label = long_one.messageLabel();
    // The label must be tall enough for its text wrapped at its width, and its right edge stays at
    // least 20 pixels inside the window.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the wrapped text is not cut";
    EXPECT_GT(long_one.height(), short_one.height());
    EXPECT_LE(label->geometry().right(), long_one.width() - 20);

    // Tags and the ampersand must show and select exactly as written, not as rich text.
    const QString markup = QStringLiteral("<b>not bold</b> & <i>x</i>");
    MessageWindow plain(QStringLiteral("T"), markup, MessageKind::Information, owner_.get());
    EXPECT_EQ(plain.messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(plain.messageLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    plain.messageLabel()->setSelection(0, static_cast<int>(markup.size()));
    EXPECT_EQ(plain.messageLabel()->selectedText(), markup) << "the text can be selected as written";
}

TEST_F(MessageWindowTest, ScreenshotsInEnglishAndChinese) {
    const QString changed_en = QStringLiteral(
        "WARNING: the host key of db.example.org:22 has CHANGED!\nPreviously trusted: 3yV0cBqk9xV7h2Q6QeQ5\n"
        "Now presented: N8yqW0Gm5fL0x1aZ7pTt (ssh-ed25519)\n\nSomeone may be intercepting the connection. "
        "Trust the new key?");
    // A long multi-line warning shows wrapping and line breaks under Yes and No in the English
    // screenshot.
    MessageWindow en(QStringLiteral("SSH HOST KEY CHANGED"), changed_en, MessageKind::Warning, owner_.get());
    ShowAndActivate(&en);
    GrabToPng(&en, QStringLiteral("message_window_en.png"));
    en.close();

    // zh-CN must be set before building these windows so Loc::T, Loc::F and the button captions
    // come in Chinese.
    Loc::Initialize(QStringLiteral("zh-CN"));
    MessageWindow zh(Loc::T("D_Confirm"), Loc::F("D_ConfirmDelete", {"生产库 (PostgreSQL)"}),
                     MessageKind::Question, owner_.get());
    ShowAndActivate(&zh);
    EXPECT_EQ(zh.buttons()[0]->text(), "是");
    GrabToPng(&zh, QStringLiteral("message_window_zh.png"));
    zh.close();

    MessageWindow err(Loc::T("D_Error"), QStringLiteral("无法打开数据库文件：/home/user/数据/库.db"),
                      MessageKind::Error, owner_.get());
    ShowAndActivate(&err);
    EXPECT_EQ(err.buttons()[0]->text(), "确定");
    GrabToPng(&err, QStringLiteral("message_window_error_zh.png"));
}
