// The connection window offscreen: the rows each engine shows, the height
// that follows them, the tunnel's inputs, the keys, and the dialog result
// through the UI services.

#include "core/data/provider_registry.hpp"
#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/viewmodels/connection_editor_view_model.hpp"
#include "desktop/views/connection_window.hpp"
#include "desktop/views/ui_services.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/gui_support.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace dorvane::desktop::viewmodels;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using dorvane::desktop::localization::Loc;
using dorvane::desktop::views::ConnectionWindow;
using dorvane::desktop::views::UiServices;
using dorvane::tests::GrabToPng;
using dorvane::tests::ShowAndActivate;
using dorvane::tests::syncWait;
using dorvane::tests::waitUntil;

namespace {

// `Editor` builds an editor on a new profile of the given kind. It passes no stored secrets, the
// fake UI services and the given group names.
class ConnectionWindowTest : public testing::Test {
protected:
    void SetUp() override { Loc::Initialize(QStringLiteral("en")); }

    std::shared_ptr<ConnectionEditorViewModel> Editor(DbKind kind, std::vector<std::string> groups = {}) {
        auto profile = std::make_shared<ConnectionProfile>();
        profile->Kind = kind;
        return std::make_shared<ConnectionEditorViewModel>(ui_, profile, std::nullopt, std::move(groups));
    }

    // Scans the editor's engines and selects each one whose provider has `kind`. If none matches,
    // the selection stays as it was. If several match, the last one wins.
    static void Select(ConnectionEditorViewModel& editor, DbKind kind) {
        for (const auto& engine : editor.Engines()) {
            if (engine->Provider()->Kind() == kind) {
                editor.SetSelectedEngine(engine);
            }
        }
    }

    std::shared_ptr<dorvane::tests::FakeUiServices> ui_ = std::make_shared<dorvane::tests::FakeUiServices>();
};

// Visibility is checked against the top-level window, so a field counts as shown if nothing
// between it and the window hides it.
bool Shown(QWidget* w) {
    return w->isVisibleTo(w->window());
}

} // namespace

TEST_F(ConnectionWindowTest, EachEngineShowsItsRowsAndTheHeightFollows) {
    auto editor = Editor(DbKind::PostgreSql);
    ConnectionWindow window(editor);
    ShowAndActivate(&window);
    EXPECT_EQ(window.width(), ConnectionWindow::kWidth);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Edit Connection..."));

    struct Case {
        DbKind kind;
        bool file;
        bool server;
        bool windows_login;
        bool ssh;
    };
    // Each row lists the expected visibility of the file row, the host, port and database rows,
    // the Windows login box, and whether the SSH tab (index 1) is enabled.
    const Case cases[] = {
        {DbKind::PostgreSql, false, true, false, true},
        {DbKind::Sqlite, true, false, false, false},
        {DbKind::SqlServer, false, true, true, true},
        {DbKind::MySql, false, true, false, true},
    };
    std::map<DbKind, int> heights;
    for (const auto& c : cases) {
        // Engines this build does not provide are skipped.
        if (!dorvane::core::data::ProviderRegistry::IsAvailable(c.kind)) {
            continue;
        }
        Select(*editor, c.kind);
        // Letting events run lets the window re-lay itself out after the engine change, before the
        // fields and the height are measured.
        QApplication::processEvents();
        EXPECT_EQ(Shown(window.FieldFor("FilePath")), c.file) << static_cast<int>(c.kind);
        EXPECT_EQ(Shown(window.FieldFor("Host")), c.server);
        EXPECT_EQ(Shown(window.FieldFor("Port")), c.server);
        EXPECT_EQ(Shown(window.FieldFor("Database")), c.server);
        EXPECT_EQ(Shown(window.FieldFor("IntegratedSecurity")), c.windows_login);
        EXPECT_EQ(window.Tabs()->isTabEnabled(1), c.ssh);
        EXPECT_EQ(window.width(), ConnectionWindow::kWidth);
        EXPECT_EQ(window.EngineBox()->currentText(), editor->SelectedEngine()->Name());
        heights[c.kind] = window.height();
    }
    // One row for the file against host and database rows; SQL Server adds its login box.
    EXPECT_LT(heights[DbKind::Sqlite], heights[DbKind::PostgreSql]);
    EXPECT_LT(heights[DbKind::PostgreSql], heights[DbKind::SqlServer]);
    // PostgreSQL and MySQL show the same rows, so their windows are the same height.
    EXPECT_EQ(heights[DbKind::PostgreSql], heights[DbKind::MySql]);

    // The engine box drives the editor, and the port follows it.
    Select(*editor, DbKind::MySql);
    // Selecting MySQL in the editor sets its default port, and the spin box shows it.
    EXPECT_EQ(static_cast<QSpinBox*>(window.FieldFor("Port"))->value(), 3306);
    // This is the other direction: changing the combo box selects the engine in the editor and
    // sets the editor's port.
    window.EngineBox()->setCurrentIndex(window.EngineBox()->findText(QStringLiteral("PostgreSQL")));
    EXPECT_EQ(editor->SelectedEngine()->Provider()->Kind(), DbKind::PostgreSql);
    EXPECT_EQ(editor->Port(), 5432);
    EXPECT_EQ(static_cast<QSpinBox*>(window.FieldFor("Port"))->value(), 5432);

    // The message line takes room only while it has text.
    const int without = window.height();
    // The text is "Connection failed: " followed by ten x's, a space, and 289 x's. The space gives
    // word wrap a place to break, so the line needs more than one row.
    editor->SetTestMessage(QStringLiteral("Connection failed: ") + QString(300, u'x').replace(10, 1, u' '));
    QApplication::processEvents();
    EXPECT_GT(window.height(), without);
    EXPECT_TRUE(window.MessageLine()->wordWrap());
    EXPECT_TRUE(window.MessageLine()->textInteractionFlags() & Qt::TextSelectableByMouse);
    editor->SetTestMessage(QString());
    QApplication::processEvents();
    // Clearing the message gives back exactly the height the window had before.
    EXPECT_EQ(window.height(), without);
}

