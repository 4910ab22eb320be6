// Query documents inside the main window's tabs: the document keys and the
// Query menu reach the selected document, closing a tab waits for its run to
// end before the session goes, and a screenshot of a finished run.
#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/views/main_window.hpp"
#include "desktop/views/query_document_view.hpp"
#include "desktop/views/result_grid.hpp"
#include "desktop/views/result_model.hpp"
#include "desktop/views/sql_editor.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/gui_support.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <QListWidget>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

namespace dorvane::desktop::views {
namespace {

using tests::waitUntil;

// Three rows, one with a NULL name; an ASSERT in this void function only returns from it, so SetUp
// goes on after a failure.
void MakeSample(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* sql = "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER);"
                      "INSERT INTO t VALUES (1, 'apple', 3), (2, NULL, 5), (3, 'cherry', 0);";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

class QueryDocumentTabsTest : public testing::Test {
protected:
    // The sample file exists before the host and view model are made, and the window is bound to
    // the view model before it is shown.
    void SetUp() override {
        localization::Loc::Initialize(QStringLiteral("en"));
        MakeSample(db_);
        host_ = AppHost::Create(dir_ / "data");
        ui_ = std::make_shared<tests::FakeUiServices>();
        vm_ = std::make_shared<viewmodels::MainWindowViewModel>(host_, ui_);
        window_ = std::make_unique<MainWindow>();
        window_->SetViewModel(vm_);
        window_->resize(1100, 720);
        tests::ShowAndActivate(window_.get());
    }
    // Waits up to 20 s for shutdown so runs and sessions end before the fixture members are
    // destroyed.
    void TearDown() override {
        if (vm_) {
            tests::syncWait(vm_->ShutdownAsync(), 20000);
        }
    }

    // The EXPECT flags a null document but still returns it.
    std::shared_ptr<viewmodels::QueryDocumentViewModel> Open() {
        auto document = vm_->OpenDatabaseFile(QString::fromStdString(db_.string()));
        EXPECT_TRUE(document);
        return document;
    }
    QueryDocumentView* Page(int index) const { return qobject_cast<QueryDocumentView*>(window_->Tabs()->widget(index)); }
    // Finds an item in the menu titled by the localized "D_Query" text, comparing only the text
    // before a tab so a shortcut after it is ignored; null when absent.
    QAction* QueryMenuItem(const QString& text) const {
        for (QAction* menu : window_->menuBar()->actions()) {
            if (menu->menu() && menu->text() == localization::Loc::T("D_Query")) {
                for (QAction* item : menu->menu()->actions()) {
                    if (item->text().section(QLatin1Char('\t'), 0, 0) == text) {
                        return item;
                    }
                }
            }
        }
        return nullptr;
    }

    tests::TempDir dir_;
    std::filesystem::path db_ = dir_ / "shop.db";
    std::shared_ptr<AppHost> host_;
    std::shared_ptr<tests::FakeUiServices> ui_;
    std::shared_ptr<viewmodels::MainWindowViewModel> vm_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(QueryDocumentTabsTest, DocumentKeysAndMenuReachTheSelectedDocumentOnce) {
    // The item is disabled with no document and enabled once one opens.
    QAction* run_item = QueryMenuItem(localization::Loc::T("D_RunSelection"));
    ASSERT_NE(run_item, nullptr);
    EXPECT_FALSE(run_item->isEnabled()); // no document yet

    auto document = Open();
    ASSERT_EQ(window_->Tabs()->count(), 1);
    QueryDocumentView* page = Page(0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Document(), document);
    EXPECT_TRUE(run_item->isEnabled());

    SqlEditor* editor = page->Editor();
    editor->setFocus();
    QTest::keyClicks(editor, "select id from t");
    EXPECT_EQ(document->Text(), QStringLiteral("select id from t"));

    // Each key runs its command exactly once, from inside the editor.
    int runs = 0;
    // Counts only changes of IsRunning to true, so each started run adds one; the window as
    // context ends the connection with the window.
    QObject::connect(document.get(), &mvvm::ObservableObject::propertyChanged, window_.get(),
                     [&](const char* name) {
                         if (std::strcmp(name, "IsRunning") == 0 && document->IsRunning()) {
                             ++runs;
                         }
                     });
    // Each key must add exactly one run, so the running totals are 1, 2 and 3.
    const struct {
        QKeySequence keys;
        int runs;
    } cases[] = {{QKeySequence(Qt::Key_F5), 1},
                 {QKeySequence(Qt::CTRL | Qt::Key_Return), 2},
                 {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F5), 3}};
    for (const auto& c : cases) {
        QTest::keySequence(editor, c.keys);
        // The run ends with the history written (off the UI thread).
        ASSERT_TRUE(waitUntil([&] { return document->RunSelectionCommand()->canExecute() &&
                                           document->RunCommand()->canExecute(); }, 20000));
        EXPECT_EQ(runs, c.runs) << c.keys.toString().toStdString();
    }
    EXPECT_EQ(editor->text(), QStringLiteral("select id from t"));
    EXPECT_EQ(page->Grid()->resultModel()->rowCount(), 3);

    // Format replaces the text in the editor, keeping its undo.
    QTest::keySequence(editor, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    EXPECT_NE(editor->text(), QStringLiteral("select id from t"));
    EXPECT_EQ(editor->text(), document->Text());

    // A second document gets its own view; the menu follows the selection.
    vm_->NewQueryCommand()->execute();
    ASSERT_EQ(window_->Tabs()->count(), 2);
    EXPECT_EQ(Page(1)->Document(), vm_->SelectedDocument());
    EXPECT_EQ(window_->Tabs()->currentIndex(), 1);
    run_item->trigger(); // blank text: nothing runs
    EXPECT_EQ(runs, 3);
}

TEST_F(QueryDocumentTabsTest, ClosingARunningTabCancelsAndWaitsBeforeTheSessionCloses) {
    auto document = Open();
    // The recursive query has no end condition, so the run is still going when the tab closes.
    document->SetText(QStringLiteral(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"));
    // As if saved: unsaved text would be asked about before the tab closes.
    document->MarkTextSaved();
    document->RunCommand()->execute();
    ASSERT_TRUE(document->IsRunning());
    // A running document's tab title ends with an hourglass mark.
    EXPECT_TRUE(window_->Tabs()->tabText(0).endsWith(QStringLiteral("\u23F3")));
    ASSERT_TRUE(waitUntil([&] { return document->Status() == localization::Loc::T("D_Executing"); }));
    QTest::qWait(200);

    auto* close = window_->Tabs()->tabBar()->tabButton(0, QTabBar::RightSide);
    ASSERT_NE(close, nullptr);
    // The cast reaches runningChanged and canExecute on the close command.
    auto* command = static_cast<mvvm::AsyncCommand*>(vm_->CloseDocumentCommand());
    bool run_over_when_closed = false;
    // When the close command stops, records whether the document's run had already ended, which
    // must hold.
    QObject::connect(command, &mvvm::AsyncCommand::runningChanged, window_.get(), [&](bool running) {
        if (!running) {
            run_over_when_closed = !document->IsRunning();
        }
    });
    QTest::mouseClick(close, Qt::LeftButton);
    // The tab goes at once; the document's close goes on until its run ended.
    EXPECT_EQ(window_->Tabs()->count(), 0);
    ASSERT_TRUE(waitUntil([&] { return !document->IsRunning(); }, 20000));
    // The close is over when the command can run again or no documents remain.
    ASSERT_TRUE(waitUntil([&] { return command->canExecute() || vm_->Documents().empty(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return run_over_when_closed; }, 20000));
    EXPECT_TRUE(document->Messages().contains(localization::Loc::T("D_Cancelled"))) << document->Messages().toStdString();
}

TEST_F(QueryDocumentTabsTest, ScreenshotOfAHighlightedScriptWithTwoResultSets) {
    auto document = Open();
    document->SetText(QStringLiteral("-- stock by name, the unnamed ones too\n"
                                     "SELECT id, name, qty\n"
                                     "  FROM t\n"
                                     " WHERE qty >= 0 OR name IS NULL\n"
                                     " ORDER BY id;\n"
                                     "/* totals */\n"
                                     "SELECT COUNT(*) AS items, SUM(qty) AS stock, 'ok' AS state FROM t;"));
    // The view took the text on creation; a replacement goes the normal way.
    document->ReplaceText(document->Text());
    // Waits up to 20 s; the two statements give two result sets, hence two list entries.
    tests::syncWait(static_cast<mvvm::AsyncCommand*>(document->RunCommand())->executeAsync(), 20000);
    QueryDocumentView* page = Page(0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->ResultList()->count(), 2);
    EXPECT_TRUE(page->ResultList()->isVisible());
    // Row 1, column 1 is the NULL name of id 2, shown as the text "NULL".
    ASSERT_EQ(page->Grid()->resultModel()->index(1, 1).data().toString(), QStringLiteral("NULL"));
    // Handles pending paint events so the screenshot shows the finished run.
    QCoreApplication::processEvents();
    const auto path = tests::GrabToPng(window_.get(), QStringLiteral("query_document.png"));
    EXPECT_TRUE(std::filesystem::exists(path));
}

} // namespace
} // namespace dorvane::desktop::views
