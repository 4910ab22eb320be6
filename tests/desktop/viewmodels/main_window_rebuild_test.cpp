// Open documents through tree rebuilds, headless over real SQLite files: a
// document follows its connection's new node and keeps the object and column
// names the tree had listed for it; names listed under the new node reach it.

#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/connection_editor_view_model.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/viewmodels/tree_node_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace dorvane::desktop;
using namespace dorvane::desktop::viewmodels;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using dorvane::desktop::localization::Loc;
using dorvane::tests::syncWait;
using dorvane::tests::TempDir;
using dorvane::tests::waitUntil;
namespace fs = std::filesystem;

namespace {

// Casts the command to mvvm::AsyncCommand without a check, so it only suits async commands;
// syncWait blocks until the returned task finishes.
void Execute(mvvm::Command* command, QVariant parameter = {}) {
    syncWait(static_cast<mvvm::AsyncCommand*>(command)->executeAsync(std::move(parameter)));
}

void ExpandAndWait(TreeNodeViewModel& node) {
    node.SetIsExpanded(true);
    // A failed wait ends only this helper, not the calling test; the node's name is printed to
    // show which load did not finish.
    ASSERT_TRUE(waitUntil([&] { return node.IsLoaded(); }, 10000)) << node.Name().toStdString();
}

class MainWindowRebuildTest : public testing::Test {
public:
    // The two databases hold different tables, so names from shop.db (customers, city) can be told
    // apart from those of other.db (parts, weight). The profile is stored before the view model is
    // built, so the first tree already lists it.
    void SetUp() override {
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
    // Loc is initialized through a static call, so a test that switched to zh-CN would otherwise
    // leave that language for the tests after it.
    void TearDown() override { Loc::Initialize(QStringLiteral("en")); }

    // Looked up by id on every call, so after a rebuild it returns the new node, not one held from
    // before.
    std::shared_ptr<ConnectionNodeViewModel> Node() const { return vm_->FindNode(*profile_->Id); }

    // Lists the tables and the columns of the first one under the node.
    static void ListEverything(ConnectionNodeViewModel& node) {
        ExpandAndWait(node);
        // The first child is taken as the tables folder; expanding its first table below lists
        // that table's columns.
        auto tables = node.Children()[0];
        ExpandAndWait(*tables);
        ExpandAndWait(*tables->Children()[0]);
    }

    // Members are destroyed in reverse order, so vm_ and host_ go before the temporary folder that
    // holds their files.
    TempDir dir_;
    std::shared_ptr<ConnectionProfile> profile_ = std::make_shared<ConnectionProfile>();
    std::shared_ptr<AppHost> host_;
    std::shared_ptr<dorvane::tests::FakeUiServices> ui_ = std::make_shared<dorvane::tests::FakeUiServices>();
    std::shared_ptr<MainWindowViewModel> vm_;
};

} // namespace

TEST_F(MainWindowRebuildTest, ADocumentFollowsItsConnectionsNewNodeAndKeepsItsWords) {
    // The entries run in order over one fixture and one document, so each rebuild starts from the
    // tree the previous one left.
    const std::pair<const char*, std::function<void(MainWindowRebuildTest&)>> rebuilds[] = {
        {"reload", [](MainWindowRebuildTest& t) { t.vm_->ReloadTree(); }},
        {"refresh with nothing selected",
         [](MainWindowRebuildTest& t) {
             t.vm_->SetSelectedNode(nullptr);
             t.vm_->RefreshCommand()->execute();
         }},
        {"language",
         [](MainWindowRebuildTest& t) { Execute(t.vm_->SetLanguageCommand(), QStringLiteral("zh-CN")); }},
        {"new database file's profile",
         [](MainWindowRebuildTest& t) {
             // An ASSERT here returns only from the lambda; the loop's checks still run.
             ASSERT_TRUE(t.vm_->OpenDatabaseFile(QString::fromStdString((t.dir_ / "other.db").string())));
         }},
        {"import",
         [](MainWindowRebuildTest& t) {
             auto imported = std::make_shared<ConnectionProfile>();
             imported->Kind = DbKind::Sqlite;
             imported->Name = "imported";
             imported->FilePath = (t.dir_ / "other.db").string();
             const auto file = t.dir_ / "export.json";
             t.host_->Connections->Export(file, {imported}, false);
             // The fake UI answers the import's file question with these paths.
             t.ui_->OpenPaths = {QString::fromStdString(file.string())};
             Execute(t.vm_->ImportConnectionsCommand());
         }},
    };
    // The tree is listed first, so the new document can take customers and city from it.
    ListEverything(*Node());
    vm_->SetSelectedNode(Node());
    const auto document = vm_->AddDocument();
    ASSERT_EQ(document->Connection(), Node());
    ASSERT_TRUE(document->CompletionWords().contains(QStringLiteral("customers")));
    ASSERT_TRUE(document->CompletionWords().contains(QStringLiteral("city")));

    for (const auto& [name, rebuild] : rebuilds) {
        SCOPED_TRACE(name);
        // Holding the old node keeps it alive, so its IsConnected can still be checked after the
        // rebuild drops it.
        const auto old = Node();
        rebuild(*this);
        const auto now = Node();
        ASSERT_TRUE(now);
        // Each rebuild must make a new node object, or following it would prove nothing.
        ASSERT_NE(now, old);
        EXPECT_EQ(document->Connection(), now);
        const auto words = document->CompletionWords();
        // On failure, the first 200 characters of the word list are printed.
        EXPECT_TRUE(words.contains(QStringLiteral("customers"))) << words.join(u' ').left(200).toStdString();
        EXPECT_TRUE(words.contains(QStringLiteral("city")));
        // The discarded node's session closes; the document's own stays usable.
        EXPECT_TRUE(waitUntil([&] { return !old->IsConnected(); }));
        // The query runs on the document's own session, after the old node's session has closed.
        syncWait(document->ExecuteAsync(QStringLiteral("select count(*) from customers")));
        // A message that starts with the ✖ mark is read as a failed run.
        EXPECT_FALSE(document->Messages().startsWith(QStringLiteral("\u2716")))
            << document->Messages().toStdString();
        // Resets the language after the "language" entry, so the later rebuilds run in English.
        Loc::Initialize(QStringLiteral("en"));
    }
}

TEST_F(MainWindowRebuildTest, AfterAnEditTheDocumentTakesTheNamesListedUnderTheNewNode) {
    ListEverything(*Node());
    vm_->SetSelectedNode(Node());
    const auto document = vm_->AddDocument();
    ui_->OnEditConnection = [&](std::shared_ptr<ConnectionEditorViewModel> editor) {
        // Pointing the profile at other.db changes the database that its names came from.
        editor->SetFilePath(QString::fromStdString((dir_ / "other.db").string()));
        return true;
    };
    Execute(vm_->EditConnectionCommand());
    // The edited connection was disconnected: its names went with the old database.
    ASSERT_EQ(document->Connection(), Node());
    EXPECT_FALSE(document->CompletionWords().contains(QStringLiteral("customers")));
    // Only a fresh listing under the new node brings parts and weight into the words.
    ListEverything(*Node());
    EXPECT_TRUE(document->CompletionWords().contains(QStringLiteral("parts")));
    EXPECT_TRUE(document->CompletionWords().contains(QStringLiteral("weight")));
}

TEST_F(MainWindowRebuildTest, TitlesAndEditHintsFollowALanguageSwitchAndFileNamesStay) {
    // Created with nothing selected, so it is untitled 1 with no connection suffix; the next
    // document is untitled 2 on shop.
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
    // A one-column literal result cannot be edited, so the hint is the read-only text.
    ASSERT_EQ(on_shop->PendingText(), Loc::T("D_ReadOnlyResult"));

    Execute(vm_->SetLanguageCommand(), QStringLiteral("zh-CN"));
    // The hint must equal the zh-CN text and differ from the English one: it is translated again,
    // not kept from before.
    EXPECT_EQ(on_shop->PendingText(), Loc::T("D_ReadOnlyResult"));
    EXPECT_NE(on_shop->PendingText(),
              QStringLiteral("Read-only: only results of SELECT * FROM one table can be edited."));
    EXPECT_EQ(plain->Title(), Loc::F("D_Untitled", {1}));
    EXPECT_NE(plain->Title(), QStringLiteral("Query 1"));
    EXPECT_EQ(on_shop->Title(), Loc::F("D_Untitled", {2}) + QStringLiteral(" \u2014 shop"));
    // A title that comes from a file name stays the same in every language.
    EXPECT_EQ(opened->Title(), QStringLiteral("report.sql"));
    Execute(vm_->SetLanguageCommand(), QStringLiteral("en"));
    // Switching back gives the exact English titles, so each number and suffix survived both
    // switches.
    EXPECT_EQ(plain->Title(), QStringLiteral("Query 1"));
    EXPECT_EQ(on_shop->Title(), QStringLiteral("Query 2 \u2014 shop"));
}