TEST_F(ConnectionWindowTest, ScreenshotsOfAServerAFileEngineAndTheTunnel) {
    auto editor = Editor(DbKind::PostgreSql, {"Default", "Prod"});
    editor->SetName(QStringLiteral("Sales (prod)"));
    editor->SetGroup(QStringLiteral("Prod"));
    editor->SetHost(QStringLiteral("db.example.org"));
    editor->SetDatabase(QStringLiteral("sales"));
    editor->SetUser(QStringLiteral("report"));
    editor->SetPassword(QStringLiteral("hunter2"));
    editor->SetOptions(QStringLiteral("sslmode=require"));
    ConnectionWindow window(editor);
    ShowAndActivate(&window);
    EXPECT_EQ(static_cast<QLineEdit*>(window.FieldFor("Password"))->echoMode(), QLineEdit::Password);
    // A seven-character password is shown as seven U+25CF dots.
    EXPECT_EQ(static_cast<QLineEdit*>(window.FieldFor("Password"))->displayText(), QString(7, QChar(0x25CF)));
    GrabToPng(&window, QStringLiteral("connection_window_server.png"));

    editor->SetUseSsh(true);
    editor->SetSshHost(QStringLiteral("jump.example.org"));
    editor->SetSshUser(QStringLiteral("deploy"));
    editor->SetSshKeyPath(QStringLiteral("/home/deploy/.ssh/id_ed25519"));
    // The SSH tab is shown and then the general tab again. The window's height differs between the
    // two.
    window.Tabs()->setCurrentIndex(1);
    QApplication::processEvents();
    GrabToPng(&window, QStringLiteral("connection_window_ssh.png"));
    const int ssh_height = window.height();
    window.Tabs()->setCurrentIndex(0);
    QApplication::processEvents();
    EXPECT_NE(window.height(), ssh_height) << "the height follows the selected tab";

    Select(*editor, DbKind::Sqlite);
    editor->SetFilePath(QStringLiteral("/home/deploy/data/shop.db"));
    editor->SetTestMessage(QStringLiteral("Database file?"));
    QApplication::processEvents();
    GrabToPng(&window, QStringLiteral("connection_window_file.png"));

    // Captions follow a change of language; the title was composed on opening.
    Loc::Initialize(QStringLiteral("zh-CN"));
    QApplication::processEvents();
    EXPECT_EQ(window.Tabs()->tabText(0), Loc::T("D_General"));
    EXPECT_EQ(window.SaveButton()->text(), Loc::T("D_Save"));
    EXPECT_EQ(window.Tabs()->tabText(1), QStringLiteral("SSH"));
    GrabToPng(&window, QStringLiteral("connection_window_file_zh.png"));
    // English is set again so that later tests do not start in Chinese.
    Loc::Initialize(QStringLiteral("en"));
}

