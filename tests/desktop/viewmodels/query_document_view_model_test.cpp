// The query document against real SQLite files: runs and their messages,
// the history, editing and saving, export, cancel and closing during a run.

#include "core/export/result_exporter.hpp"
#include "core/query/query_executor.hpp"
#include "core/util/errors.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/desktop/viewmodels/query_document_support.hpp"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace dorvane::desktop::viewmodels;
namespace mvvm = dorvane::desktop::mvvm;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using dorvane::core::data::ResultRow;
using dorvane::core::data::DbSession;
using dorvane::core::data::DbValue;
using dorvane::core::query::QueryExecutor;
using dorvane::core::query::QueryResult;
using dorvane::tests::syncWait;
using dorvane::tests::TempDir;
using dorvane::tests::waitUntil;

namespace {

// Never ends on its own; only an interrupt stops it.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

class QueryDocumentTest : public testing::Test {
protected:
    QueryDocumentTest() {
        profile_->Kind = DbKind::Sqlite;
        profile_->Name = "shop";
        profile_->FilePath = file_.string();
        Sql("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, note TEXT);"
            "INSERT INTO t VALUES (1, 'a', NULL), (2, 'b', 'x'), (3, 'c', 'y')");
        rig_ = std::make_unique<dorvane::tests::DocumentRig>(profile_, std::nullopt, dir_ / "data");
    }

    // Runs a script on a connection of its own, as another program would.
    std::vector<QueryResult> Sql(const std::string& script) {
        auto session = DbSession::OpenAsync(profile_, std::nullopt, {});
        return QueryExecutor::ExecuteAsync(*session, script, 0, 0, {});
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        const auto results = Sql("SELECT name FROM t ORDER BY id");
        for (const auto& row : results[0].Rows) {
            names.push_back(row[0].IsNull() ? "<null>" : row[0].Get<std::string>());
        }
        return names;
    }

    QueryDocumentViewModel& Doc() { return *rig_->document; }
    void Run(const QString& sql) { syncWait(Doc().ExecuteAsync(sql), 20000); }
    QStringList Lines() { return Doc().Messages().split(QStringLiteral("\r\n")); }
    std::vector<dorvane::core::query::QueryHistoryItem> History() { return rig_->host->History->Items(); }

    TempDir dir_;
    std::filesystem::path file_ = dir_ / "shop.db";
    std::shared_ptr<ConnectionProfile> profile_ = std::make_shared<ConnectionProfile>();
    std::unique_ptr<dorvane::tests::DocumentRig> rig_;
};

// How often a signal without arguments fires from now on.
template <class Signal> std::shared_ptr<int> Count(QueryDocumentViewModel& doc, Signal signal) {
    auto count = std::make_shared<int>(0);
    QObject::connect(&doc, signal, &doc, [count] { ++*count; });
    return count;
}

// "<n> rows in <ms> ms" and its siblings, with the time left open.
QRegularExpression Line(const QString& pattern) {
    return QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$"));
}

TEST_F(QueryDocumentTest, TwoResultSetsAreTwoEntriesWithoutEditingAndOneHistoryItem) {
    bool saw_running = false;
    QObject::connect(&Doc(), &QueryDocumentViewModel::propertyChanged, &Doc(),
                     [&](const char* name) { saw_running |= std::strcmp(name, "IsRunning") == 0; });
    Run(QStringLiteral("  \r\n SELECT 1 AS a; SELECT 2 AS b \n\t"));

    ASSERT_EQ(Doc().Results().size(), 2);
    EXPECT_EQ(Doc().Results()[0]->Header(), QStringLiteral("Results 1"));
    EXPECT_EQ(Doc().Results()[1]->Header(), QStringLiteral("Results 2"));
    EXPECT_EQ(Doc().SelectedResult(), Doc().Results()[0]);
    EXPECT_EQ(Doc().SelectedResult()->Columns(), std::vector<std::string>{"a"});
    EXPECT_TRUE(Conv::MoreThanOne(Doc().Results().size()));
    ASSERT_EQ(Lines().size(), 2);
    for (const auto& line : Lines()) {
        EXPECT_TRUE(Line(QStringLiteral("1 rows in \\d+ ms")).match(line).hasMatch()) << line.toStdString();
    }
    EXPECT_EQ(Doc().Status(), Lines().back());
    EXPECT_EQ(Doc().Editor(), nullptr);
    EXPECT_TRUE(Doc().IsReadOnly());
    EXPECT_EQ(Doc().PendingText(),
              QStringLiteral("Read-only: only results of SELECT * FROM one table can be edited."));
    EXPECT_FALSE(Doc().IsRunning());

    const auto history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].Sql, "SELECT 1 AS a; SELECT 2 AS b");
    EXPECT_EQ(history[0].ConnectionName, "shop");
    EXPECT_TRUE(history[0].Succeeded);
    EXPECT_GT(history[0].ElapsedMs, 0.0);

    // The session is the document's own, opened once and kept.
    Run(QStringLiteral("SELECT 3"));
    EXPECT_EQ(rig_->opened->size(), 1u);
    EXPECT_FALSE(rig_->node->IsConnected());
    EXPECT_TRUE(saw_running);
}

