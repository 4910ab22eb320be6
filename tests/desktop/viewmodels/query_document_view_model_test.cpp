// The query document's commands and lifetime against a real SQLite file:
// copy, format, the history window and completion, and closing during a run.

#include "tests/desktop/viewmodels/query_document_fixture.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace dorvane::tests {
namespace {

using namespace desktop::viewmodels;
namespace mvvm = desktop::mvvm;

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
} // namespace dorvane::tests