TEST_F(ConnectionWindowTest, ASavedPasswordThatCouldNotBeReadIsSaidSoAboveTheTestsMessage) {
    auto profile = std::make_shared<ConnectionProfile>();
    profile->Kind = DbKind::PostgreSql;
    profile->Name = "Sales (prod)";
    profile->Host = "db.example.org";
    profile->User = "report";
    dorvane::core::connections::StoredSecrets stored;
    stored.Password = stored.SshPassword = stored.SshPassphrase =
        dorvane::core::connections::UnreadSecret{true, "The desktop keyring is locked."};
    auto editor =
        std::make_shared<ConnectionEditorViewModel>(ui_, profile, stored, std::vector<std::string>{});
    ConnectionWindow window(editor);
    ShowAndActivate(&window);
    const QString notice = QStringLiteral("The saved password of Sales (prod) cannot be read: the keyring is "
                                          "locked. Saving keeps it as saved unless you type a new one.");
    EXPECT_EQ(window.NoticeLine()->text(), notice);
    EXPECT_TRUE(window.NoticeLine()->isVisible());
    EXPECT_FALSE(window.MessageLine()->isVisible());
    const int height = window.height();
    // Testing the connection fails because the saved password cannot be read. The failure goes to
    // the message line while the notice stays.
    QTest::mouseClick(window.TestButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return window.MessageLine()->isVisible(); }));
    EXPECT_EQ(
        window.MessageLine()->text(),
        QStringLiteral("Connection failed: The saved password of Sales (prod) cannot be read: the keyring "
                       "is locked."));
    EXPECT_TRUE(window.NoticeLine()->isVisible()) << "the notice stays";
    // Both lines take room, so the window grows.
    EXPECT_GT(window.height(), height) << "room for both lines";
    GrabToPng(&window, QStringLiteral("connection_window_locked_keyring.png"));
}

TEST_F(ConnectionWindowTest, TheTunnelsInputsFollowItsCheckBoxAndKeepTheirValues) {
    auto editor = Editor(DbKind::PostgreSql);
    editor->SetSshHost(QStringLiteral("jump"));
    ConnectionWindow window(editor);
    ShowAndActivate(&window);
    auto* host = window.FieldFor("SshHost");
    auto* box = static_cast<QCheckBox*>(window.FieldFor("UseSsh"));
    EXPECT_TRUE(box->isEnabled());
    // Until the box is ticked, the tunnel's inputs are disabled, but the box itself can be
    // clicked.
    for (const char* field : {"SshHost", "SshPort", "SshUser", "SshPassword", "SshPassphrase"}) {
        EXPECT_FALSE(window.FieldFor(field)->isEnabled()) << field;
    }
    // Clicking the box sets `UseSsh` in the editor, which enables every tunnel input.
    box->click();
    EXPECT_TRUE(editor->UseSsh());
    for (const char* field :
         {"SshHost", "SshPort", "SshUser", "SshPassword", "SshKeyPath", "SshPassphrase"}) {
        EXPECT_TRUE(window.FieldFor(field)->isEnabled()) << field;
    }
    // Unticking disables the inputs again but keeps what they hold.
    box->click();
    EXPECT_FALSE(host->isEnabled());
    EXPECT_EQ(static_cast<QLineEdit*>(host)->text(), QStringLiteral("jump"));
    // The tunnel port starts at 1. The database port allows 0 to 65535 and has no step buttons.
    EXPECT_EQ(static_cast<QSpinBox*>(window.FieldFor("SshPort"))->minimum(), 1);
    EXPECT_EQ(static_cast<QSpinBox*>(window.FieldFor("Port"))->minimum(), 0);
    EXPECT_EQ(static_cast<QSpinBox*>(window.FieldFor("Port"))->maximum(), 65535);
    EXPECT_EQ(static_cast<QSpinBox*>(window.FieldFor("Port"))->buttonSymbols(), QAbstractSpinBox::NoButtons);
}