TEST_F(QueryDocumentTest, MessageLinesPerStatement) {
    struct Case {
        const char* sql;
        std::vector<QString> lines; // patterns
        int results;
        bool succeeded;
    };
    const std::vector<Case> cases = {
        {"UPDATE t SET note = 'z' WHERE id > 1; SELECT * FROM t",
         {QStringLiteral("2 rows affected in \\d+ ms"), QStringLiteral("3 rows in \\d+ ms")}, 1, true},
        // No result set and no count: the engine's -1 shows as 0.
        {"CREATE TABLE u (x INTEGER)", {QStringLiteral("0 rows affected in \\d+ ms")}, 0, true},
        {"SELECT * FROM t WHERE 0", {QStringLiteral("0 rows in \\d+ ms")}, 1, true},
        // The run stops at the failing statement.
        {"SELECT * FROM t; SELECT * FROM missing; SELECT 1",
         {QStringLiteral("3 rows in \\d+ ms"), QStringLiteral("\u2716 no such table: missing")}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        Run(QString::fromUtf8(c.sql));
        const auto lines = Lines();
        ASSERT_EQ(lines.size(), static_cast<qsizetype>(c.lines.size()));
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_TRUE(Line(c.lines[i]).match(lines[static_cast<qsizetype>(i)]).hasMatch())
                << lines[static_cast<qsizetype>(i)].toStdString();
        }
        EXPECT_EQ(Doc().Status(), lines.back());
        EXPECT_EQ(Doc().Results().size(), c.results);
        EXPECT_EQ(History().front().Succeeded, c.succeeded);
    }
    EXPECT_EQ(History().size(), cases.size());
}

TEST_F(QueryDocumentTest, RowLimitGivesTheTruncationLineAndKeepsEditing) {
    rig_->host->Settings.MaxRows = 2;
    Run(QStringLiteral("SELECT * FROM t"));
    EXPECT_TRUE(Line(QStringLiteral("2 rows in \\d+ ms \\(limit reached, more rows available\\)"))
                    .match(Doc().Messages())
                    .hasMatch())
        << Doc().Messages().toStdString();
    EXPECT_EQ(Doc().SelectedResult()->Rows().size(), 2u);
    // One result set of one table: editable, though not yet switched on.
    ASSERT_TRUE(Doc().CanEdit());
    EXPECT_FALSE(Doc().IsEditing());
    EXPECT_TRUE(Doc().IsReadOnly());
    EXPECT_EQ(Doc().PendingText(), QString());
}

TEST_F(QueryDocumentTest, RunsThatDoNothing) {
    // Blank text: nothing at all.
    Run(QStringLiteral(" \r\n\t"));
    EXPECT_TRUE(History().empty());
    EXPECT_TRUE(rig_->ui->Messages.empty());

    // No connection: an information window and nothing else.
    auto orphan = std::make_shared<QueryDocumentViewModel>(rig_->host, rig_->ui, nullptr, QStringLiteral("x"),
                                                           rig_->Opener(std::nullopt));
    syncWait(orphan->ExecuteAsync(QStringLiteral("SELECT 1")));
    ASSERT_EQ(rig_->ui->Messages.size(), 1u);
    EXPECT_EQ(rig_->ui->Messages[0].Title, QStringLiteral("Information"));
    EXPECT_EQ(rig_->ui->Messages[0].Text, QStringLiteral("Select a connection in the tree first."));
    EXPECT_EQ(rig_->ui->Messages[0].Kind, dorvane::desktop::services::MessageKind::Information);
    EXPECT_TRUE(orphan->Messages().isEmpty());
    EXPECT_TRUE(History().empty());
    EXPECT_EQ(orphan->ConnectionName(), QString());
}

