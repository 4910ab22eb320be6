/*
 * Drives UiServices against real Qt widgets. Each test starts an async call such as a file picker,
 * clipboard write, theme change, confirm, host-key or password question. It then waits for the
 * modal window that call opens, inspects it, answers it with keys or clicks, and checks what the
 * task yields through syncWait. The fixture gives every test a shown, active owner window and
 * English strings, which the asserted titles and labels depend on. Host-key questions are asked
 * from runOnPool so the call runs off the UI thread. Headless instances and a destroyed owner are
 * checked to answer without any window.
 */
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/run_on_pool.hpp"
#include "desktop/views/message_window.hpp"
#include "desktop/views/theme.hpp"
#include "desktop/views/ui_services.hpp"
#include "tests/desktop/support/gui_support.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCoroFuture>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

using dorvane::core::ssh::HostKeyPrompt;
using dorvane::core::ssh::HostKeyStatus;
using dorvane::desktop::localization::Loc;
using dorvane::desktop::services::FileFilter;
using dorvane::desktop::services::MessageKind;
using dorvane::desktop::mvvm::runOnPool;
using dorvane::desktop::views::MessageWindow;
using dorvane::desktop::views::Theme;
using dorvane::desktop::views::UiServices;
using dorvane::tests::ShowAndActivate;
using dorvane::tests::syncWait;
using dorvane::tests::waitUntil;
using namespace std::chrono_literals;

namespace {

class UiServicesTest : public testing::Test {
protected:
    // Loc is set to English before anything else, because the assertions compare literal English
    // text such as "Unknown SSH host". The owner is shown and activated so that dialogs parented
    // to it can become the active modal widget.
    void SetUp() override {
        Loc::Initialize(QStringLiteral("en"));
        owner_ = std::make_unique<QWidget>();
        owner_->resize(900, 700);
        ShowAndActivate(owner_.get());
    }

    // Polls until the active modal widget casts to T. A modal of another type casts to null and
    // keeps the poll going. If waitUntil gives up, the result is nullptr, which every caller
    // asserts against. The found window is activated so that key clicks sent to the focus widget
    // reach it.
    template <class T = QDialog> T* WaitForModal() {
        T* found = nullptr;
        waitUntil([&] {
            found = qobject_cast<T*>(QApplication::activeModalWidget());
            return found != nullptr;
        });
        if (found != nullptr) {
            ShowAndActivate(found);
        }
        return found;
    }

    std::unique_ptr<QWidget> owner_;
};

// Only a Changed status carries a previous fingerprint, "Fp000", which the changed-key test looks
// for in the window text.
HostKeyPrompt Prompt(HostKeyStatus status) {
    return {"gw.example.org",
            22,
            "ssh-ed25519",
            "Fp123",
            status,
            status == HostKeyStatus::Changed ? std::optional<std::string>("Fp000") : std::nullopt};
}

// Wraps the QFuture<bool> from runOnPool in a QCoro task so syncWait can wait on it like the other
// async calls.
QCoro::Task<bool> Await(QFuture<bool> f) {
    co_return co_await f;
}

// What a user does: types the path into the file-name box and presses Enter.
void TypeFileName(QFileDialog* dialog, const QString& path) {
    // Looks the edit up by its object name. ASSERT_NE inside this void helper only returns from
    // the helper, so the caller's syncWait then waits on a dialog nobody answered.
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->setText(path);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

TEST_F(UiServicesTest, SavePickerProposesTheNameWithItsExtensionAndCancelGivesNothing) {
    UiServices ui(owner_.get());
    auto task = ui.SaveFileAsync(QStringLiteral("Save Script..."), QStringLiteral("query.sql"),
                                 {{QStringLiteral("SQL"), {QStringLiteral("*.sql")}}});
    auto* dialog = WaitForModal<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Save Script...");
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // The suffix comes from the proposed name: "query.sql" gives "sql".
    EXPECT_EQ(dialog->defaultSuffix(), "sql");
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().value(0)).fileName(), "query.sql");
    // Rejecting the dialog must make the task yield nullopt rather than an empty path.
    dialog->reject();
    EXPECT_EQ(syncWait(std::move(task)), std::nullopt);

