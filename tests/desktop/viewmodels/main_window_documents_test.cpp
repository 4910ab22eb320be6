// The main window's query documents, headless over a temporary data folder
// and real SQLite files: numbering and closing, the close questions, Select
// Top.

#include "core/data/db_session.hpp"
#include "core/query/query_executor.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/desktop/viewmodels/main_window_support.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace dorvane::desktop;
using namespace dorvane::desktop::viewmodels;
using dorvane::tests::MainWindowViewModelTest;
using dorvane::tests::SqliteProfile;
using dorvane::tests::waitUntil;

// Checks three rules of the document tabs: Close has nothing to act on until a document exists, a
// document made while a connection is selected is tied to it and names it in its title, and
// closing by address removes exactly that document. Titles draw from a counter that never goes
// back, so closing Query 1 still leaves Query 3 as the next title.
TEST_F(MainWindowViewModelTest, DocumentsAreNumberedOnceAndCloseTheirOwnTab) {
    profiles_ = {SqliteProfile("/p1.db", "Prod", "main")};
    const auto vm = Make();
    EXPECT_FALSE(vm->CloseDocumentCommand()->canExecute());
    vm->NewQueryCommand()->execute();
    EXPECT_EQ(vm->SelectedDocument()->Title(), QStringLiteral("Query 1"));
    EXPECT_TRUE(vm->CloseDocumentCommand()->canExecute());

    // With a connection selected the document lands on it.
    vm->SetSelectedNode(vm->Roots()[0]->Children()[0]);
    // The node selected above is the only profile's connection, so the title gets " — main"
    // (U+2014, an em dash) and the document is bound to that connection.
    const auto second = vm->AddDocument();
    EXPECT_EQ(second->Title(), QStringLiteral("Query 2 \u2014 main"));
    EXPECT_EQ(second->ConnectionName(), QStringLiteral("main"));

    // The ✕ of the first tab closes the first document, not the selected one.
    const auto first = vm->Documents()[0];
    // The close command takes the document's address as a quintptr in a QVariant. This is how a
    // tab's ✕ names its own document instead of falling back to the selected one.
    dorvane::tests::syncWait(
        static_cast<mvvm::AsyncCommand*>(vm->CloseDocumentCommand())
            ->executeAsync(QVariant::fromValue(reinterpret_cast<quintptr>(first.get()))));
    ASSERT_EQ(vm->Documents().size(), 1);
    EXPECT_EQ(vm->Documents()[0], second);
    // Query 1 is gone but the next title is Query 3, not Query 1 again: numbers are not handed out
    // twice.
    EXPECT_EQ(vm->AddDocument()->Title(), QStringLiteral("Query 3 \u2014 main"));
}