TEST_F(QueryDocumentTest, RunSelectionFallsBackToTheWholeTextForBlankSelections) {
    Doc().SetText(QStringLiteral("SELECT 1 AS whole"));
    for (const auto& selection : {std::optional<QString>(), std::optional<QString>(QStringLiteral(" \n "))}) {
        Doc().SetSelectedText(selection);
        syncWait(static_cast<mvvm::AsyncCommand*>(Doc().RunSelectionCommand())->executeAsync());
        EXPECT_EQ(History().front().Sql, "SELECT 1 AS whole");
    }
    Doc().SetSelectedText(QStringLiteral("SELECT 2 AS part"));
    syncWait(static_cast<mvvm::AsyncCommand*>(Doc().RunSelectionCommand())->executeAsync());
    EXPECT_EQ(Doc().SelectedResult()->Columns(), std::vector<std::string>{"part"});
}

TEST_F(QueryDocumentTest, EditsAddsAndDeletesAreSavedInOneGoAndSeenByAnotherConnection) {
    Run(QStringLiteral("SELECT * FROM t"));
    ASSERT_TRUE(Doc().CanEdit());
    const auto resets = Count(Doc(), &QueryDocumentViewModel::RowsReset);

    // Switched off, the grid takes nothing.
    const auto rows = Doc().SelectedResult()->Rows();
    EXPECT_FALSE(Doc().SetCellText(rows[0], 1, QStringLiteral("nope")));
    Doc().SetIsEditing(true);
    EXPECT_FALSE(Doc().IsReadOnly());

    EXPECT_TRUE(Doc().SetCellText(rows[0], 1, QStringLiteral("A")));
    EXPECT_FALSE(Doc().SetCellText(rows[1], 0, QStringLiteral("two")));
    EXPECT_TRUE(Doc().Status().startsWith(QStringLiteral("id: "))) << Doc().Status().toStdString();
    EXPECT_TRUE(std::get<std::int64_t>(rows[1][0].Value()) == 2);
    Doc().SetNull(rows[1], 2);
    Doc().DeleteRows({rows[2]});
    Doc().AddRowCommand()->execute();
    const auto added = Doc().SelectedResult()->Rows().back();
    EXPECT_TRUE(Doc().SetCellText(added, 0, QStringLiteral("9")));
    EXPECT_TRUE(Doc().SetCellText(added, 1, QStringLiteral("new")));
    EXPECT_EQ(*resets, 2);
    EXPECT_EQ(Doc().PendingText(), QStringLiteral("4 pending change(s)"));
    ASSERT_TRUE(Doc().SaveChangesCommand()->canExecute());

    syncWait(Doc().SaveChangesAsync());
    EXPECT_EQ(Doc().Status(), QStringLiteral("Saved 4 change(s) to t."));
    EXPECT_EQ(Doc().Messages(), QStringLiteral("SELECT * FROM t\r\nSaved 4 change(s) to t."));
    EXPECT_EQ(*resets, 3);
    EXPECT_EQ(Doc().PendingText(), QString());
    EXPECT_FALSE(Doc().SaveChangesCommand()->canExecute());
    EXPECT_TRUE(rig_->ui->Messages.empty());

    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "b", "new"}));
    const auto check = Sql("SELECT note FROM t WHERE id = 2")[0];
    EXPECT_TRUE(check.Rows[0][0].IsNull());
}

