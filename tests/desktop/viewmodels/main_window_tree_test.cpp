// The main window's tree, headless over a temporary data folder and real
// SQLite files: groups and their order; rebuilds (import, language) close the
// sessions of the nodes they drop; open documents follow their connection's
// new node and keep the object and column names the tree had listed for
// them; names listed under the new node reach them.

#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/connection_editor_view_model.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/viewmodels/tree_node_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/desktop/viewmodels/main_window_support.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace dorvane::desktop;
using namespace dorvane::desktop::viewmodels;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using dorvane::desktop::localization::Loc;
using dorvane::tests::Execute;
using dorvane::tests::MainWindowCommandsTest;
using dorvane::tests::MainWindowViewModelTest;
using dorvane::tests::MakeDatabase;
using dorvane::tests::Names;
using dorvane::tests::Q;
using dorvane::tests::SqliteProfile;
using dorvane::tests::syncWait;
using dorvane::tests::TempDir;
using dorvane::tests::waitUntil;
using dorvane::tests::WriteFile;
using MessageKind = dorvane::desktop::services::MessageKind;
namespace fs = std::filesystem;

namespace {

// Setting the node expanded starts its load, and the wait polls IsLoaded with 10000 passed to
// waitUntil; a failed ASSERT here returns only from this helper, so the node's name is streamed to
// tell which expansion never finished.
void ExpandAndWait(TreeNodeViewModel& node) {
    node.SetIsExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return node.IsLoaded(); }, 10000)) << node.Name().toStdString();
}

// Each test starts from two SQLite files with one table each, a host over the data folder, the
// single stored profile "shop" on shop.db, and a view model over it; other.db is what the rebuilds
// and the edit point at.
class MainWindowRebuildTest : public testing::Test {
public:
    void SetUp() override {
        // The tests compare English texts, and TearDown resets the language too, so a switch to
        // zh-CN in one test cannot leak into the next.
        Loc::Initialize(QStringLiteral("en"));
        dorvane::tests::ExecSqlite(dir_ / "shop.db",
                                   "create table customers(id integer primary key, city text)");
        dorvane::tests::ExecSqlite(dir_ / "other.db",
                                   "create table parts(id integer primary key, weight real)");
        host_ = AppHost::Create(dir_ / "data");
        profile_->Kind = DbKind::Sqlite;
        profile_->Name = "shop";
        profile_->FilePath = (dir_ / "shop.db").string();
        host_->Connections->Upsert(profile_);
        vm_ = std::make_shared<MainWindowViewModel>(host_, ui_);
    }
    void TearDown() override { Loc::Initialize(QStringLiteral("en")); }

    // Looked up by the profile's Id on every call, because a rebuild replaces the node object
    // while the Id stays; a pointer kept from before a rebuild is the discarded node.
    std::shared_ptr<ConnectionNodeViewModel> Node() const { return vm_->FindNode(*profile_->Id); }

    // Lists the tables and the columns of the first one under the node.
    static void ListEverything(ConnectionNodeViewModel& node) {
        // Children()[0] is the first folder under the connection and its first child the first
        // table; expanding that table lists its columns, so customers and city become names the
        // tree has listed.
        ExpandAndWait(node);
        auto tables = node.Children()[0];
        ExpandAndWait(*tables);
        ExpandAndWait(*tables->Children()[0]);
    }

    TempDir dir_;
    std::shared_ptr<ConnectionProfile> profile_ = std::make_shared<ConnectionProfile>();
    std::shared_ptr<AppHost> host_;
    std::shared_ptr<dorvane::tests::FakeUiServices> ui_ = std::make_shared<dorvane::tests::FakeUiServices>();
    std::shared_ptr<MainWindowViewModel> vm_;
};

} // namespace