// Closing a tab, or the whole window, with edits not yet saved asks first;
// No keeps the document and its edits.
TEST_F(MainWindowViewModelTest, ClosingWithPendingEditsAsksAndNoKeepsThem) {
    // The setup session lives inside the inner block, so it is dropped before the view model opens
    // the same file.
    const auto file = (dir_ / "shop.db").string();
    {
        auto session = dorvane::core::data::DbSession::OpenAsync(SqliteProfile(file), std::nullopt, {});
        // Two statements in one call leave rows (1, 'a') and (2, 'b'); the last check reads them
        // back to prove discarded edits never reached the file.
        dorvane::core::query::QueryExecutor::ExecuteAsync(
            *session, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b')",
            0, 0, {});
    }
    profiles_ = {SqliteProfile(file, "Default", "shop")};
    const auto vm = Make();
    vm->SetSelectedNode(vm->Roots()[0]->Children()[0]);
    const auto clean = vm->AddDocument();
    const auto edited = vm->AddDocument();
    // 20000 is the wait limit handed to syncWait for a run against a real SQLite file.
    dorvane::tests::syncWait(edited->ExecuteAsync(QStringLiteral("SELECT * FROM t")), 20000);
    // Cell edits need an editor, which must exist once the run has finished.
    ASSERT_TRUE(edited->Editor());
    edited->SetIsEditing(true);
    const auto rows = edited->SelectedResult()->Rows();
    // Two cells in column 1 (name) change, so the editor holds 2 pending edits, the count that
    // shows up in "Discard 2 unsaved change(s)?".
    ASSERT_TRUE(edited->SetCellText(rows[0], 1, QStringLiteral("x")));
    ASSERT_TRUE(edited->SetCellText(rows[1], 1, QStringLiteral("y")));
    vm->SetSelectedDocument(clean);
    auto close = [&](const MainWindowViewModel::DocumentPtr& document) {
        dorvane::tests::syncWait(
            static_cast<mvvm::AsyncCommand*>(vm->CloseDocumentCommand())
                ->executeAsync(QVariant::fromValue(reinterpret_cast<quintptr>(document.get()))));
    };

    // The window: the document with the edits is shown and asked about.
    ui_->ConfirmAnswers = {false};
    // No makes ConfirmCloseAsync return false. Exactly one question is asked, and nothing is
    // closed or dropped: both documents stay and the edits remain at 2.
    EXPECT_FALSE(dorvane::tests::syncWait(vm->ConfirmCloseAsync()));
    ASSERT_EQ(ui_->Confirms.size(), 1u);
    EXPECT_EQ(ui_->Confirms[0].Text, QStringLiteral("Discard 2 unsaved change(s)?"));
    EXPECT_EQ(vm->SelectedDocument(), edited);
    EXPECT_EQ(vm->Documents().size(), 2);
    EXPECT_EQ(edited->Editor()->PendingCount(), 2);

    // A tab: No keeps it open with its edits.
    ui_->ConfirmAnswers = {false};
    // Closing the edited tab asks the same question, and No keeps both the tab and its 2 edits.
    close(edited);
    ASSERT_EQ(ui_->Confirms.size(), 2u);
    EXPECT_EQ(ui_->Confirms[1].Text, QStringLiteral("Discard 2 unsaved change(s)?"));
    ASSERT_EQ(vm->Documents().size(), 2);
    EXPECT_EQ(edited->Editor()->PendingCount(), 2);

    // A tab without edits closes without a question.
    close(clean);
    // The clean tab closes with no new question, so the count stays at 2.
    EXPECT_EQ(ui_->Confirms.size(), 2u);
    ASSERT_EQ(vm->Documents().size(), 1);

    // Yes drops the edits with the tab; the window then closes without asking.
    ui_->ConfirmAnswers = {true};
    // This Yes only answers the window question (the third). The tab is still open and is asked
    // again on its own close, which makes four questions.
    EXPECT_TRUE(dorvane::tests::syncWait(vm->ConfirmCloseAsync()));
    ui_->ConfirmAnswers = {true};
    close(edited);
    EXPECT_EQ(ui_->Confirms.size(), 4u);
    EXPECT_TRUE(vm->Documents().empty());
    // Once no document holds edits, the window closes with no question, so the count stays at 4.
    EXPECT_TRUE(dorvane::tests::syncWait(vm->ConfirmCloseAsync()));
    EXPECT_EQ(ui_->Confirms.size(), 4u);
    // A fresh session reads the table back: the names are still a and b, so Yes dropped the edits
    // instead of writing them.
    std::vector<std::string> names;
    auto session = dorvane::core::data::DbSession::OpenAsync(SqliteProfile(file), std::nullopt, {});
    const auto results =
        dorvane::core::query::QueryExecutor::ExecuteAsync(*session, "SELECT name FROM t ORDER BY id", 0, 0, {});
    for (const auto& row : results.at(0).Rows) names.push_back(row[0].ToString());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

// SQL text typed and never saved is asked about when its tab or the window
// closes; No keeps the document and its text. Text that came from a file,
// a save or the program itself (Select Top) is not.
TEST_F(MainWindowViewModelTest, ClosingWithUnsavedTextAsksAndNoKeepsIt) {
    // Each case builds a document one way and states whether closing it asks. A case that asks
    // must keep the document on No, be asked about again on the window close, and then close on
    // Yes.
    const auto vm = Make();
    const auto script = dir_ / "saved.sql";
    dorvane::tests::WriteFile(script, "select 1");
    struct Case {
        const char* Name;
        std::function<MainWindowViewModel::DocumentPtr()> Make;
        bool Asks;
    };
    // Text set after the document is made counts as typed.
    const auto typed = [&](const QString& text) {
        auto document = vm->AddDocument();
        document->SetText(text);
        return document;
    };
    // OpenPaths answers the open picker; the opened script becomes the last document in the list.
    const auto opened = [&] {
        ui_->OpenPaths = {QString::fromStdString(script.string())};
        dorvane::tests::syncWait(static_cast<mvvm::AsyncCommand*>(vm->OpenScriptCommand())->executeAsync({}));
        return vm->Documents()[vm->Documents().size() - 1];
    };
    // The document is selected before Save Script runs, and SavePaths answers the save picker with
    // new.sql. Every saving case writes that same file again.
    const auto save = [&](const MainWindowViewModel::DocumentPtr& document) {
        vm->SetSelectedDocument(document);
        ui_->SavePaths = {QString::fromStdString((dir_ / "new.sql").string())};
        dorvane::tests::syncWait(static_cast<mvvm::AsyncCommand*>(vm->SaveScriptCommand())->executeAsync({}));
        return document;
    };
    const Case cases[] = {
        {"typed", [&] { return typed(QStringLiteral("select 42")); }, true},
        {"only blanks typed", [&] { return typed(QStringLiteral("  \r\n\t")); }, false},
        {"typed and deleted again",
         [&] {
             // Typed text that is deleted again leaves nothing to ask about.
             auto d = typed(QStringLiteral("x"));
             d->SetText(QString());
             return d;
         },
         false},
        {"made with its text (Select Top)",
         [&] { return vm->AddDocument(QStringLiteral("SELECT * FROM t")); }, false},
        {"opened from a file", opened, false},
        {"opened, then changed",
         [&] {
             auto d = opened();
             d->SetText(d->Text() + QStringLiteral(" + 1"));
             return d;
         },
         true},
        {"typed, then saved", [&] { return save(typed(QStringLiteral("select 7"))); }, false},
        {"saved, then changed",
         [&] {
             auto d = save(typed(QStringLiteral("select 7")));
             d->SetText(QStringLiteral("select 8"));
             return d;
         },
         true},
        {"formatted from the menu",
         [&] {
             auto d = vm->AddDocument(QStringLiteral("select   1"));
             d->FormatCommand()->execute();
             return d;
         },
         true},
    };
    // Each case starts with no recorded questions and a single No ready for the first question.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto document = c.Make();
        const QString text = document->Text();
        ui_->Confirms.clear();
        ui_->ConfirmAnswers = {false};
        dorvane::tests::syncWait(
            static_cast<mvvm::AsyncCommand*>(vm->CloseDocumentCommand())
                ->executeAsync(QVariant::fromValue(reinterpret_cast<quintptr>(document.get()))));
        // A document is still open exactly when Documents() still contains it.
        const bool kept = (vm->Documents().indexOf(document) >= 0);
        // ASSERT rather than EXPECT: with a wrong count, the read of Confirms[0] below could go
        // past the end of the list.
        ASSERT_EQ(ui_->Confirms.size(), c.Asks ? 1u : 0u);
        EXPECT_EQ(kept, c.Asks);
        if (!c.Asks) {
            continue;
        }
        // %1 is filled with the tab's title, so the question names the document.
        EXPECT_EQ(
            ui_->Confirms[0].Text,
            QStringLiteral("The SQL text of %1 was not saved. Close it anyway?").arg(document->Title()));
        // No leaves the text exactly as it was before the close.
        EXPECT_EQ(document->Text(), text);

        // The window asks about it too (shown first), and Yes lets it go.
        const auto other = vm->AddDocument();
        // other is a clean document added after the unsaved one. The window question still selects
        // the unsaved document and shows it.
        ui_->ConfirmAnswers = {false};
        EXPECT_FALSE(dorvane::tests::syncWait(vm->ConfirmCloseAsync()));
        EXPECT_EQ(vm->SelectedDocument(), document);
        ui_->ConfirmAnswers = {true};
        EXPECT_TRUE(dorvane::tests::syncWait(vm->ConfirmCloseAsync()));
        // Three questions: the tab close (No), the window (No) and the window (Yes). The clean
        // other adds none.
        EXPECT_EQ(ui_->Confirms.size(), 3u) << "the clean document is not asked about";
        ui_->ConfirmAnswers = {true};
        dorvane::tests::syncWait(
            static_cast<mvvm::AsyncCommand*>(vm->CloseDocumentCommand())
                ->executeAsync(QVariant::fromValue(reinterpret_cast<quintptr>(document.get()))));
        EXPECT_FALSE((vm->Documents().indexOf(document) >= 0));
        dorvane::tests::syncWait(
            static_cast<mvvm::AsyncCommand*>(vm->CloseDocumentCommand())
                ->executeAsync(QVariant::fromValue(reinterpret_cast<quintptr>(other.get()))));
    }
    EXPECT_TRUE(vm->Documents().empty());
}