TEST_F(QueryDocumentTest, FailedSaveKeepsThePendingEditsAndShowsTheError) {
    Run(QStringLiteral("SELECT * FROM t"));
    Doc().SetIsEditing(true);
    const auto row = Doc().SelectedResult()->Rows()[0];
    ASSERT_TRUE(Doc().SetCellText(row, 1, QStringLiteral("mine")));
    // Someone else changes the row first: the UPDATE matches nothing.
    Sql("UPDATE t SET name = 'theirs' WHERE id = 1");
    const auto resets = Count(Doc(), &QueryDocumentViewModel::RowsReset);
    const auto messages_before = Doc().Messages();

    syncWait(Doc().SaveChangesAsync());
    ASSERT_EQ(rig_->ui->Messages.size(), 1u);
    EXPECT_EQ(rig_->ui->Messages[0].Title, QStringLiteral("Error"));
    EXPECT_EQ(rig_->ui->Messages[0].Kind, dorvane::desktop::services::MessageKind::Error);
    EXPECT_TRUE(rig_->ui->Messages[0].Text.startsWith(QStringLiteral("0 rows matched instead of 1")))
        << rig_->ui->Messages[0].Text.toStdString();
    EXPECT_EQ(*resets, 1);
    EXPECT_EQ(Doc().PendingText(), QStringLiteral("1 pending change(s)"));
    EXPECT_TRUE(Doc().SaveChangesCommand()->canExecute());
    EXPECT_EQ(Doc().Messages(), messages_before);
    EXPECT_FALSE(Doc().IsRunning());
    EXPECT_EQ(Names(), (std::vector<std::string>{"theirs", "b", "c"}));
}

TEST_F(QueryDocumentTest, PendingEditsAskBeforeANewRun) {
    Run(QStringLiteral("SELECT * FROM t"));
    Doc().SetIsEditing(true);
    const auto rows = Doc().SelectedResult()->Rows();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Doc().SetCellText(rows[static_cast<std::size_t>(i)], 2, QStringLiteral("e")));
    }
    const auto messages = Doc().Messages();
    rig_->ui->ConfirmAnswers = {false};
    Run(QStringLiteral("SELECT 1"));
    ASSERT_EQ(rig_->ui->Confirms.size(), 1u);
    EXPECT_EQ(rig_->ui->Confirms[0].Text, QStringLiteral("Discard 3 unsaved change(s)?"));
    EXPECT_EQ(Doc().Editor()->PendingCount(), 3);
    EXPECT_EQ(Doc().Messages(), messages);
    EXPECT_EQ(History().size(), 1u);

    // Yes: the new results replace the edits; editing stays on for the next table.
    rig_->ui->ConfirmAnswers = {true};
    Run(QStringLiteral("SELECT * FROM t WHERE id < 3"));
    EXPECT_EQ(Doc().Editor()->PendingCount(), 0);
    EXPECT_TRUE(Doc().IsEditing());
    Run(QStringLiteral("SELECT 1"));
    EXPECT_FALSE(Doc().IsEditing());
}

TEST_F(QueryDocumentTest, GridIsReadOnlyWhileASaveOrAnExportReadsTheRows) {
    Run(QStringLiteral("SELECT * FROM t"));
    Doc().SetIsEditing(true);
    const auto rows = Doc().SelectedResult()->Rows();
    ASSERT_TRUE(Doc().SetCellText(rows[0], 1, QStringLiteral("saved")));

    // Try every edit at the moment the work starts, before it reaches the pool.
    int attempts = 0;
    QObject::connect(&Doc(), &QueryDocumentViewModel::propertyChanged, &Doc(), [&](const char* name) {
        const bool started = (std::strcmp(name, "IsRunning") == 0 && Doc().IsRunning()) ||
                             (std::strcmp(name, "IsExporting") == 0 && Doc().IsExporting());
        if (!started) {
            return;
        }
        ++attempts;
        EXPECT_TRUE(Doc().IsReadOnly());
        EXPECT_TRUE(Doc().IsCellReadOnly(rows[1], 1));
        EXPECT_FALSE(Doc().SetCellText(rows[1], 1, QStringLiteral("late")));
        Doc().SetNull(rows[1], 2);
        Doc().DeleteRows({rows[2]});
        Doc().AddRow();
        Doc().DiscardChanges();
        EXPECT_FALSE(Doc().AddRowCommand()->canExecute());
        EXPECT_FALSE(Doc().DiscardChangesCommand()->canExecute());
    });
    syncWait(Doc().SaveChangesAsync());
    ASSERT_TRUE(Doc().SetCellText(rows[1], 1, QStringLiteral("pending")));
    rig_->ui->SavePaths = {QString::fromStdString((dir_ / "out.csv").string())};
    syncWait(static_cast<mvvm::AsyncCommand*>(Doc().ExportCommand())->executeAsync());
    EXPECT_EQ(attempts, 2);
    EXPECT_FALSE(Doc().IsReadOnly());
    EXPECT_EQ(Doc().Editor()->PendingCount(), 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"saved", "b", "c"}));
    EXPECT_EQ(Doc().SelectedResult()->Rows().size(), 3u);
}