    dorvane::tests::TempDir dir;
    // An empty filter list still opens a save dialog.
    auto chosen = ui.SaveFileAsync(QStringLiteral("Export"), QStringLiteral("result.csv"), {});
    dialog = WaitForModal<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    // The chosen path must come back exactly as typed, without the default suffix appended, since
    // "out.csv" already has one.
    const QString target = QString::fromStdString((dir / "out.csv").string());
    TypeFileName(dialog, target);
    EXPECT_EQ(syncWait(std::move(chosen)), std::optional<QString>(target));
}

TEST_F(UiServicesTest, OpenPickerOffersTheFiltersInOrderAndReturnsThePickedPath) {
    UiServices ui(owner_.get());
    dorvane::tests::TempDir dir;
    // The file has to exist first, because the picker is checked below to be in ExistingFile mode.
    dorvane::tests::WriteFile(dir / "a.sql", "select 1;");
    auto task = ui.OpenFileAsync(QStringLiteral("Open Script..."),
                                 {{QStringLiteral("SQL"), {QStringLiteral("*.sql")}},
                                  {QStringLiteral("*"), {QStringLiteral("*")}},
                                  {std::nullopt, {"a.x", "b.y"}}});
    auto* dialog = WaitForModal<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    // A named filter is rendered as "Name (patterns)". The nameless one becomes just "(a.x b.y)",
    // with its patterns joined by a space. The order is the order given.
    EXPECT_EQ(dialog->nameFilters(), (QStringList{"SQL (*.sql)", "* (*)", "(a.x b.y)"}));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    const QString path = QString::fromStdString((dir / "a.sql").string());
    TypeFileName(dialog, path);
    EXPECT_EQ(syncWait(std::move(task)), std::optional<QString>(path));
}

TEST(UiServicesSuffixTest, DefaultSuffixIsTheExtensionWithoutLeadingDots) {
    // "a.tar.gz" keeps only the last extension, "gz". "name." yields an empty suffix. A
    // leading-dot name like ".bashrc" gives "bashrc". A dot only in the directory part
    // ("dir.d/file") gives none. nullopt passes through as nullopt.
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {QStringLiteral("query.sql"), QStringLiteral("sql")},
        {QStringLiteral("a.tar.gz"), QStringLiteral("gz")},
        {QStringLiteral("noext"), QString()},
        {QStringLiteral("name."), QString()},
        {QStringLiteral(".bashrc"), QStringLiteral("bashrc")},
        {QStringLiteral("dir.d/file"), QString()},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [name, suffix] : cases) {
        // value_or labels the failing case even when the name is nullopt.
        EXPECT_EQ(UiServices::DefaultSuffix(name), suffix) << name.value_or("<none>").toStdString();
    }
}