// Select Top on a table opens a second document that holds the query and its single result. That
// result can be edited, and the run is recorded first in the history.
TEST_F(MainWindowViewModelTest, SelectTopRunsTheQueryInANewDocument) {
    const auto file = dir_ / "shop.db";
    {
        auto profile = SqliteProfile(file.string());
        auto session = dorvane::core::data::DbSession::OpenAsync(profile, std::nullopt, {});
        dorvane::core::query::QueryExecutor::ExecuteAsync(
            *session, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO items VALUES (1, 'a')", 0,
            0, {});
    }
    const auto vm = Make();
    // Opening the file makes the first document, so Select Top's document is the second.
    const auto first = vm->OpenDatabaseFile(QString::fromStdString(file.string()));
    auto node = first->Connection();
    ASSERT_TRUE(waitUntil([&] { return node->IsLoaded(); }));
    // Children()[0] of the connection is the folder whose loaded children include the items table.
    // It has to be expanded and loaded before the table can be selected.
    auto tables = node->Children()[0];
    tables->SetIsExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return tables->IsLoaded(); }));
    vm->SetSelectedNode(tables->Children()[0]);
    ASSERT_TRUE(vm->SelectTopCommand()->canExecute());

    dorvane::tests::syncWait(static_cast<mvvm::AsyncCommand*>(vm->SelectTopCommand())->executeAsync());
    ASSERT_EQ(vm->Documents().size(), 2);
    const auto document = vm->SelectedDocument();
    ASSERT_EQ(document->Results().size(), 1);
    EXPECT_EQ(document->SelectedResult()->Rows().size(), 1u);
    EXPECT_TRUE(document->CanEdit());
    // The newest history item holds the same SQL that the new document shows.
    EXPECT_EQ(host_->History->Items().front().Sql, document->Text().toStdString());

    node->SetIsExpanded(false);
    // After shutdown the connection node is no longer connected.
    dorvane::tests::syncWait(vm->ShutdownAsync());
    EXPECT_FALSE(node->IsConnected());
}
