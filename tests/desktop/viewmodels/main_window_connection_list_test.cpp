// The main window's connection-list commands, headless: delete, export and
// import, the 1.x cache and new database files, over a temporary data folder
// and real SQLite files.

#include "core/connections/connection_secrets.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/viewmodels/tree_node_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/desktop/viewmodels/main_window_support.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace dorvane::desktop;
using namespace dorvane::desktop::viewmodels;
using dorvane::core::connections::ConnectionSecrets;
using dorvane::tests::Execute;
using dorvane::tests::MainWindowCommandsTest;
using dorvane::tests::MakeDatabase;
using dorvane::tests::Names;
using dorvane::tests::Pump;
using dorvane::tests::Q;
using dorvane::tests::ReadFile;
using dorvane::tests::syncWait;
using dorvane::tests::waitUntil;
using dorvane::tests::WriteFile;
using MessageKind = dorvane::desktop::services::MessageKind;
namespace fs = std::filesystem;

TEST_F(MainWindowCommandsTest, DeleteAsksThenClosesTheSessionAndRemovesTheProfile) {
    MakeDatabase(dir_ / "a.db");
    profiles_ = {{SqliteProfile(dir_ / "a.db", "alpha"), {}}, {SqliteProfile(dir_ / "b.db", "beta"), {}}};
    const auto vm = Make();
    auto* del = vm->DeleteConnectionCommand();

    // Only nodes that belong to a connection; a column belongs to none.
    EXPECT_FALSE(del->canExecute());
    vm->SetSelectedNode(vm->Roots()[0]);
    EXPECT_FALSE(del->canExecute());
    const auto node = NodeAt(*vm, 0, 0);
    const auto session = Connect(*node);
    ASSERT_TRUE(session && session->Connection());
    auto tables = node->Children()[0];
    tables->SetIsExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return tables->IsLoaded(); }));
    auto table = tables->Children()[0];
    table->SetIsExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return table->IsLoaded(); }));
    vm->SetSelectedNode(table->Children()[0]);
    EXPECT_EQ(vm->SelectedNode()->Kind(), NodeKind::Column);
    EXPECT_FALSE(del->canExecute());
    vm->SetSelectedNode(table);
    EXPECT_TRUE(del->canExecute());

    // "No" changes nothing.
    ui_->ConfirmAnswers = {false};
    Execute(del);
    ASSERT_EQ(ui_->Confirms.size(), 1u);
    EXPECT_EQ(ui_->Confirms[0].Title, QStringLiteral("Confirm"));
    EXPECT_EQ(ui_->Confirms[0].Text, QStringLiteral("Delete connection \"alpha\"?"));
    EXPECT_EQ(host_->Connections->Items().size(), 2u);
    EXPECT_TRUE(node->IsConnected());

    // "Yes" from a table node deletes its connection and closes its session
    // first, without the reset opening a new one.
    ui_->ConfirmAnswers = {true};
    Execute(del);
    EXPECT_FALSE(node->IsConnected());
    EXPECT_EQ(session->Connection(), nullptr);
    ASSERT_EQ(host_->Connections->Items().size(), 1u);
    EXPECT_EQ(host_->Connections->Items()[0]->Name, "beta");
    ASSERT_EQ(vm->Roots().size(), 1);
    EXPECT_EQ(Names(*vm->Roots()[0]), QStringList{QStringLiteral("beta")});
    Pump(100);
    EXPECT_FALSE(node->IsConnected());
    EXPECT_TRUE(ui_->Messages.empty());
}

