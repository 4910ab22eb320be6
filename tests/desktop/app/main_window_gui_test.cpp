// The main window over a real SQLite file in a temporary data folder: the
// tree loads its levels lazily through the view, the file's profile is made
// once, and the close sequence stores the size before the window goes.

#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/views/main_window.hpp"
#include "desktop/views/theme.hpp"
#include "desktop/views/tree_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/gui_support.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <QCoroTimer>
#include <QMenuBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <vector>

using namespace dorvane::desktop;
using dorvane::tests::TempDir;
using dorvane::tests::waitUntil;

namespace {

// Creates two tables and one view. The tree is later expected to show 2 under Tables, big_orders
// under Views, and three columns (id, name, city) under customers.
void MakeSample(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* sql = "create table customers(id integer primary key, name text not null, city text);"
                      "create table orders(id integer primary key, customer_id integer, total real);"
                      "create view big_orders as select * from orders where total > 10;";
    // The callback and error-message arguments are null, so a failure shows only through the
    // return code.
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Each test gets a fresh data folder, host, view model, and a shown 1000×700 window. TearDown only
// resets the theme, because one test switches to Dark.
class MainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        MakeSample(db_path_);
        host_ = AppHost::Create(dir_ / "data");
        ui_ = std::make_shared<dorvane::tests::FakeUiServices>();
        vm_ = std::make_shared<viewmodels::MainWindowViewModel>(host_, ui_);
        window_ = std::make_unique<views::MainWindow>();
        window_->SetViewModel(vm_);
        window_->resize(1000, 700);
        dorvane::tests::ShowAndActivate(window_.get());
    }
    void TearDown() override { views::Theme::Apply(std::nullopt); }

    // The static_cast relies on the tree's model being a TreeModel.
    views::TreeModel* Model() const { return static_cast<views::TreeModel*>(window_->Tree()->model()); }
    // The child of parent whose node name is name.
    QModelIndex Child(const QModelIndex& parent, const QString& name) const {
        return dorvane::tests::TreeChild(window_->Tree(), parent, name);
    }
    // The shared helper expands the index and returns it once its children are there.
    QModelIndex ExpandAndWait(const QModelIndex& index) {
        return dorvane::tests::ExpandAndWait(window_->Tree(), index);
    }

    TempDir dir_;
    // This is initialised from dir_, which is declared and constructed first.
    std::filesystem::path db_path_ = dir_ / "sample.db";
    std::shared_ptr<AppHost> host_;
    std::shared_ptr<dorvane::tests::FakeUiServices> ui_;
    std::shared_ptr<viewmodels::MainWindowViewModel> vm_;
    std::unique_ptr<views::MainWindow> window_;
};

} // namespace

TEST_F(MainWindowTest, DatabaseFileOpensADocumentAndTheTreeListsTablesViewsAndColumns) {
    const auto document = vm_->OpenDatabaseFile(QString::fromStdString(db_path_.string()));
    ASSERT_TRUE(document);
    EXPECT_EQ(window_->Tabs()->count(), 1);
    // The separator is an em dash (U+2014). The title carries the file name because the document
    // came from a file.
    EXPECT_EQ(document->Title(), QStringLiteral("Query 1 \u2014 sample.db"));
    ASSERT_EQ(host_->Connections->Items().size(), 1u);
    // Opening a file makes a saved profile in the "Files" group. The tree path below goes through
    // that group.
    EXPECT_EQ(host_->Connections->Items()[0]->Group, std::optional<std::string>("Files"));

    const auto files = Child({}, QStringLiteral("Files"));
    const auto connection = Child(files, QStringLiteral("sample.db"));
    ASSERT_TRUE(connection.isValid());
    auto* connection_node =
        dynamic_cast<viewmodels::ConnectionNodeViewModel*>(views::TreeModel::NodeOf(connection));
    // A connection loads its children in the background. This waits up to 10 seconds.
    ASSERT_TRUE(waitUntil([&] { return connection_node->IsLoaded(); }, 10000));
    // SQLite has no routines: two folders.
    ASSERT_EQ(Model()->rowCount(connection), 2);

    const auto tables = ExpandAndWait(Child(connection, QStringLiteral("Tables")));
    // The folder's detail is the table count, "2" here, matching the two tables MakeSample
    // creates.
    EXPECT_EQ(views::TreeModel::NodeOf(tables)->Detail(), std::optional<QString>(QStringLiteral("2")));
    const auto customers = ExpandAndWait(Child(tables, QStringLiteral("customers")));
    ASSERT_EQ(Model()->rowCount(customers), 3);
    EXPECT_TRUE(Child(customers, QStringLiteral("city")).isValid());
    const auto views_folder = ExpandAndWait(Child(connection, QStringLiteral("Views")));
    EXPECT_TRUE(Child(views_folder, QStringLiteral("big_orders")).isValid());
    // The completion words must hold both a table name and one of its column names, after
    // customers has been expanded.
    EXPECT_TRUE(connection_node->CompletionWords().contains(QStringLiteral("customers")));
    EXPECT_TRUE(connection_node->CompletionWords().contains(QStringLiteral("name")));

    dorvane::tests::GrabToPng(window_.get(), QStringLiteral("main_window_light.png"));
    // The theme changes mid-test; TearDown resets it.
    views::Theme::Apply(QStringLiteral("Dark"));
    QCoreApplication::processEvents();
    dorvane::tests::GrabToPng(window_.get(), QStringLiteral("main_window_dark.png"));

    // The same file again reuses its profile and lands a second document on it.
    ASSERT_TRUE(vm_->OpenDatabaseFile(QString::fromStdString(db_path_.string())));
    // Still one profile, but a second tab.
    EXPECT_EQ(host_->Connections->Items().size(), 1u);
    EXPECT_EQ(window_->Tabs()->count(), 2);
}

