// A scripted run's statements started before the window exists: they run
// and export with no view model at all, the run's document then takes their
// session and outcome (nothing runs twice), and statements that nobody takes
// are cancelled. Headless, over real SQLite files and a temporary data folder.

#include "core/util/errors.hpp"
#include "desktop/app/automation_runner.hpp"
#include "desktop/app/early_run.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

using namespace dorvane::desktop;
using dorvane::tests::ReadFile;
using dorvane::tests::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x, 'row ' || x FROM c";

// The single number a query gives, read by a connection of its own, as
// another program would.
long long Count(const fs::path& db, const char* sql) {
    sqlite3* handle = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            n = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    return n;
}

class EarlyRunTest : public testing::Test {
protected:
    EarlyRunTest() {
        localization::Loc::Initialize(QStringLiteral("en"));
        dorvane::tests::ExecSqlite(db_, "CREATE TABLE log (n INTEGER)");
        host_ = AppHost::Create(dir_ / "data");
        options_.OpenPath = db_;
    }

    // The window's view model and the document of the command line's file,
    // made only now, as the windowed start makes them once the window is up.
    void OpenWindow() {
        vm_ = std::make_shared<viewmodels::MainWindowViewModel>(host_, ui_);
        doc_ = vm_->OpenDatabaseFile(QString::fromStdString(db_.string()));
        ASSERT_TRUE(doc_);
    }

    int Run(std::optional<AutomationRunner::Started> early) {
        return dorvane::tests::syncWait(AutomationRunner::RunAsync(nullptr, vm_, doc_, options_, err_, early),
                                        20000);
    }

    TempDir dir_;
    fs::path db_ = dir_ / "x.db";
    std::shared_ptr<AppHost> host_;
    std::shared_ptr<dorvane::tests::FakeUiServices> ui_ = std::make_shared<dorvane::tests::FakeUiServices>();
    std::shared_ptr<viewmodels::MainWindowViewModel> vm_;
    std::shared_ptr<viewmodels::QueryDocumentViewModel> doc_;
    CliOptions options_;
    std::ostringstream err_;
};

TEST_F(EarlyRunTest, TheStatementsRunBeforeTheWindowAndTheRunTakesThem) {
    options_.Sql = "INSERT INTO log VALUES (7); SELECT n FROM log";
    options_.ExportTo = dir_ / "out.csv";
    dorvane::tests::WriteFile(*options_.ExportTo, "earlier");
    const auto early = EarlyRun::Start(*host_, options_);
    ASSERT_TRUE(early);
    // Inserted and exported while no view model exists.
    EXPECT_TRUE(dorvane::tests::waitUntil([&] { return Count(db_, "SELECT count(*) FROM log") == 1; }, 20000));
    EXPECT_TRUE(dorvane::tests::waitUntil(
        [&] { return ReadFile(*options_.ExportTo) == "\xEF\xBB\xBFn\r\n7\r\n"; }, 20000));

    OpenWindow();
    EXPECT_EQ(Run(early->Take(vm_)), AutomationRunner::kOk) << err_.str();

    // The run took what the early statements did: nothing ran twice, and
    // the document, the status line and the history say what a run says.
    EXPECT_EQ(Count(db_, "SELECT count(*) FROM log"), 1);
    EXPECT_EQ(ReadFile(*options_.ExportTo), "\xEF\xBB\xBFn\r\n7\r\n");
    EXPECT_EQ(doc_->Text(), QString::fromStdString(*options_.Sql));
    ASSERT_EQ(doc_->Results().size(), 1);
    EXPECT_EQ(doc_->Messages().split(QStringLiteral("\r\n")).size(), 2) << doc_->Messages().toStdString();
    EXPECT_EQ(doc_->Status(),
              QStringLiteral("Exported 1 rows to ") + QString::fromStdString(options_.ExportTo->string()));
    EXPECT_TRUE(vm_->Status().startsWith(QStringLiteral("Connected: x.db"))) << vm_->Status().toStdString();
    EXPECT_TRUE(doc_->Connection()->Profile()->LastUsedUtc.has_value());
    EXPECT_EQ(host_->Connections->Items().size(), 1u);
    const auto history = host_->History->Items();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].Sql, *options_.Sql);
    EXPECT_TRUE(history[0].Succeeded);
    EXPECT_TRUE(err_.str().empty()) << err_.str();
}

