// What leaves the query document: the export of the selected result, to a
// real file, and its failure shown in a window.

#include "tests/desktop/viewmodels/query_document_fixture.hpp"

#include <gtest/gtest.h>

namespace dorvane::tests {
namespace {

using namespace desktop::viewmodels;
namespace mvvm = desktop::mvvm;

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
    EXPECT_EQ(ReadFile(path), "\xEF\xBB\xBFid,name\r\n1,a\r\n2,b\r\n3,c\r\n");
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

} // namespace
} // namespace dorvane::tests