// The override holds the shutdown open until release flips. That lets the test see the window
// still up after close(), with the size already stored.
TEST_F(MainWindowTest, CloseSequenceStoresTheSizeThenCloses) {
    bool release = false;
    window_->ShutdownOverride = [&]() -> QCoro::Task<> {
        co_await vm_->ShutdownAsync();
        // This polls every 10 ms. release is set by the test body, on the same thread, between
        // event-loop turns.
        while (!release) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
    };
    window_->resize(1000, 600);
    // processEvents lets the resize take effect before close() reads the size.
    QCoreApplication::processEvents();
    window_->close();
    EXPECT_TRUE(window_->isVisible()); // held back while the shutdown runs
    // The size is already in Settings at close time, before the shutdown finishes.
    EXPECT_EQ(host_->Settings.WindowWidth, 1000);
    EXPECT_EQ(host_->Settings.WindowHeight, 600);
    release = true;
    EXPECT_TRUE(waitUntil([&] { return !window_->isVisible(); }, 5000));
    // Reading settings.json back proves the size was written to disk, not just held in memory.
    EXPECT_EQ(dorvane::core::settings::AppSettings::Load(dir_ / "data" / "settings.json").WindowWidth, 1000);
}

// However the shutdown ends (at once, inside the close event that started it,
// or later from the event loop) the window goes away on the first close.
TEST_F(MainWindowTest, CloseSequenceClosesTheWindowHoweverTheShutdownEnds) {
    // name feeds SCOPED_TRACE. A null shutdown means no override is set, so the real shutdown
    // runs.
    struct Case {
        const char* name;
        std::function<QCoro::Task<>(viewmodels::MainWindowViewModel&)> shutdown; // none: the real one
    };
    const std::vector<Case> cases = {
        {"the real shutdown with nothing open", nullptr},
        {"a shutdown that ends at once", [](viewmodels::MainWindowViewModel&) -> QCoro::Task<> { co_return; }},
        {"a shutdown that waits on the event loop",
         [](viewmodels::MainWindowViewModel& vm) -> QCoro::Task<> {
             co_await QCoro::sleepFor(std::chrono::milliseconds(20));
             co_await vm.ShutdownAsync();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own view model and window on the shared host. The window is destroyed
        // at the end of the iteration.
        auto vm = std::make_shared<viewmodels::MainWindowViewModel>(host_, ui_);
        views::MainWindow window;
        window.SetViewModel(vm);
        int shutdowns = 0;
        if (c.shutdown) {
            window.ShutdownOverride = [&]() -> QCoro::Task<> {
                ++shutdowns;
                co_await c.shutdown(*vm);
            };
        }
        dorvane::tests::ShowAndActivate(&window);
        window.close();
        EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }, 5000));
        // The override must run exactly once per close, so the close never starts a second
        // shutdown. The real-shutdown case counts none because no override was installed.
        EXPECT_EQ(shutdowns, c.shutdown ? 1 : 0);
        // Nothing was open, so no confirmation may be asked in any case.
        EXPECT_TRUE(ui_->Confirms.empty());
    }
}

