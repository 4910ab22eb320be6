// The main window's commands that open the connection editor and the table
// designer: their availability, what they hand the dialogs and what they do
// with the answer, over a temporary data folder and real SQLite files.

#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/connection_editor_view_model.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/viewmodels/table_designer_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace dorvane::desktop;
using namespace dorvane::desktop::viewmodels;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using dorvane::core::data::DbObjectInfo;
using dorvane::core::data::DbObjectType;
using dorvane::tests::syncWait;
using dorvane::tests::TempDir;
using dorvane::tests::waitUntil;

namespace {

// Turns a Command into an awaitable task. The static_cast is unchecked, so it fits only commands
// that really are AsyncCommand.
QCoro::Task<> RunCommand(mvvm::Command* command) {
    co_await static_cast<mvvm::AsyncCommand*>(command)->executeAsync();
}

// Each test starts from one SQLite profile ("main" in group "Prod") over an empty a.db. It also
// stores an SSH password "old", which the edit test expects to survive a save.
class MainWindowEditorCommandsTest : public testing::Test {
protected:
    void SetUp() override {
        localization::Loc::Initialize(QStringLiteral("en"));
        file_ = (dir_ / "a.db").string();
        // An empty file is valid for SQLite, which treats it as a database with no tables.
        dorvane::tests::WriteFile(file_, "");
        host_ = AppHost::Create(dir_ / "data");
        auto profile = std::make_shared<ConnectionProfile>();
        profile->Kind = DbKind::Sqlite;
        profile->FilePath = file_;
        profile->Group = "Prod";
        profile->Name = "main";
        host_->Connections->Upsert(profile,
                                   dorvane::core::connections::ConnectionSecrets{.SshPassword = "old"});
        vm_ = std::make_shared<MainWindowViewModel>(host_, ui_);
    }

    // The first child of the first root is the fixture's only profile. dynamic_pointer_cast yields
    // null if that node is not a connection.
    std::shared_ptr<ConnectionNodeViewModel> Connection() {
        return std::dynamic_pointer_cast<ConnectionNodeViewModel>(vm_->Roots()[0]->Children()[0]);
    }

    static QCoro::Task<> Run(mvvm::Command* command) { return RunCommand(command); }

    TempDir dir_;
    std::string file_;
    std::shared_ptr<AppHost> host_;
    std::shared_ptr<dorvane::tests::FakeUiServices> ui_ = std::make_shared<dorvane::tests::FakeUiServices>();
    std::shared_ptr<MainWindowViewModel> vm_;
};

} // namespace

// New Connection is always available. Edit Connection and New Table need a connection or a node
// under one, and Design Table needs a table object, so a view does not qualify.
TEST_F(MainWindowEditorCommandsTest, AvailabilityFollowsTheSelection) {
    auto connection = Connection();
    DbObjectInfo table{
        .Schema = std::nullopt, .Name = "t", .Detail = std::nullopt, .Type = DbObjectType::Table};
    DbObjectInfo view = table;
    view.Type = DbObjectType::View;
    auto table_node = std::make_shared<ObjectNodeViewModel>(*connection, table);
    auto view_node = std::make_shared<ObjectNodeViewModel>(*connection, view);
    int notified = 0;
    // Counts canExecuteChanged of Design Table to show that it is raised on selection changes.
    QObject::connect(vm_->DesignTableCommand(), &mvvm::Command::canExecuteChanged, [&] { ++notified; });

    struct Case {
        TreeNodeViewModel::Ptr node;
        bool edit;
        bool new_table;
        bool design;
    };
    const Case cases[] = {
        {nullptr, false, false, false},  {vm_->Roots()[0], false, false, false},
        {connection, true, true, false}, {table_node, true, true, true},
        {view_node, true, true, false},
    };
    for (const auto& c : cases) {
        vm_->SetSelectedNode(c.node);
        EXPECT_TRUE(vm_->NewConnectionCommand()->canExecute());
        EXPECT_EQ(vm_->EditConnectionCommand()->canExecute(), c.edit);
        EXPECT_EQ(vm_->NewTableCommand()->canExecute(), c.new_table);
        EXPECT_EQ(vm_->DesignTableCommand()->canExecute(), c.design);
    }
    // Five cases raise four signals: the first case sets the selection to nullptr and raises none,
    // and each of the other four raises exactly one.
    EXPECT_EQ(notified, 4) << "one re-evaluation per selection change";
}