// Nothing starts unless the run is sure to run those statements on that file.
TEST_F(EarlyRunTest, StartsOnlyWhenTheRunWillRunTheStatements) {
    dorvane::tests::WriteFile(dir_ / "old.mdb", "not here");
    const struct Case {
        const char* name;
        std::optional<fs::path> open;
        std::optional<std::string> sql;
        std::optional<fs::path> export_to;
        bool about;
        bool starts;
    } cases[] = {
        {"a run to start", db_, "SELECT 1", dir_ / "a.csv", false, true},
        {"no file named", std::nullopt, "SELECT 1", std::nullopt, false, false},
        {"no SQL", db_, std::nullopt, dir_ / "a.csv", false, false},
        {"blank SQL", db_, " \r\n\t", std::nullopt, false, false},
        {"the about window", db_, "SELECT 1", std::nullopt, true, false},
        {"the export would replace the database", db_, "SELECT 1", db_, false, false},
        {"an engine not available here", dir_ / "old.mdb", "SELECT 1", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliOptions options;
        options.OpenPath = c.open;
        options.Sql = c.sql;
        options.ExportTo = c.export_to;
        options.About = c.about;
        EXPECT_EQ(EarlyRun::Start(*host_, options) != nullptr, c.starts);
    }
}

// Cancel in the document stops statements that started before it existed.
TEST_F(EarlyRunTest, TheDocumentsCancelReachesTheEarlyStatements) {
    options_.Sql = kEndless;
    host_->Settings.MaxRows = 0;
    const auto early = EarlyRun::Start(*host_, options_);
    ASSERT_TRUE(early);
    OpenWindow();
    auto run = doc_->ExecuteAsync(QString::fromStdString(*options_.Sql), std::nullopt, early->Take(vm_).Run);
    ASSERT_TRUE(doc_->IsRunning());
    dorvane::tests::waitUntil([] { return false; }, 200);
    doc_->Cancel();
    dorvane::tests::syncWait(std::move(run), 20000);
    EXPECT_EQ(doc_->Messages(), QStringLiteral("Query cancelled."));
    ASSERT_EQ(host_->History->Items().size(), 1u);
    EXPECT_FALSE(host_->History->Items()[0].Succeeded);
}

// Statements that the run never gets to (no document) end as cancelled,
// with no export left behind; an early run dropped unused does the same.
TEST_F(EarlyRunTest, StatementsNobodyTakesAreCancelled) {
    options_.Sql = kEndless;
    options_.ExportTo = dir_ / "never.csv";
    host_->Settings.MaxRows = 0;
    const auto early = EarlyRun::Start(*host_, options_);
    ASSERT_TRUE(early);
    OpenWindow();
    const auto taken = early->Take(vm_);
    doc_ = nullptr;
    EXPECT_EQ(Run(taken), AutomationRunner::kNoDocument);
    auto outcome = taken.Run->Outcome;
    EXPECT_THROW(outcome.waitForFinished(), dorvane::core::util::OperationCanceledError);
    EXPECT_FALSE(fs::exists(*options_.ExportTo));

    options_.ExportTo = dir_ / "dropped.csv";
    auto dropped = EarlyRun::Start(*host_, options_);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dorvane::tests::waitUntil([&] {
        for (const auto& entry : fs::directory_iterator(dir_.Path())) {
            if (entry.path().filename().string().starts_with(".dropped.csv.dorvane-")) {
                return true;
            }
        }
        return false;
    }, 20000));
    dropped.reset();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.Path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data", "x.db"}));
}

} // namespace
