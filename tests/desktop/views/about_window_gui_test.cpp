/*
 * Drives the about window offscreen with a real model built from the notices file the build places
 * under its bin folder. The tests check the captions and labels in English and Chinese, take
 * light, dark and Chinese screenshots, check which texts can be selected and that the notices stay
 * read-only, and close the window in each of six ways through the UI services. The language and
 * the theme are global, so each test that changes one sets it back.
 */
#include "desktop/localization/loc.hpp"
#include "desktop/views/about_window.hpp"
#include "desktop/views/theme.hpp"
#include "desktop/views/ui_services.hpp"
#include "tests/desktop/support/gui_support.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using dorvane::desktop::localization::Loc;
using dorvane::desktop::viewmodels::AboutViewModel;
using dorvane::desktop::views::AboutWindow;
using dorvane::desktop::views::UiServices;
using dorvane::tests::GrabToPng;
using dorvane::tests::ShowAndActivate;
using dorvane::tests::syncWait;
using dorvane::tests::waitUntil;

namespace {

// Each test starts with English and a 1000×700 owner that is shown and active, which gives the
// modal windows a parent. TearDown sets English again because `Loc::Initialize` changes global
// state.
class AboutWindowTest : public testing::Test {
protected:
    void SetUp() override {
        Loc::Initialize(QStringLiteral("en"));
        owner_ = std::make_unique<QWidget>();
        owner_->resize(1000, 700);
        ShowAndActivate(owner_.get());
    }
    void TearDown() override { Loc::Initialize(QStringLiteral("en")); }

    // Each call builds a new model. The first argument is the text that follows "Password
    // storage:" in the window.
    std::shared_ptr<AboutViewModel> Model() {
        // The real notices file, as the build placed it next to the executable.
        return std::make_shared<AboutViewModel>(QStringLiteral("Linux Secret Service"),
                                                std::filesystem::path(DORVANE_BINARY_DIR) / "bin");
    }

    std::unique_ptr<QWidget> owner_;
};

} // namespace

// The first half checks every label in English against the model. The second half switches the
// language while the window is open.
TEST_F(AboutWindowTest, ShowsTheModelAndFollowsTheLanguageInItsCaptionsOnly) {
    auto model = Model();
    AboutWindow window(model, owner_.get());
    ShowAndActivate(&window);
    EXPECT_EQ(window.size(), QSize(AboutWindow::kWidth, AboutWindow::kHeight));
    EXPECT_EQ(window.windowTitle(), "About Us");
    EXPECT_EQ(window.productLabel()->text(), "Dorvane");
    EXPECT_EQ(window.productLabel()->font().weight(), QFont::Bold);
    EXPECT_EQ(window.textLabel()->text(), model->Text());
    EXPECT_EQ(window.versionLabel()->text(), model->Version());
    EXPECT_EQ(window.companyLabel()->text(), "Developed by: Verbrant");
    EXPECT_EQ(window.secretBackendLabel()->text(), "Password storage: Linux Secret Service");
    EXPECT_EQ(window.dataFolderLabel()->text(), "Data folder: " + model->DataFolder());
    EXPECT_EQ(window.thirdPartyLabel()->text(), "Third-party notices");
    EXPECT_EQ(window.notices()->toPlainText(), model->ThirdParty());
    EXPECT_EQ(window.okButton()->text(), "OK");
    GrabToPng(&window, QStringLiteral("about_window_en.png"));

    // The open window is retranslated in place. Its captions change, but the product name, the
    // version and the notices keep their text.
    Loc::Initialize(QStringLiteral("zh-CN"));
    EXPECT_EQ(window.windowTitle(), "关于我们");
    EXPECT_EQ(window.companyLabel()->text(), "开发者: Verbrant");
    EXPECT_EQ(window.okButton()->text(), "确定");
    EXPECT_EQ(window.productLabel()->text(), "Dorvane");
    EXPECT_EQ(window.versionLabel()->text(), model->Version());
    // The notices are not translated, so they begin with the product name in either language.
    EXPECT_TRUE(window.notices()->toPlainText().startsWith(QStringLiteral("Dorvane")));
}