TEST_F(MainWindowRebuildTest, ADocumentFollowsItsConnectionsNewNodeAndKeepsItsWords) {
    // Each entry pairs a SCOPED_TRACE label with an action that must replace the shop node, so the
    // same document is carried through five different rebuilds in a row.
    const std::pair<const char*, std::function<void(MainWindowRebuildTest&)>> rebuilds[] = {
        {"reload", [](MainWindowRebuildTest& t) { t.vm_->ReloadTree(); }},
        {"refresh with nothing selected",
         [](MainWindowRebuildTest& t) {
             // With no node selected, refresh acts on the whole tree rather than one node, which
             // is why the node object changes here.
             t.vm_->SetSelectedNode(nullptr);
             t.vm_->RefreshCommand()->execute();
         }},
        {"language",
         [](MainWindowRebuildTest& t) { Execute(t.vm_->SetLanguageCommand(), QStringLiteral("zh-CN")); }},
        {"new database file's profile",
         [](MainWindowRebuildTest& t) {
             // Adding other.db's profile rebuilds the tree, even though shop's own profile is
             // unchanged.
             ASSERT_TRUE(t.vm_->OpenDatabaseFile(QString::fromStdString((t.dir_ / "other.db").string())));
         }},
        {"import",
         [](MainWindowRebuildTest& t) {
             auto imported = std::make_shared<ConnectionProfile>();
             imported->Kind = DbKind::Sqlite;
             imported->Name = "imported";
             imported->FilePath = (t.dir_ / "other.db").string();
             const auto file = t.dir_ / "export.json";
             // The fake's OpenPaths is the answer it gives to the file picker, so the import
             // command reads this export file without a dialog.
             t.host_->Connections->Export(file, {imported}, false);
             t.ui_->OpenPaths = {QString::fromStdString(file.string())};
             Execute(t.vm_->ImportConnectionsCommand());
         }},
    };
    // The words are listed before the document exists; adding it with shop selected binds it to
    // that node, and the asserts prove customers and city reached it before any rebuild.
    ListEverything(*Node());
    vm_->SetSelectedNode(Node());
    const auto document = vm_->AddDocument();
    ASSERT_EQ(document->Connection(), Node());
    ASSERT_TRUE(document->CompletionWords().contains(QStringLiteral("customers")));
    ASSERT_TRUE(document->CompletionWords().contains(QStringLiteral("city")));

    // Old and new node are taken around each rebuild; ASSERT_NE proves a rebuild really happened,
    // and the words must survive although the new node has listed nothing yet.
    for (const auto& [name, rebuild] : rebuilds) {
        SCOPED_TRACE(name);
        const auto old = Node();
        rebuild(*this);
        const auto now = Node();
        ASSERT_TRUE(now);
        ASSERT_NE(now, old);
        EXPECT_EQ(document->Connection(), now);
        const auto words = document->CompletionWords();
        EXPECT_TRUE(words.contains(QStringLiteral("customers"))) << words.join(u' ').left(200).toStdString();
        EXPECT_TRUE(words.contains(QStringLiteral("city")));
        // The discarded node's session closes; the document's own stays usable.
        EXPECT_TRUE(waitUntil([&] { return !old->IsConnected(); }));
        syncWait(document->ExecuteAsync(QStringLiteral("select count(*) from customers")));
        EXPECT_FALSE(document->Messages().startsWith(QStringLiteral("\u2716")))
            << document->Messages().toStdString();
        // Back to English after every round, so the language entry does not leave later rounds in
        // zh-CN.
        Loc::Initialize(QStringLiteral("en"));
    }
}

TEST_F(MainWindowRebuildTest, AfterAnEditTheDocumentTakesTheNamesListedUnderTheNewNode) {
    ListEverything(*Node());
    vm_->SetSelectedNode(Node());
    const auto document = vm_->AddDocument();
    // The fake editor points the profile at other.db and accepts by returning true, so the command
    // saves the change and rebuilds.
    ui_->OnEditConnection = [&](std::shared_ptr<ConnectionEditorViewModel> editor) {
        editor->SetFilePath(QString::fromStdString((dir_ / "other.db").string()));
        return true;
    };
    Execute(vm_->EditConnectionCommand());
    // The edited connection was disconnected: its names went with the old database.
    ASSERT_EQ(document->Connection(), Node());
    // The edit drops the names listed from shop.db rather than keeping them as a rebuild does;
    // only after the new node lists other.db do parts and weight reach the document.
    EXPECT_FALSE(document->CompletionWords().contains(QStringLiteral("customers")));
    ListEverything(*Node());
    EXPECT_TRUE(document->CompletionWords().contains(QStringLiteral("parts")));
    EXPECT_TRUE(document->CompletionWords().contains(QStringLiteral("weight")));
}

TEST_F(MainWindowRebuildTest, TitlesAndEditHintsFollowALanguageSwitchAndFileNamesStay) {
    // Untitled documents are numbered in the order they are added: plain gets 1, and on_shop gets
    // 2 with its connection's name appended; the script's title is its file name.
    const auto plain = vm_->AddDocument();
    vm_->SetSelectedNode(Node());
    const auto on_shop = vm_->AddDocument();
    const auto script = dir_ / "report.sql";
    dorvane::tests::WriteFile(script, "select 1");
    ui_->OpenPaths = {QString::fromStdString(script.string())};
    Execute(vm_->OpenScriptCommand());
    const auto opened = vm_->SelectedDocument();
    ASSERT_EQ(opened->Title(), QStringLiteral("report.sql"));

    // The text beside the edit buttons of a result that cannot be edited.
    syncWait(on_shop->ExecuteAsync(QStringLiteral("select 1 as a")));
    // A result of "select 1 as a" is not SELECT * from one table, so the read-only hint shows
    // beside the edit buttons.
    ASSERT_EQ(on_shop->PendingText(), Loc::T("D_ReadOnlyResult"));

    Execute(vm_->SetLanguageCommand(), QStringLiteral("zh-CN"));
    EXPECT_EQ(on_shop->PendingText(), Loc::T("D_ReadOnlyResult"));
    EXPECT_NE(on_shop->PendingText(),
              QStringLiteral("Read-only: only results of SELECT * FROM one table can be edited."));
    // Comparing against the localized format and against the English text proves the title was
    // rendered again in zh-CN rather than kept.
    EXPECT_EQ(plain->Title(), Loc::F("D_Untitled", {1}));
    EXPECT_NE(plain->Title(), QStringLiteral("Query 1"));
    EXPECT_EQ(on_shop->Title(), Loc::F("D_Untitled", {2}) + QStringLiteral(" \u2014 shop"));
    // File names are not translated, so the script's title is unchanged by the switch.
    EXPECT_EQ(opened->Title(), QStringLiteral("report.sql"));
    Execute(vm_->SetLanguageCommand(), QStringLiteral("en"));
    EXPECT_EQ(plain->Title(), QStringLiteral("Query 1"));
    EXPECT_EQ(on_shop->Title(), QStringLiteral("Query 2 \u2014 shop"));
}