TEST_F(MainWindowCommandsTest, ExportAsksAboutPasswordsWithNoAsTheDefault) {
    ConnectionSecrets secrets;
    secrets.Password = "s3cret-pw";
    profiles_ = {{SqliteProfile(dir_ / "a.db", "alpha"), secrets}};
    const auto vm = Make();
    auto* exportCommand = vm->ExportConnectionsCommand();
    const auto file = dir_ / "out" / "list.json";
    fs::create_directories(file.parent_path());

    // Cancelling the picker exports nothing and asks nothing more.
    Execute(exportCommand);
    ASSERT_EQ(ui_->Pickers.size(), 1u);
    EXPECT_TRUE(ui_->Pickers[0].Save);
    EXPECT_EQ(ui_->Pickers[0].SuggestedName, QStringLiteral("dorvane-connections.json"));
    ASSERT_EQ(ui_->Pickers[0].Filters.size(), 1u);
    EXPECT_EQ(ui_->Pickers[0].Filters[0].Patterns, QStringList{QStringLiteral("*.json")});
    EXPECT_TRUE(ui_->Messages.empty());

    // The question is a warning, whose default answer (Enter, closing it) is No:
    // the file is written without the password.
    ui_->SavePaths = {Q(file)};
    Execute(exportCommand);
    ASSERT_EQ(ui_->Messages.size(), 1u);
    EXPECT_EQ(ui_->Messages[0].Kind, MessageKind::Warning);
    EXPECT_EQ(ui_->Messages[0].Title, QStringLiteral("Export Connections..."));
    EXPECT_TRUE(ui_->Messages[0].Text.contains(QStringLiteral("plain text")));
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(ReadFile(file).find("s3cret-pw"), std::string::npos);
    EXPECT_NE(ReadFile(file).find("alpha"), std::string::npos);
    EXPECT_EQ(vm->Status(), Q(file));

    // Only a deliberate Yes puts it in.
    ui_->SavePaths = {Q(file)};
    ui_->MessageAnswers = {true};
    Execute(exportCommand);
    EXPECT_NE(ReadFile(file).find("s3cret-pw"), std::string::npos);

    // A path that cannot be written: an error window, the status unchanged.
    vm->SetStatus(QStringLiteral("before"));
    ui_->SavePaths = {Q(file.parent_path())}; // a folder
    ui_->MessageAnswers = {false};
    Execute(exportCommand);
    ASSERT_EQ(ui_->Messages.size(), 4u);
    EXPECT_EQ(ui_->Messages[3].Kind, MessageKind::Error);
    EXPECT_EQ(ui_->Messages[3].Title, QStringLiteral("Error"));
    EXPECT_EQ(vm->Status(), QStringLiteral("before"));
}

TEST_F(MainWindowCommandsTest, LegacyImportTakesTheDataFolderCacheElseAPickedFile) {
    const auto vm = Make();
    const std::string cache = R"([
        {"MyLoginInfo": {"$type": "Old.App.LoginInfo_SQLite, OldApp", "DbFile": "/srv/old/legacy.db"},
         "GroupName": "Legacy"},
        {"MyLoginInfo": {"$type": "LoginInfo_MySQL", "Server": "db1", "Database": "shop", "Pwd": "pw1"}},
        {"NotAConnection": true},
    ])";

    // No cache in the data folder: a picker; cancelling it ends the command.
    Execute(vm->ImportLegacyCommand());
    ASSERT_EQ(ui_->Pickers.size(), 1u);
    EXPECT_EQ(ui_->Pickers[0].Title, QStringLiteral("Import from Dorvane 1.x"));
    ASSERT_EQ(ui_->Pickers[0].Filters.size(), 2u);
    EXPECT_EQ(ui_->Pickers[0].Filters[0].Name, QStringLiteral("Dorvane 1.x"));
    EXPECT_EQ(ui_->Pickers[0].Filters[0].Patterns,
              (QStringList{QStringLiteral("conn_cache.json"), QStringLiteral("conn_cache.bin")}));
    EXPECT_TRUE(ui_->Messages.empty());
    EXPECT_TRUE(host_->Connections->Items().empty());

    // A picked file of any name is read as JSON.
    WriteFile(dir_ / "saved-list.txt", cache);
    ui_->OpenPaths = {Q(dir_ / "saved-list.txt")};
    Execute(vm->ImportLegacyCommand());
    ASSERT_EQ(ui_->Messages.size(), 1u);
    EXPECT_EQ(ui_->Messages[0].Text, QStringLiteral("Imported 2 connections."));
    ASSERT_EQ(vm->Roots().size(), 2);
    EXPECT_EQ(vm->Roots()[0]->Name(), QStringLiteral("Default"));
    EXPECT_EQ(Names(*vm->Roots()[0]), QStringList{QStringLiteral("MySql - db1/shop")});
    EXPECT_EQ(Names(*vm->Roots()[1]), QStringList{QStringLiteral("Sqlite - legacy.db")});
    const auto mysql = NodeAt(*vm, 0, 0)->Profile();
    EXPECT_EQ(host_->Connections->GetSecrets(*mysql->Id).Password, "pw1");

    // The data folder's cache is taken without asking, and each import adds anew.
    WriteFile(host_->Root() / "conn_cache.json", cache);
    Execute(vm->ImportLegacyCommand());
    EXPECT_EQ(ui_->Pickers.size(), 2u);
    EXPECT_EQ(host_->Connections->Items().size(), 4u);

    // A cache that is not JSON: an error window, nothing added.
    WriteFile(host_->Root() / "conn_cache.json", "[{oops");
    Execute(vm->ImportLegacyCommand());
    ASSERT_EQ(ui_->Messages.size(), 3u);
    EXPECT_EQ(ui_->Messages[2].Kind, MessageKind::Error);
    EXPECT_EQ(host_->Connections->Items().size(), 4u);
}