TEST_F(UiServicesTest, ClipboardTakesAbsentTextAsEmpty) {
    UiServices ui(owner_.get());
    // Tabs and CRLF must reach the clipboard unchanged.
    syncWait(ui.SetClipboardTextAsync(QStringLiteral("a\tb\r\n")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "a\tb\r\n");
    // An absent text clears the clipboard to empty rather than leaving the previous "a\tb\r\n".
    syncWait(ui.SetClipboardTextAsync(std::nullopt));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

TEST_F(UiServicesTest, ThemeNamesAreExactAndAnythingElseFollowsTheSystem) {
    UiServices ui(owner_.get());
    // Captured before any ApplyTheme call, so it holds the system palette that unrecognised names
    // must restore.
    const QColor system_window = QApplication::palette().color(QPalette::Window);
    ui.ApplyTheme(QStringLiteral("Dark"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::DarkPalette().color(QPalette::Window));
    // Fusion underneath our own touches.
    auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->baseStyle()->name().toLower(), "fusion");
    // Lowercase "dark" is not a theme name; it falls back to the system palette exactly like
    // nullopt.
    ui.ApplyTheme(QStringLiteral("dark"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), system_window);
    ui.ApplyTheme(QStringLiteral("Light"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::LightPalette().color(QPalette::Window));
    ui.ApplyTheme(std::nullopt);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), system_window);
    // Guards the test itself: if the two palettes agreed, the comparisons above could not tell
    // Dark from Light.
    EXPECT_NE(Theme::LightPalette().color(QPalette::Base), Theme::DarkPalette().color(QPalette::Base));
}

TEST_F(UiServicesTest, ConfirmIsAQuestionThatEnterAnswersYes) {
    UiServices ui(owner_.get());
    auto task = ui.ConfirmAsync(QStringLiteral("Confirm"), QStringLiteral("Delete connection \"x\"?"));
    auto* window = WaitForModal<MessageWindow>();
    ASSERT_NE(window, nullptr);
    // The question glyph marks the confirm window as a question.
    EXPECT_EQ(window->glyphLabel()->text(), "❓");
    EXPECT_EQ(window->parentWidget(), owner_.get());
    // Return goes to whatever has focus in the activated window, and the test expects that to
    // answer Yes.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(syncWait(std::move(task)));

    EXPECT_EQ(ui.Owner(), owner_.get());
}

TEST_F(UiServicesTest, HeadlessMessagesGoToTheErrorStreamAndConfirmNothing) {
    // The second constructor argument makes this instance headless.
    UiServices ui(owner_.get(), true);
    // Capturing has to start before the first call, or the stderr lines would be missed.
    testing::internal::CaptureStderr();
    // In headless mode an error message yields true, while the question and the confirm yield
    // false. Both the error and the confirm are written as "Title: text\n".
    EXPECT_TRUE(syncWait(
        ui.ShowMessageAsync(QStringLiteral("Error"), QStringLiteral("disk full"), MessageKind::Error)));
    EXPECT_FALSE(
        syncWait(ui.ShowMessageAsync(QStringLiteral("Q"), QStringLiteral("sure?"), MessageKind::Question)));
    EXPECT_FALSE(syncWait(ui.ConfirmAsync(QStringLiteral("Confirm"), QStringLiteral("delete?"))));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: disk full\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Confirm: delete?\n"), std::string::npos) << err;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // A host-key question asked from a pool thread also answers false in headless mode.
    EXPECT_FALSE(
        syncWait(Await(runOnPool([&ui] { return ui.ConfirmHostKey(Prompt(HostKeyStatus::Unknown)); }))));
}

TEST_F(UiServicesTest, HostKeyQuestionsShowRealWindowsForTheWorker) {
    UiServices ui(owner_.get());
    // Each call runs ConfirmHostKey on a pool thread and returns a QFuture<bool>, which Await
    // turns into a task.
    auto ask = [&ui](HostKeyStatus status) {
        return runOnPool([&ui, status] { return ui.ConfirmHostKey(Prompt(status)); });
    };

    // Unknown host: a question, Enter = Yes.
    auto unknown = ask(HostKeyStatus::Unknown);
    auto* window = WaitForModal<MessageWindow>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Unknown SSH host");
    EXPECT_TRUE(window->messageLabel()->text().contains(QStringLiteral("gw.example.org:22")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(syncWait(Await(unknown)));

    // Changed key: a warning, Enter = No; only Yes trusts.
    auto changed = ask(HostKeyStatus::Changed);
    window = WaitForModal<MessageWindow>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "SSH HOST KEY CHANGED");
    EXPECT_TRUE(window->messageLabel()->text().contains(QStringLiteral("Previously trusted: Fp000")));
    EXPECT_TRUE(
        window->messageLabel()->text().contains(QStringLiteral("Now presented: Fp123 (ssh-ed25519)")));
    // For a changed key, Return must not trust it: the expected answer is false.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(syncWait(Await(changed)));

    auto trusted = ask(HostKeyStatus::Changed);
    window = WaitForModal<MessageWindow>();
    ASSERT_NE(window, nullptr);
    // Clicking the first button is the explicit Yes, the only answer that trusts a changed key.
    QTest::mouseClick(window->buttons().first(), Qt::LeftButton);
    EXPECT_TRUE(syncWait(Await(trusted)));

    // On the UI thread itself: no at once, no window.
    EXPECT_FALSE(ui.ConfirmHostKey(Prompt(HostKeyStatus::Unknown)));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(UiServicesTest, HostKeyTimeOutLeavesTheWindowAndShutdownClosesIt) {
    // The third argument is the time-out for waiting on the user.
    UiServices ui(owner_.get(), false, 300ms);
    auto late = runOnPool([&ui] { return ui.ConfirmHostKey(Prompt(HostKeyStatus::Unknown)); });
    // After 300 ms the worker gets false while the window is still open.
    EXPECT_FALSE(syncWait(Await(late)));
    auto* window = qobject_cast<MessageWindow*>(QApplication::activeModalWidget());
    ASSERT_NE(window, nullptr) << "the window stays open after the time-out";
    // The click only closes the window; the worker already has its answer.
    QTest::mouseClick(window->buttons().first(), Qt::LeftButton); // a late Yes is used by no one
    ASSERT_TRUE(waitUntil([] { return QApplication::activeModalWidget() == nullptr; }));

    // With 60 s, only Shutdown can end the wait within syncWait's 2000 limit below.
    UiServices patient(owner_.get(), false, 60s);
    auto pending = runOnPool([&patient] { return patient.ConfirmHostKey(Prompt(HostKeyStatus::Unknown)); });
    ASSERT_NE(WaitForModal<MessageWindow>(), nullptr);
    patient.HostKeys().Shutdown();
    EXPECT_FALSE(syncWait(Await(pending), 2000));
    EXPECT_TRUE(waitUntil([] { return QApplication::activeModalWidget() == nullptr; }))
        << "shutdown rejects the open question";
}

TEST_F(UiServicesTest, HostKeyAfterTheMainWindowIsGoneAnswersNoAtOnce) {
    auto owner = std::make_unique<QWidget>();
    UiServices ui(owner.get(), false, 60s);
    // The owner is destroyed before the question is asked, so the answer must be false within 2000
    // and no window may appear.
    owner.reset();
    auto answer = runOnPool([&ui] { return ui.ConfirmHostKey(Prompt(HostKeyStatus::Unknown)); });
    EXPECT_FALSE(syncWait(Await(answer), 2000));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(UiServicesTest, ThePasswordQuestionIsMaskedAndCancelGivesNothing) {
    UiServices ui(owner_.get());
    auto task = ui.AskPasswordAsync(QStringLiteral("Password"),
                                    Loc::F("D_PasswordFor", {QStringLiteral("pg")}));
    auto* dialog = WaitForModal<QInputDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parentWidget(), owner_.get());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Password"));
    // The label is the localized "D_PasswordFor" text with "pg" filled in.
    EXPECT_EQ(dialog->labelText(), QStringLiteral("Password for pg (kept in memory until Dorvane closes):"));
    auto* edit = dialog->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, QStringLiteral("s3cret"));
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    // Six mask characters, one for each character typed in "s3cret".
    EXPECT_EQ(edit->displayText(), QString(6, QChar(0x25CF)));
    // Saves a screenshot of the masked dialog.
    dorvane::tests::GrabToPng(dialog, QStringLiteral("password_question.png"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(syncWait(std::move(task)), QStringLiteral("s3cret"));

    auto cancelled = ui.AskPasswordAsync(QStringLiteral("Password"), QStringLiteral("?"));
    ASSERT_NE(WaitForModal<QInputDialog>(), nullptr);
    // Escape cancels, and a cancelled question yields nullopt rather than an empty string.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(syncWait(std::move(cancelled)), std::nullopt);

    // A scripted run asks nobody.
    UiServices headless(owner_.get(), true);
    // A headless instance yields nullopt at once and opens no dialog.
    EXPECT_EQ(syncWait(headless.AskPasswordAsync(QStringLiteral("Password"), QStringLiteral("?"))), std::nullopt);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