TEST_F(ConnectionWindowTest, SaveChecksFirstAndEscapeCancelsThroughTheUiServices) {
    QWidget owner;
    owner.resize(900, 700);
    ShowAndActivate(&owner);
    UiServices services(&owner);
    // Polls for a modal connection window, brings it forward, and returns null if the wait gives
    // up.
    auto modal = [] {
        ConnectionWindow* found = nullptr;
        waitUntil(
            [&] { return (found = qobject_cast<ConnectionWindow*>(QApplication::activeModalWidget())); });
        if (found) {
            ShowAndActivate(found);
        }
        return found;
    };

    // Escape: false.
    auto editor = Editor(DbKind::PostgreSql);
    auto task = services.EditConnectionAsync(editor);
    auto* window = modal();
    ASSERT_NE(window, nullptr);
    // Escape from the focused widget cancels, so the task yields false.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(syncWait(std::move(task)));

    // Enter with no host: the message line says so and the window stays.
    editor = Editor(DbKind::PostgreSql);
    auto second = services.EditConnectionAsync(editor);
    window = modal();
    ASSERT_NE(window, nullptr);
    auto* host = static_cast<QLineEdit*>(window->FieldFor("Host"));
    host->setFocus();
    // Return in a field saves. The save checks the form first, finds no host, writes "Host?" to
    // the message line and leaves the window open.
    QTest::keyClick(host, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), window);
    EXPECT_EQ(window->MessageLine()->text(), QStringLiteral("Host?"));
    EXPECT_TRUE(window->MessageLine()->isVisible());
    // Typing goes straight into the editor's `Host`.
    QTest::keyClicks(host, QStringLiteral("db.local"));
    EXPECT_EQ(editor->Host(), QStringLiteral("db.local"));
    // Keypad Enter saves as well. With a host the check passes, the task yields true, and the
    // profile carries the typed host.
    QTest::keyClick(host, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(syncWait(std::move(second)));
    EXPECT_EQ(editor->ToProfile()->Host, "db.local");
}

TEST_F(ConnectionWindowTest, AFailedSaveKeepsTheWindowOpenWithTheFormAndTheMessage) {
    QWidget owner;
    owner.resize(900, 700);
    ShowAndActivate(&owner);
    UiServices services(&owner);
    auto editor = Editor(DbKind::PostgreSql);
    int attempts = 0;
    // The handler throws on its first call and succeeds on its second, which lets one window show
    // a failed save and then a successful one.
    editor->SetSaveHandler([&](std::shared_ptr<ConnectionProfile>,
                               dorvane::core::connections::ConnectionSecrets,
                               dorvane::core::connections::SecretFields) -> QCoro::Task<> {
        ++attempts;
        if (attempts == 1) {
            throw dorvane::core::util::InvalidOperationError(
                "The desktop keyring is locked or has no default keyring, so the secret cannot be protected.");
        }
        co_return;
    });
    editor->SetHost(QStringLiteral("db.local"));
    editor->SetUser(QStringLiteral("report"));
    editor->SetPassword(QStringLiteral("hunter2"));
    auto task = services.EditConnectionAsync(editor);
    ConnectionWindow* window = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (window = qobject_cast<ConnectionWindow*>(QApplication::activeModalWidget())); }));
    ShowAndActivate(window);

    // The first save throws. The exception's text goes to the message line, the window stays
    // modal, and the form keeps its values. Save is enabled again so the user can retry.
    QTest::mouseClick(window->SaveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return window->MessageLine()->isVisible(); }));
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), window) << "the window stays open";
    EXPECT_TRUE(window->MessageLine()->text().startsWith(QStringLiteral("The desktop keyring is locked")));
    EXPECT_EQ(static_cast<QLineEdit*>(window->FieldFor("Host"))->text(), QStringLiteral("db.local"));
    EXPECT_EQ(static_cast<QLineEdit*>(window->FieldFor("Password"))->text(), QStringLiteral("hunter2"));
    EXPECT_TRUE(window->SaveButton()->isEnabled());
    GrabToPng(window, QStringLiteral("connection_window_save_failed.png"));

    // Saving again once the store takes it closes the window with true.
    QTest::mouseClick(window->SaveButton(), Qt::LeftButton);
    // The second save goes through, so the window closes and the task yields true after exactly
    // two calls.
    EXPECT_TRUE(syncWait(std::move(task)));
    EXPECT_EQ(attempts, 2);
}