TEST_F(AboutWindowTest, ChineseScreenshot) {
    Loc::Initialize(QStringLiteral("zh-CN"));
    AboutWindow window(Model(), owner_.get());
    ShowAndActivate(&window);
    EXPECT_TRUE(window.textLabel()->text().contains(QStringLiteral("跨平台")));
    GrabToPng(&window, QStringLiteral("about_window_zh.png"));
}

TEST_F(AboutWindowTest, DarkThemeScreenshot) {
    // `Theme::Apply` is global. The `Apply(std::nullopt)` at the end restores the default so that
    // later tests do not get the dark palette. Since EXPECT does not abort, that reset runs even
    // when the check fails.
    dorvane::desktop::views::Theme::Apply(QStringLiteral("Dark"));
    AboutWindow window(Model(), owner_.get());
    ShowAndActivate(&window);
    EXPECT_EQ(window.palette().color(QPalette::Window),
              dorvane::desktop::views::Theme::DarkPalette().color(QPalette::Window));
    GrabToPng(&window, QStringLiteral("about_window_dark_en.png"));
    dorvane::desktop::views::Theme::Apply(std::nullopt);
}

// The flags are checked before the window is shown. After it is shown, typing into the notices
// must leave their text unchanged, while selecting all of it still works.
TEST_F(AboutWindowTest, VersionAndFolderAreSelectableAndTheNoticesReadOnly) {
    AboutWindow window(Model(), owner_.get());
    EXPECT_TRUE(window.versionLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(window.dataFolderLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(window.notices()->isReadOnly());
    EXPECT_TRUE(window.notices()->textInteractionFlags() & Qt::TextSelectableByMouse);
    ShowAndActivate(&window);
    window.notices()->setFocus();
    QTest::keyClicks(window.notices(), QStringLiteral("typed"));
    EXPECT_FALSE(window.notices()->toPlainText().contains(QStringLiteral("typed")));
    window.notices()->selectAll();
    EXPECT_FALSE(window.notices()->textCursor().selectedText().isEmpty());
}

// The same loop runs for each way of closing the window. Every case must complete the task and
// leave no modal window behind.
TEST_F(AboutWindowTest, EnterEscapeAndOkCloseItThroughTheUiServices) {
    UiServices ui(owner_.get());
    enum class How { Enter, Escape, EscapeInNotices, EnterInNotices, Ok, CloseBox };
    for (How how :
         {How::Enter, How::Escape, How::EscapeInNotices, How::EnterInNotices, How::Ok, How::CloseBox}) {
        // `ShowAboutAsync` opens the window as a modal, and the test finds it through
        // `activeModalWidget`.
        auto task = ui.ShowAboutAsync(Model());
        AboutWindow* window = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            window = qobject_cast<AboutWindow*>(QApplication::activeModalWidget());
            return window != nullptr;
        }));
        ShowAndActivate(window);
        switch (how) {
        case How::Enter:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            break;
        case How::Escape:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            break;
        case How::EscapeInNotices:
            window->notices()->setFocus();
            QTest::keyClick(window->notices(), Qt::Key_Escape);
            break;
        // Enter pressed inside the read-only notices still closes the window; the edit does not
        // consume the key.
        case How::EnterInNotices:
            window->notices()->setFocus();
            QTest::keyClick(window->notices(), Qt::Key_Return);
            break;
        case How::Ok:
            QTest::mouseClick(window->okButton(), Qt::LeftButton);
            break;
        case How::CloseBox:
            window->close();
            break;
        }
        // The wait is bounded, so a window that fails to close makes the test fail instead of
        // hang.
        syncWait(std::move(task), 5000);
        // The enum is printed as an int to show which way of closing failed.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << static_cast<int>(how);
    }
}