TEST_F(MainWindowTest, ClosingWithUnsavedEditsAsksAndNoKeepsTheWindow) {
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_path_.c_str(), &db), SQLITE_OK);
        // One row gives the grid a cell to edit.
        ASSERT_EQ(sqlite3_exec(db, "insert into customers values (1, 'Ann', 'Rome')", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const auto document = vm_->OpenDatabaseFile(QString::fromStdString(db_path_.string()));
    ASSERT_TRUE(document);
    dorvane::tests::syncWait(document->ExecuteAsync(QStringLiteral("select * from customers")), 20000);
    document->SetIsEditing(true);
    // Column 2 is city, so "Rome" becomes "Paris". That is the single pending edit the prompt
    // counts.
    ASSERT_TRUE(document->SetCellText(document->SelectedResult()->Rows()[0], 2, QStringLiteral("Paris")));
    bool shut_down = false;
    window_->ShutdownOverride = [&]() -> QCoro::Task<> {
        shut_down = true;
        co_await vm_->ShutdownAsync();
    };

    // The first confirmation is answered no.
    ui_->ConfirmAnswers = {false};
    window_->close();
    // processEvents lets the close event run and reach the prompt.
    QCoreApplication::processEvents();
    ASSERT_EQ(ui_->Confirms.size(), 1u);
    EXPECT_EQ(ui_->Confirms[0].Text, QStringLiteral("Discard 1 unsaved change(s)?"));
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(shut_down);
    EXPECT_EQ(document->PendingEditCount(), 1);
    EXPECT_EQ(window_->Tabs()->count(), 1);

    // The second close asks again and is answered yes, so two confirmations are recorded in all.
    ui_->ConfirmAnswers = {true};
    window_->close();
    EXPECT_TRUE(waitUntil([&] { return !window_->isVisible(); }, 5000));
    EXPECT_TRUE(shut_down);
    EXPECT_EQ(ui_->Confirms.size(), 2u);
}

TEST_F(MainWindowTest, WindowKeysDoubleClickAndLanguageSwitch) {
    // Ctrl+N is a window-level key: it works with the focus in the tree.
    window_->Tree()->setFocus();
    // The key is sent to the tree widget, not the window, so only a window-wide shortcut can act
    // on it.
    QTest::keyClick(window_->Tree(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(vm_->Documents().size(), 1);
    // There is no file suffix, because this document was not opened from a file.
    EXPECT_EQ(vm_->Documents()[0]->Title(), QStringLiteral("Query 1"));

    // A double click on a table opens its select-top statement in a new tab.
    vm_->OpenDatabaseFile(QString::fromStdString(db_path_.string()));
    const auto connection = Child(Child({}, QStringLiteral("Files")), QStringLiteral("sample.db"));
    auto* node = views::TreeModel::NodeOf(connection);
    ASSERT_TRUE(waitUntil([&] { return node->IsLoaded(); }, 10000));
    const auto tables = ExpandAndWait(Child(connection, QStringLiteral("Tables")));
    const auto orders = Child(tables, QStringLiteral("orders"));
    window_->Tree()->setCurrentIndex(orders);
    ASSERT_TRUE(vm_->CanSelectTop());
    emit window_->Tree()->doubleClicked(orders);
    // Ctrl+N made one document and opening the file made a second, so the double click makes the
    // third.
    ASSERT_TRUE(waitUntil([&] { return vm_->Documents().size() == 3; }));
    EXPECT_NE(vm_->SelectedDocument()->Text().indexOf(QStringLiteral("orders")), -1);
    // Index 2 is that third tab, now current.
    EXPECT_EQ(window_->Tabs()->currentIndex(), 2);

    // Another language relabels the menus at once; the title stays.
    const auto before = window_->menuBar()->actions().at(0)->text();
    // Loc::Initialize is called directly, not through the view model's command. The menus relabel
    // during the call.
    localization::Loc::Initialize(QStringLiteral("zh-CN"));
    EXPECT_NE(window_->menuBar()->actions().at(0)->text(), before);
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Dorvane"));
    // English is restored, and the menu text must come back to exactly what it was.
    localization::Loc::Initialize(QStringLiteral("en"));
    EXPECT_EQ(window_->menuBar()->actions().at(0)->text(), before);
}
