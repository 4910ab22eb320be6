// The query document's edits against real SQLite files: edits, added and
// deleted rows saved in one go, a failed save, pending edits before a run,
// and the cells and times the grid may not write.

#include "core/export/result_exporter.hpp"
#include "tests/desktop/viewmodels/query_document_fixture.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace dorvane::tests {
namespace {

using namespace desktop::viewmodels;
namespace mvvm = desktop::mvvm;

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

} // namespace
} // namespace dorvane::tests