// The suggested group follows the selection: with nothing selected it is "Default", with a group
// it is that group, and with an object it is its connection's group. Cancelling saves nothing, and
// a confirmed dialog stores the profile and its password and then selects the new node.
TEST_F(MainWindowEditorCommandsTest, NewConnectionSuggestsTheSelectedGroupAndSavesTheResult) {
    std::vector<QString> groups;
    ui_->OnEditConnection = [&](std::shared_ptr<ConnectionEditorViewModel> editor) {
        groups.push_back(editor->Group().value_or(QStringLiteral("(none)")));
        EXPECT_EQ(editor->Title(), QStringLiteral("New Connection..."));
        // Returning false stands for Cancel in the dialog.
        return false;
    };
    auto connection = Connection();
    // A detached object node under the connection stands in for a selection deep in the tree.
    auto column = std::make_shared<ObjectNodeViewModel>(
        *connection, DbObjectInfo{.Schema = std::nullopt, .Name = "t", .Detail = std::nullopt});
    for (const TreeNodeViewModel::Ptr& node :
         {TreeNodeViewModel::Ptr(), vm_->Roots()[0], TreeNodeViewModel::Ptr(column)}) {
        vm_->SetSelectedNode(node);
        syncWait(Run(vm_->NewConnectionCommand()));
    }
    EXPECT_EQ(groups, (std::vector<QString>{"Default", "Prod", "Prod"}));
    EXPECT_EQ(host_->Connections->Items().size(), 1u) << "a cancelled dialog changes nothing";

    const auto second = (dir_ / "b.db").string();
    ui_->OnEditConnection = [&](std::shared_ptr<ConnectionEditorViewModel> editor) {
        editor->SetFilePath(QString::fromStdString(second));
        editor->SetName(QStringLiteral("second"));
        editor->SetPassword(QStringLiteral("s3cret"));
        return true;
    };
    // The object node is still selected from the loop, so the suggestion is "Prod" again.
    syncWait(Run(vm_->NewConnectionCommand()));
    ASSERT_EQ(host_->Connections->Items().size(), 2u);
    // The new profile is appended after the fixture's one, at index 1.
    const auto saved = host_->Connections->Items()[1];
    EXPECT_EQ(saved->FilePath, second);
    EXPECT_EQ(saved->Group, "Prod");
    EXPECT_EQ(host_->Connections->GetSecrets(*saved->Id).Password, "s3cret");
    ASSERT_TRUE(vm_->SelectedNode());
    EXPECT_EQ(vm_->SelectedNode()->Name(), QStringLiteral("second"));
}

// Saving an edit disconnects and collapses the old node and puts a new node, with the same Id and
// the new name, in its place and selected. With Save password off the typed password is not
// stored, while the SSH password loaded into the editor stays.
TEST_F(MainWindowEditorCommandsTest, EditConnectionSavesDisconnectsAndRebuilds) {
    auto old_node = Connection();
    old_node->SetIsExpanded(true);
    // The node must be live before the edit, to show that the save closes it.
    ASSERT_TRUE(waitUntil([&] { return old_node->IsConnected() && old_node->IsLoaded(); }));
    vm_->SetSelectedNode(old_node);
    ui_->OnEditConnection = [&](std::shared_ptr<ConnectionEditorViewModel> editor) {
        EXPECT_EQ(editor->Title(), QStringLiteral("Edit Connection..."));
        EXPECT_EQ(editor->SshPassword(), QStringLiteral("old"));
        editor->SetName(QStringLiteral("renamed"));
        editor->SetPassword(QStringLiteral("typed"));
        editor->SetSavePassword(false);
        return true;
    };
    syncWait(Run(vm_->EditConnectionCommand()));
    EXPECT_FALSE(old_node->IsConnected());
    EXPECT_FALSE(old_node->IsExpanded()) << "collapsed, so it does not reopen on the old profile";
    ASSERT_TRUE(vm_->SelectedNode());
    EXPECT_NE(vm_->SelectedNode(), old_node);
    EXPECT_EQ(vm_->SelectedNode()->Name(), QStringLiteral("renamed"));
    ASSERT_EQ(host_->Connections->Items().size(), 1u);
    const auto profile = host_->Connections->Items()[0];
    EXPECT_EQ(profile->Id, old_node->Profile()->Id);
    EXPECT_EQ(profile->Name, "renamed");
    const auto secrets = host_->Connections->GetSecrets(*profile->Id);
    EXPECT_FALSE(secrets.Password.has_value()) << "without Save password the password is not stored";
    EXPECT_EQ(secrets.SshPassword, "old");
}

