// What a run takes from the editor, through the real main window: every way
// of changing the text leaves the document holding the editor's text and
// selection, so F5, Ctrl+Enter and the toolbar's Run run what the editor
// shows. A SQLite file with one row tells whether an old DELETE ran instead.

#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/views/main_window.hpp"
#include "desktop/views/query_document_view.hpp"
#include "desktop/views/sql_editor.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/gui_support.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <QApplication>
#include <QClipboard>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>

using namespace dorvane::desktop;
using dorvane::tests::TempDir;
using dorvane::tests::waitUntil;

namespace {

// Runs sql on the file at path through its own connection and returns the first column of the last
// row the callback saw, parsed as an int. The result stays -1 when the statement yields no rows,
// as the create and insert in SetUp do, or when that value is NULL. Open and exec failures are
// recorded as test failures rather than thrown.
int Exec(const std::filesystem::path& path, const char* sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    int count = -1;
    EXPECT_EQ(sqlite3_exec(
                  db, sql,
                  [](void* out, int, char** values, char**) {
                      *static_cast<int*>(out) = values[0] ? std::atoi(values[0]) : -1;
                      return 0;
                  },
                  &count, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    return count;
}

class MainWindowRunsTest : public testing::Test {
public:
    void SetUp() override {
        localization::Loc::Initialize(QStringLiteral("en"));
        // The single row is the witness: if a DELETE FROM customers ran, the count read back later
        // would fall from 1 to 0. The file has to exist before the window opens it below.
        Exec(db_, "create table customers(id integer primary key, name text); insert into customers values "
                  "(1, 'a')");
        // Host data lives in its own subfolder of the temporary folder, beside the database file.
        host_ = AppHost::Create(dir_ / "data");
        vm_ = std::make_shared<viewmodels::MainWindowViewModel>(host_, ui_);
        window_ = std::make_unique<views::MainWindow>();
        window_->SetViewModel(vm_);
        window_->resize(1000, 700);
        // The window is shown and activated before any key is sent, so QTest's key clicks reach a
        // focused editor.
        dorvane::tests::ShowAndActivate(window_.get());
        // Opening the file makes a query tab current, and that tab's view supplies the editor
        // every test types into.
        ASSERT_TRUE(vm_->OpenDatabaseFile(QString::fromStdString(db_.string())));
        auto* view = qobject_cast<views::QueryDocumentView*>(window_->Tabs()->currentWidget());
        ASSERT_TRUE(view);
        editor_ = view->Editor();
        editor_->setFocus();
        QCoreApplication::processEvents();
    }

    // Assumes a selected document exists, which the file opened in SetUp provides.
    viewmodels::QueryDocumentViewModel& Doc() { return *vm_->SelectedDocument(); }

    // What the editor shows and what the document would run agree.
    void ExpectInStep(const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(Doc().Text(), editor_->text());
        // A document with no selection counts as an empty string, which is what the editor reports
        // when nothing is selected.
        EXPECT_EQ(Doc().SelectedText().value_or(QString()), editor_->selectedText());
    }

    // The statement of the newest run, after waiting for it.
    QString LastRun(std::size_t runs_before) {
        // Waiting ends only when History has grown past runs_before and Run Selection can execute
        // again, meaning the run has finished. 20000 is the limit passed to waitUntil.
        EXPECT_TRUE(waitUntil(
            [&] {
                return host_->History->Items().size() > runs_before &&
                       Doc().RunSelectionCommand()->canExecute();
            },
            20000));
        const auto items = host_->History->Items();
        // The front entry is read as the newest. An entry without SQL, or an empty history after a
        // timeout, gives an empty string that fails the caller's comparison.
        return items.empty() ? QString() : QString::fromStdString(items.front().Sql.value_or(std::string()));
    }

    // Finds the button by its English label "Run", which the language set in SetUp makes current.
    // Returns nullptr when no toolbar action has that text.
    QToolButton* ToolbarRun() const {
        for (auto* bar : window_->findChildren<QToolBar*>()) {
            for (auto* action : bar->actions()) {
                if (action->text() == QStringLiteral("Run")) {
                    return qobject_cast<QToolButton*>(bar->widgetForAction(action));
                }
            }
        }
        return nullptr;
    }

    TempDir dir_;
    // Declared after dir_, so the folder exists when this path is built from it.
    std::filesystem::path db_ = dir_ / "shop.db";
    std::shared_ptr<AppHost> host_;
    std::shared_ptr<dorvane::tests::FakeUiServices> ui_ = std::make_shared<dorvane::tests::FakeUiServices>();
    std::shared_ptr<viewmodels::MainWindowViewModel> vm_;
    std::unique_ptr<views::MainWindow> window_;
    views::SqlEditor* editor_ = nullptr;
};

} // namespace

TEST_F(MainWindowRunsTest, TypingOverASelectionRunsTheNewStatementWithEveryRunKey) {
    // Each entry names one way to run and performs it. In the toolbar entry, ASSERT_TRUE only ends
    // that lambda, but the failure it records still fails the test.
    const std::pair<const char*, std::function<void(MainWindowRunsTest&)>> runs[] = {
        {"F5", [](MainWindowRunsTest& t) { QTest::keyClick(t.editor_, Qt::Key_F5); }},
        {"Ctrl+Return",
         [](MainWindowRunsTest& t) { QTest::keyClick(t.editor_, Qt::Key_Return, Qt::ControlModifier); }},
        {"Ctrl+Enter (keypad)",
         [](MainWindowRunsTest& t) {
             QTest::keyClick(t.editor_, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
         }},
        {"toolbar Run",
         [](MainWindowRunsTest& t) {
             auto* button = t.ToolbarRun();
             ASSERT_TRUE(button);
             QTest::mouseClick(button, Qt::LeftButton);
         }},
    };
    // Appended to whatever the new tab holds; the Ctrl+A below selects all of it anyway.
    QTest::keyClicks(editor_, "DELETE FROM customers");
    // ++n makes the rounds run SELECT 41, 42, 43 and 44 AS answer, so each round's history entry
    // differs from the one before.
    int n = 40;
    for (const auto& [name, run] : runs) {
        SCOPED_TRACE(name);
        // The old statement selected whole, then typed over.
        QTest::keyClick(editor_, Qt::Key_A, Qt::ControlModifier);
        ExpectInStep("selected");
        const QString statement = QStringLiteral("SELECT %1 AS answer").arg(++n);
        QTest::keyClicks(editor_, statement);
        ExpectInStep("typed over");
        const auto before = host_->History->Items().size();
        run(*this);
        // Running stale text would record DELETE FROM customers here instead, and the row count
        // below would fall to 0.
        EXPECT_EQ(LastRun(before), statement);
        EXPECT_EQ(Exec(db_, "select count(*) from customers"), 1);
        // The next round starts from an old DELETE again.
        QTest::keyClick(editor_, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor_, "DELETE FROM customers");
    }
}

TEST_F(MainWindowRunsTest, EveryEditOfASelectionKeepsTheDocumentInStep) {
    // Each step starts from "DELETE FROM customers" with its first word selected.
    const std::pair<const char*, std::function<void(MainWindowRunsTest&)>> edits[] = {
        {"Backspace", [](MainWindowRunsTest& t) { QTest::keyClick(t.editor_, Qt::Key_Backspace); }},
        {"Delete", [](MainWindowRunsTest& t) { QTest::keyClick(t.editor_, Qt::Key_Delete); }},
        {"cut", [](MainWindowRunsTest& t) { QTest::keyClick(t.editor_, Qt::Key_X, Qt::ControlModifier); }},
        {"paste over",
         [](MainWindowRunsTest& t) {
             QApplication::clipboard()->setText(QStringLiteral("SELECT"));
             QTest::keyClick(t.editor_, Qt::Key_V, Qt::ControlModifier);
         }},
        {"typed over, then undone and redone",
         [](MainWindowRunsTest& t) {
             QTest::keyClicks(t.editor_, "SELECT");
             t.editor_->undo();
             t.ExpectInStep("undone");
             t.editor_->redo();
         }},
        {"Format", [](MainWindowRunsTest& t) { t.Doc().FormatCommand()->execute(); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // The text is reset through the document each round, and the selection is then set in the
        // editor.
        Doc().ReplaceText(QStringLiteral("DELETE FROM customers"));
        editor_->setSelection(0, 0, 0, 6);
        // The document must already hold the editor's selection before the edit. Otherwise a later
        // match could come from the edit alone.
        ASSERT_EQ(Doc().SelectedText(), std::optional<QString>(QStringLiteral("DELETE")));
        edit(*this);
        ExpectInStep("edited");
    }
    // After Format the whole old text was selected inside the replacement;
    // what runs now is the formatted text, which deletes nothing.
    Doc().ReplaceText(QStringLiteral("select   1 as one"));
    QTest::keyClick(editor_, Qt::Key_A, Qt::ControlModifier);
    Doc().FormatCommand()->execute();
    ExpectInStep("formatted");
    const auto before = host_->History->Items().size();
    QTest::keyClick(editor_, Qt::Key_F5);
    // F5 with everything selected runs the selection. Getting "SELECT 1 AS one" shows the run took
    // the formatted text, not the text selected before Format.
    EXPECT_EQ(LastRun(before), QStringLiteral("SELECT 1 AS one"));
}