TEST_F(QueryDocumentTest, CellsShownCutShortStayReadOnly) {
    Sql("CREATE TABLE blobs (id INTEGER PRIMARY KEY, small BLOB, big BLOB);"
        "INSERT INTO blobs VALUES (1, x'0102', zeroblob(5000))");
    Run(QStringLiteral("SELECT * FROM blobs"));
    Doc().SetIsEditing(true);
    const auto row = Doc().SelectedResult()->Rows()[0];
    EXPECT_FALSE(Doc().IsCellReadOnly(row, 1));
    EXPECT_TRUE(Doc().IsCellReadOnly(row, 2));
    const auto shown = QString::fromStdString(dorvane::core::exporting::ResultExporter::Text(row[2]));
    EXPECT_FALSE(Doc().SetCellText(row, 2, shown));
    Doc().SetNull(row, 2);
    EXPECT_EQ(std::get<dorvane::core::data::Bytes>(row[2].Value()).size(), 5000u);
    EXPECT_TRUE(Doc().SetCellText(row, 1, QStringLiteral("0xABcd")));
    EXPECT_EQ(Doc().Editor()->PendingCount(), 1);
}

// The scripted run's export, written while the rows are read (the file's
// own rules are StreamingExport's): a whole result is reported like an
// export; a statement that fails partway through its rows leaves no file
// and no error window, only its message line.
TEST_F(QueryDocumentTest, ARunThatExportsWhileReadingReportsItLikeAnExport) {
    const auto path = dir_ / "beside.csv";
    syncWait(Doc().ExecuteAsync(QStringLiteral("SELECT id, name FROM t ORDER BY id; SELECT 1"),
                                QString::fromStdString(path.string())),
             20000);
    EXPECT_EQ(dorvane::tests::ReadFile(path), "\xEF\xBB\xBFid,name\r\n1,a\r\n2,b\r\n3,c\r\n");
    EXPECT_TRUE(Doc().LastRunExported());
    EXPECT_EQ(Doc().Status(), QStringLiteral("Exported 3 rows to ") + QString::fromStdString(path.string()));
    EXPECT_EQ(rig_->host->Settings.LastExportFolder, dir_.Path().string());
    EXPECT_EQ(Doc().Results().size(), 2);

    const auto failed = dir_ / "failed.csv";
    syncWait(Doc().ExecuteAsync(
                 QStringLiteral("SELECT id, CASE WHEN id = 3 THEN abs(-9223372036854775807 - 1) ELSE id END FROM t"),
                 QString::fromStdString(failed.string())),
             20000);
    EXPECT_TRUE(Lines().back().contains(QStringLiteral("integer overflow"))) << Doc().Messages().toStdString();
    EXPECT_FALSE(Doc().LastRunExported());
    EXPECT_FALSE(std::filesystem::exists(failed));
    EXPECT_TRUE(rig_->ui->Messages.empty());
}

TEST_F(QueryDocumentTest, CancelInterruptsALongQueryAndKeepsThePreviousResults) {
    Run(QStringLiteral("SELECT * FROM t"));
    const auto previous = Doc().SelectedResult();
    auto run = Doc().ExecuteAsync(QString::fromUtf8(kEndless));
    ASSERT_TRUE(Doc().IsRunning());
    EXPECT_TRUE(Doc().CancelCommand()->canExecute());
    EXPECT_FALSE(Doc().RunCommand()->canExecute());
    // Let the statement get going on its worker first.
    waitUntil([] { return false; }, 200);
    Doc().CancelCommand()->execute();
    syncWait(std::move(run), 20000);

    EXPECT_EQ(Doc().Messages(), QStringLiteral("Query cancelled."));
    EXPECT_EQ(Doc().Status(), QStringLiteral("Query cancelled."));
    EXPECT_EQ(Doc().SelectedResult(), previous);
    EXPECT_EQ(Doc().Results().size(), 1);
    EXPECT_FALSE(Doc().IsRunning());
    EXPECT_FALSE(History().front().Succeeded);
    EXPECT_EQ(History().front().Sql, kEndless);
    // The session survives the cancel.
    Run(QStringLiteral("SELECT 1"));
    EXPECT_TRUE(Line(QStringLiteral("1 rows in \\d+ ms")).match(Doc().Messages()).hasMatch());
}

