// The query document's runs against real SQLite files: result sets, their
// message lines and the history item, runs that do nothing, the selection,
// the export written while the rows are read, cancel and a failed opening.

#include "core/util/errors.hpp"
#include "tests/desktop/viewmodels/query_document_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace dorvane::tests {
namespace {

using namespace desktop::viewmodels;
namespace mvvm = desktop::mvvm;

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

// The scripted run's export, written while the rows are read (the file's
// own rules are StreamingExport's): a whole result is reported like an
// export; a statement that fails partway through its rows leaves no file
// and no error window, only its message line.
TEST_F(QueryDocumentTest, ARunThatExportsWhileReadingReportsItLikeAnExport) {
    const auto path = dir_ / "beside.csv";
    syncWait(Doc().ExecuteAsync(QStringLiteral("SELECT id, name FROM t ORDER BY id; SELECT 1"),
                                QString::fromStdString(path.string())),
             20000);
    EXPECT_EQ(ReadFile(path), "\xEF\xBB\xBFid,name\r\n1,a\r\n2,b\r\n3,c\r\n");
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

} // namespace
} // namespace dorvane::tests