// Cancelling New Table leaves the status alone. Applying reports the trimmed table name and
// reloads the Tables folder because it is expanded.
TEST_F(MainWindowEditorCommandsTest, DesignTableReportsTheAppliedTableAndReloadsTheTables) {
    auto connection = Connection();
    connection->SetIsExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return connection->IsLoaded(); })) << vm_->Status().toStdString();
    auto tables = std::dynamic_pointer_cast<FolderNodeViewModel>(connection->Children()[0]);
    ASSERT_TRUE(tables);
    tables->SetIsExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return tables->IsLoaded(); }));
    // a.db starts empty, so the folder has no tables.
    EXPECT_TRUE(tables->Children().empty());

    vm_->SetSelectedNode(tables);
    const QString status = vm_->Status();
    ui_->OnDesignTable = [&](std::shared_ptr<TableDesignerViewModel>) { return false; };
    syncWait(Run(vm_->NewTableCommand()));
    EXPECT_EQ(vm_->Status(), status);

    std::shared_ptr<TableDesignerViewModel> shown;
    ui_->OnDesignTable = [&](std::shared_ptr<TableDesignerViewModel> designer) {
        shown = designer;
        // The padded name comes back trimmed in the status line below.
        designer->SetTableName(QStringLiteral(" orders "));
        // Stands in for the dialog's apply.
        sqlite3* db = nullptr;
        sqlite3_open(file_.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE orders (id INTEGER)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return true;
    };
    syncWait(Run(vm_->NewTableCommand()));
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->IsNew());
    EXPECT_EQ(shown->Connection(), connection);
    EXPECT_EQ(vm_->Status(), QStringLiteral("Table orders updated."));
    // The expanded Tables folder reloads at once.
    ASSERT_TRUE(waitUntil([&] { return tables->IsLoaded() && tables->Children().size() == 1; }));
    EXPECT_EQ(tables->Children()[0]->Name(), QStringLiteral("orders"));
}

// While the secret store refuses to write, Save fails without losing the form or touching any
// file. Once the store works again, the same editor saves exactly one profile.
TEST(MainWindowConnectionSaveTest, AFailedSaveKeepsTheDialogOpenAndChangesNothing) {
    localization::Loc::Initialize(QStringLiteral("en"));
    TempDir dir;
    // A damaged key file makes the secret store refuse every password, as a
    // locked keyring does; it is never replaced, so the refusal lasts.
    const auto key = dir / "keys" / "dorvane-keys" / "master.key";
    // A five-byte file stands in for a damaged master key.
    dorvane::tests::WriteFile(key, "short");
    const char* old_data_home = std::getenv("XDG_DATA_HOME");
    const std::string restore = old_data_home != nullptr ? old_data_home : "";
    ::setenv("XDG_DATA_HOME", (dir / "keys").c_str(), 1);
    auto host = AppHost::Create(dir / "data");
    ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
    auto existing = std::make_shared<ConnectionProfile>();
    existing->Kind = DbKind::Sqlite;
    existing->FilePath = (dir / "a.db").string();
    existing->Name = "existing";
    host->Connections->Upsert(existing);
    auto ui = std::make_shared<dorvane::tests::FakeUiServices>();
    auto vm = std::make_shared<MainWindowViewModel>(host, ui);
    // A snapshot of the connections file, compared after the failed save.
    const std::string list_before = dorvane::tests::ReadFile(host->Connections->Path());

    std::shared_ptr<ConnectionEditorViewModel> shown;
    ui->OnEditConnection = [&](std::shared_ptr<ConnectionEditorViewModel> editor) {
        shown = editor;
        editor->SetFilePath(QString::fromStdString((dir / "b.db").string()));
        editor->SetName(QStringLiteral("second"));
        editor->SetPassword(QStringLiteral("Pw-typed"));
        return true;
    };
    // The dialog answers Save, but storing the secret fails.
    syncWait(RunCommand(vm->NewConnectionCommand()));
    ASSERT_TRUE(shown);
    // The form keeps what was typed, the message line says why.
    EXPECT_EQ(shown->Name(), QStringLiteral("second"));
    EXPECT_EQ(shown->Password(), QStringLiteral("Pw-typed"));
    ASSERT_TRUE(shown->TestMessage());
    // The message says why the save failed and never echoes the typed password.
    EXPECT_TRUE(shown->TestMessage()->contains(QStringLiteral("key file"), Qt::CaseInsensitive))
        << shown->TestMessage()->toStdString();
    EXPECT_FALSE(shown->TestMessage()->contains(QStringLiteral("Pw-typed")));
    // Nothing half-saved: no profile in memory, the files as they were.
    ASSERT_EQ(host->Connections->Items().size(), 1u);
    EXPECT_EQ(dorvane::tests::ReadFile(host->Connections->Path()), list_before);
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "secrets.json"));
    // The tree still shows only the existing connection.
    EXPECT_EQ(vm->Roots()[0]->Children().size(), 1u);

    // Once the secrets can be stored, Save again adds exactly one profile.
    std::filesystem::remove(key);
    // With the damaged key gone, the same editor's save succeeds and the count goes from 1 to 2,
    // so the failed attempt left no half-added entry.
    EXPECT_TRUE(syncWait(shown->SaveAsync()));
    ASSERT_EQ(host->Connections->Items().size(), 2u);
    EXPECT_EQ(host->Connections->GetSecrets(*host->Connections->Items()[1]->Id).Password, "Pw-typed");
}