TEST_F(QueryDocumentTest, CancelWhileTheSessionOpensGivesOnlyTheCancelLine) {
    auto slow = std::make_shared<QueryDocumentViewModel>(
        rig_->host, rig_->ui, rig_->node, QStringLiteral("slow"),
        [](ConnectionNodeViewModel&, std::stop_token token) -> QCoro::Task<ConnectionNodeViewModel::SessionPtr> {
            while (!token.stop_requested()) {
                co_await mvvm::runOnPool([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
            }
            throw dorvane::core::util::OperationCanceledError("The operation was canceled.");
        });
    auto run = slow->ExecuteAsync(QStringLiteral("SELECT 1"));
    slow->Cancel();
    syncWait(std::move(run));
    EXPECT_EQ(slow->Messages(), QStringLiteral("Query cancelled."));
    EXPECT_TRUE(slow->Results().empty());
    EXPECT_FALSE(History().front().Succeeded);
}

TEST_F(QueryDocumentTest, FailedOpeningIsOneLineAndTheNextRunTriesAgain) {
    int attempts = 0;
    auto failing = std::make_shared<QueryDocumentViewModel>(
        rig_->host, rig_->ui, rig_->node, QStringLiteral("f"),
        [&](ConnectionNodeViewModel&, std::stop_token) -> QCoro::Task<ConnectionNodeViewModel::SessionPtr> {
            ++attempts;
            throw dorvane::core::util::IoError("server went away");
            co_return ConnectionNodeViewModel::SessionPtr();
        });
    syncWait(failing->ExecuteAsync(QStringLiteral("SELECT 1")));
    syncWait(failing->ExecuteAsync(QStringLiteral("SELECT 1")));
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(failing->Messages(), QStringLiteral("\u2716 server went away"));
    EXPECT_EQ(failing->Status(), QStringLiteral("server went away"));
    EXPECT_TRUE(rig_->ui->Messages.empty());
    // A scripted run tells this apart from a statement the engine refused.
    EXPECT_EQ(failing->LastRunFailure(), QStringLiteral("server went away"));
    Run(QStringLiteral("SELECT * FROM no_such_table"));
    EXPECT_EQ(Doc().LastRunFailure(), std::nullopt);
    EXPECT_FALSE(History().front().Succeeded);
}

TEST_F(QueryDocumentTest, ClosingDuringARunCancelsItAndWaitsBeforeTheSessionCloses) {
    Run(QStringLiteral("SELECT 1"));
    ASSERT_EQ(rig_->opened->size(), 1u);
    const auto session = rig_->opened->front();
    bool open_when_run_ended = false;
    QObject::connect(&Doc(), &QueryDocumentViewModel::propertyChanged, &Doc(), [&](const char* name) {
        if (std::strcmp(name, "IsRunning") == 0 && !Doc().IsRunning()) {
            open_when_run_ended = session->Connection() != nullptr;
        }
    });
    auto run = Doc().ExecuteAsync(QString::fromUtf8(kEndless));
    waitUntil([] { return false; }, 100);
    syncWait(Doc().DisposeAsync(), 20000);

    EXPECT_FALSE(Doc().IsRunning());
    EXPECT_TRUE(open_when_run_ended);
    EXPECT_EQ(session->Connection(), nullptr);
    EXPECT_EQ(Doc().Messages(), QStringLiteral("Query cancelled."));
    syncWait(std::move(run));
    // A second close has nothing left to do.
    syncWait(Doc().DisposeAsync());
    rig_.reset();
}

TEST_F(QueryDocumentTest, ExportWritesTheSelectedResultAndReportsFailuresInAWindow) {
    Run(QStringLiteral("SELECT id, name FROM t"));
    const auto path = dir_ / "out" / "rows.csv";
    std::filesystem::create_directories(path.parent_path());
    rig_->ui->SavePaths = {QString::fromStdString(path.string())};
    syncWait(static_cast<mvvm::AsyncCommand*>(Doc().ExportCommand())->executeAsync());
    ASSERT_EQ(rig_->ui->Pickers.size(), 1u);
    EXPECT_EQ(rig_->ui->Pickers[0].Title, QStringLiteral("Export Result..."));
    EXPECT_EQ(rig_->ui->Pickers[0].SuggestedName, QStringLiteral("result.csv"));
    ASSERT_EQ(rig_->ui->Pickers[0].Filters.size(), 4u);
    EXPECT_EQ(rig_->ui->Pickers[0].Filters[1].Name, QStringLiteral("Excel"));
    EXPECT_EQ(dorvane::tests::ReadFile(path), "\xEF\xBB\xBFid,name\r\n1,a\r\n2,b\r\n3,c\r\n");
    EXPECT_EQ(Doc().Status(), QStringLiteral("Exported 3 rows to ") + QString::fromStdString(path.string()));
    EXPECT_EQ(rig_->host->Settings.LastExportFolder, path.parent_path().string());

    // A folder that does not exist: an error window; status and folder stay.
    const auto status = Doc().Status();
    syncWait(Doc().ExportToAsync(QString::fromStdString((dir_ / "missing" / "x.json").string())));
    ASSERT_EQ(rig_->ui->Messages.size(), 1u);
    EXPECT_EQ(rig_->ui->Messages[0].Title, QStringLiteral("Error"));
    EXPECT_EQ(Doc().Status(), status);
    EXPECT_EQ(rig_->host->Settings.LastExportFolder, path.parent_path().string());
    EXPECT_FALSE(Doc().IsExporting());
}

TEST_F(QueryDocumentTest, CopyFormatHistoryAndCompletion) {
    // Nothing selected: nothing copied.
    syncWait(static_cast<mvvm::AsyncCommand*>(Doc().CopyAllCommand())->executeAsync());
    EXPECT_TRUE(rig_->ui->Clipboard.empty());
    Run(QStringLiteral("SELECT id, name FROM t WHERE id < 3"));
    syncWait(static_cast<mvvm::AsyncCommand*>(Doc().CopyAllCommand())->executeAsync());
    syncWait(Doc().CopyRowsAsync({Doc().SelectedResult()->Rows()[1]}, false));
    EXPECT_EQ(rig_->ui->Clipboard,
              (std::vector<QString>{QStringLiteral("id\tname\n1\ta\n2\tb\n"), QStringLiteral("2\tb\n")}));

    const auto replaced = Count(Doc(), &QueryDocumentViewModel::TextReplaced);
    Doc().SetText(QStringLiteral("select a, b from t where a = 1"));
    Doc().FormatCommand()->execute();
    EXPECT_EQ(Doc().Text(), QStringLiteral("SELECT a,\r\n    b\r\nFROM t\r\nWHERE a = 1"));

    // The history window gets the store's items; the statement it gives back replaces the text.
    rig_->ui->HistoryPicks = {std::nullopt, QStringLiteral("SELECT 42")};
    syncWait(static_cast<mvvm::AsyncCommand*>(Doc().HistoryCommand())->executeAsync());
    EXPECT_EQ(*replaced, 1);
    syncWait(static_cast<mvvm::AsyncCommand*>(Doc().HistoryCommand())->executeAsync());
    ASSERT_EQ(rig_->ui->HistoryShown.size(), 2u);
    ASSERT_EQ(rig_->ui->HistoryShown[0].size(), 1u);
    EXPECT_EQ(rig_->ui->HistoryShown[0][0].Sql, "SELECT id, name FROM t WHERE id < 3");
    EXPECT_EQ(Doc().Text(), QStringLiteral("SELECT 42"));
    EXPECT_EQ(*replaced, 2);

    rig_->node->AddCompletionWord(QStringLiteral("orders"));
    rig_->node->AddCompletionWord(QStringLiteral("Select"));
    const auto words = Doc().CompletionWords();
    EXPECT_EQ(words.size(), 2 + 117);
    EXPECT_EQ(words[0], QStringLiteral("orders"));
    EXPECT_EQ(words[1], QStringLiteral("Select"));
    EXPECT_EQ(words[2], QStringLiteral("ADD"));
    EXPECT_FALSE(words.contains(QStringLiteral("SELECT")));

    EXPECT_FALSE(Conv::MoreThanOne(0));
    EXPECT_FALSE(Conv::MoreThanOne(1));
    EXPECT_TRUE(Conv::MoreThanOne(2));
}

} // namespace