TEST_F(MainWindowCommandsTest, NewDatabaseFileCreatesTheFileAndOpensItInANewDocument) {
    const auto vm = Make();
    auto* command = vm->NewDatabaseFileCommand();
    Execute(command);
    ASSERT_EQ(ui_->Pickers.size(), 1u);
    EXPECT_EQ(ui_->Pickers[0].Title, QStringLiteral("New database file..."));
    EXPECT_EQ(ui_->Pickers[0].SuggestedName, QStringLiteral("new.db"));
    ASSERT_FALSE(ui_->Pickers[0].Filters.empty());
    EXPECT_TRUE(ui_->Pickers[0].Filters[0].Patterns.contains(QStringLiteral("*.db")));
    EXPECT_TRUE(vm->Documents().empty());

    const auto file = dir_ / "made" / "Shop.db";
    fs::create_directories(file.parent_path());
    ui_->SavePaths = {Q(file)};
    Execute(command);
    ASSERT_TRUE(fs::exists(file));
    ASSERT_EQ(vm->Documents().size(), 1);
    const auto document = vm->SelectedDocument();
    ASSERT_TRUE(document && document->Connection());
    EXPECT_EQ(document->Title(), QStringLiteral("Query 1 \u2014 Shop.db"));
    const auto profile = document->Connection()->Profile();
    EXPECT_EQ(profile->Group, "Files");
    EXPECT_EQ(profile->FilePath, file.string());
    EXPECT_EQ(vm->SelectedConnection(), document->Connection().get());
    // The node was expanded, so its session opened on the new file.
    ASSERT_TRUE(waitUntil([&] { return document->Connection()->IsLoaded(); }));
    EXPECT_TRUE(document->Connection()->IsConnected());

    // The same file again: the creator's error, nothing opened.
    ui_->SavePaths = {Q(file)};
    Execute(command);
    ASSERT_EQ(ui_->Messages.size(), 1u);
    EXPECT_EQ(ui_->Messages[0].Kind, MessageKind::Error);
    EXPECT_TRUE(ui_->Messages[0].Text.startsWith(QStringLiteral("File already exists")));
    EXPECT_EQ(vm->Documents().size(), 1);

    // File names differ by case here: another spelling is another file and profile.
    MakeDatabase(dir_ / "made" / "shop.db");
    ASSERT_TRUE(vm->OpenDatabaseFile(Q(dir_ / "made" / "shop.db")));
    ASSERT_TRUE(vm->OpenDatabaseFile(Q(dir_ / "made" / "." / "Shop.db")));
    EXPECT_EQ(host_->Connections->Items().size(), 2u);

    // The shutdown leaves every session closed, expanded nodes included.
    auto* node = vm->SelectedConnection();
    ASSERT_TRUE(node && node->IsExpanded());
    ASSERT_TRUE(waitUntil([&] { return node->IsConnected() && node->IsLoaded(); }));
    syncWait(vm->ShutdownAsync());
    Pump(200);
    for (const auto& group : vm->Roots()) {
        for (const auto& child : group->Children()) {
            EXPECT_FALSE(std::dynamic_pointer_cast<ConnectionNodeViewModel>(child)->IsConnected());
        }
    }
}