TEST_F(MainWindowViewModelTest, GroupsByExactKeyBlankBeingDefaultSortedIgnoringCase) {
    // The free SqliteProfile takes file, group, name: "Prod" and "prod" stay two groups because
    // keys match exactly, the blank "  " falls into Default, and names sort ignoring case, so
    // alpha before Zed and A before b.
    profiles_ = {SqliteProfile("/p1.db", "Prod", "b"), SqliteProfile("/p2.db", "prod", "x"),
                 SqliteProfile("/d1.db", "Default", "Zed"), SqliteProfile("/d2.db", "  ", "alpha"),
                 SqliteProfile("/p3.db", "Prod", "A")};
    const auto vm = Make();
    ASSERT_EQ(vm->Roots().size(), 3);
    EXPECT_EQ(vm->Roots()[0]->Name(), QStringLiteral("Default"));
    EXPECT_EQ(Names(*vm->Roots()[0]), (QStringList{QStringLiteral("alpha"), QStringLiteral("Zed")}));
    EXPECT_EQ(vm->Roots()[1]->Name(), QStringLiteral("Prod"));
    EXPECT_EQ(Names(*vm->Roots()[1]), (QStringList{QStringLiteral("A"), QStringLiteral("b")}));
    EXPECT_EQ(vm->Roots()[2]->Name(), QStringLiteral("prod"));
    EXPECT_TRUE(vm->Roots()[0]->IsExpanded());
    EXPECT_EQ(vm->Status(), QStringLiteral("Ready"));
}

TEST_F(MainWindowCommandsTest, RebuildsByImportAndLanguageCloseTheSessionsOfTheNodesTheyDrop) {
    MakeDatabase(dir_ / "a.db");
    // The fixture's own SqliteProfile takes file, name, group; the empty secrets store the profile
    // without any.
    profiles_ = {{SqliteProfile(dir_ / "a.db", "alpha"), {}}};
    const auto vm = Make();

    // An export file with one profile, written by the store itself.
    const auto exported = dir_ / "exported.json";
    // The imported profile lands in group "Other", which becomes the second root after Default.
    host_->Connections->Export(exported, {SqliteProfile(dir_ / "a.db", "imported", "Other")}, false);

    auto old = NodeAt(*vm, 0, 0);
    // Connect opens the session through the tree; once the import drops this node its session's
    // Connection() turns null.
    const auto session = Connect(*old);
    ui_->OpenPaths = {Q(exported)};
    Execute(vm->ImportConnectionsCommand());
    ASSERT_EQ(ui_->Pickers.size(), 1u);
    EXPECT_EQ(ui_->Pickers[0].Title, QStringLiteral("Import Connections..."));
    ASSERT_EQ(ui_->Messages.size(), 1u);
    EXPECT_EQ(ui_->Messages[0].Kind, MessageKind::Information);
    EXPECT_EQ(ui_->Messages[0].Text, QStringLiteral("Imported 1 connections."));
    ASSERT_EQ(vm->Roots().size(), 2);
    EXPECT_EQ(vm->Roots()[1]->Name(), QStringLiteral("Other"));
    EXPECT_NE(NodeAt(*vm, 0, 0), old);
    ASSERT_TRUE(waitUntil([&] { return session->Connection() == nullptr && !old->IsConnected(); }));
    EXPECT_FALSE(old->IsConnected());

    // The language switch rebuilds the tree too.
    old = NodeAt(*vm, 1, 0);
    const auto second = Connect(*old);
    // Switching to the language already in use still rebuilds the tree and closes the session of
    // the dropped node.
    Execute(vm->SetLanguageCommand(), QStringLiteral("en"));
    ASSERT_TRUE(waitUntil([&] { return second->Connection() == nullptr && !old->IsConnected(); }));
    EXPECT_FALSE(old->IsConnected());

    // A file that is no export file: an error window, nothing added.
    WriteFile(dir_ / "other.json", R"({"format": "someone-elses-list", "version": 1, "connections": []})");
    ui_->OpenPaths = {Q(dir_ / "other.json")};
    Execute(vm->ImportConnectionsCommand());
    ASSERT_EQ(ui_->Messages.size(), 2u);
    EXPECT_EQ(ui_->Messages[1].Kind, MessageKind::Error);
    EXPECT_EQ(ui_->Messages[1].Text, QStringLiteral("Not a Dorvane connection export file."));
    EXPECT_EQ(host_->Connections->Items().size(), 2u);
}
