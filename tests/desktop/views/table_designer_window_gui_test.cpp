// The table designer window offscreen over a real SQLite file: what a new
// and an existing table allow, apply and its dialog result, a failing apply
// that stays open with the engine's message, and Escape.

#include "core/data/db_session.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/viewmodels/table_designer_view_model.hpp"
#include "desktop/views/table_designer_window.hpp"
#include "desktop/views/ui_services.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/gui_support.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace dorvane::desktop::viewmodels;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using dorvane::core::data::DbObjectInfo;
using dorvane::desktop::localization::Loc;
using dorvane::desktop::views::ColumnRowsModel;
using dorvane::desktop::views::TableDesignerWindow;
using dorvane::desktop::views::UiServices;
using dorvane::tests::GrabToPng;
using dorvane::tests::ShowAndActivate;
using dorvane::tests::syncWait;
using dorvane::tests::TempDir;
using dorvane::tests::waitUntil;

namespace {

class TableDesignerWindowTest : public testing::Test {
protected:
    void SetUp() override {
        Loc::Initialize(QStringLiteral("en"));
        file_ = (dir_ / "shop.db").string();
        sqlite3* db = nullptr;
        sqlite3_open(file_.c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL DEFAULT "
                     "'unnamed', price REAL DEFAULT 0)",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        auto profile = std::make_shared<ConnectionProfile>();
        profile->Kind = DbKind::Sqlite;
        profile->FilePath = file_;
        profile->Name = "shop";
        node_ = std::make_shared<ConnectionNodeViewModel>(
            profile,
            [](ConnectionNodeViewModel& n,
               std::stop_token token) -> QCoro::Task<ConnectionNodeViewModel::SessionPtr> {
                co_return dorvane::core::data::DbSession::OpenAsync(n.Profile(), std::nullopt, token);
            });
        owner_.resize(1000, 760);
        ShowAndActivate(&owner_);
    }

    // A designer of the fixture's existing table.
    std::shared_ptr<TableDesignerViewModel> ItemsDesigner() {
        DbObjectInfo table;
        table.Name = "items";
        return std::make_shared<TableDesignerViewModel>(node_, fake_, table);
    }

    TableDesignerWindow* Modal() {
        TableDesignerWindow* found = nullptr;
        waitUntil(
            [&] { return (found = qobject_cast<TableDesignerWindow*>(QApplication::activeModalWidget())); });
        if (found) {
            ShowAndActivate(found);
        }
        return found;
    }

    TempDir dir_;
    std::string file_;
    std::shared_ptr<ConnectionNodeViewModel> node_;
    std::shared_ptr<dorvane::tests::FakeUiServices> fake_ =
        std::make_shared<dorvane::tests::FakeUiServices>();
    QWidget owner_;
};

} // namespace

TEST_F(TableDesignerWindowTest, ANewTableAppliesAndClosesWithTrue) {
    UiServices services(&owner_);
    auto designer = std::make_shared<TableDesignerViewModel>(node_, fake_, std::nullopt);
    auto task = services.DesignTableAsync(designer);
    auto* window = Modal();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), designer->Title());
    EXPECT_FALSE(window->TableNameBox()->isReadOnly());
    EXPECT_TRUE(window->MoveUpButton()->isVisible());
    EXPECT_TRUE(window->Grid()->isColumnHidden(ColumnRowsModel::IdentityColumn));
    EXPECT_EQ(window->size(), QSize(900, 640));

    QTest::keyClicks(window->TableNameBox(), QStringLiteral("orders"));
    EXPECT_EQ(designer->TableName(), QStringLiteral("orders"));
    EXPECT_EQ(window->windowTitle(), designer->Title()) << "the title keeps the new-table text";
    designer->AddColumn();
    designer->AddColumn();
    designer->Columns()[1]->SetName(QStringLiteral("customer"));
    designer->Columns()[1]->SetType(QStringLiteral("TEXT"));
    designer->Columns()[1]->SetNullable(false);
    designer->Columns()[2]->SetName(QStringLiteral("total"));
    designer->Columns()[2]->SetType(QStringLiteral("NUMERIC"));
    designer->Columns()[2]->SetDefault(QStringLiteral("0"));
    auto* grid = window->Grid();
    ASSERT_EQ(grid->model()->rowCount(), 3);
    EXPECT_EQ(grid->currentIndex().row(), 2) << "the added row is selected";
    // The check boxes write back.
    const auto nullable = grid->model()->index(0, ColumnRowsModel::NullableColumn);
    grid->model()->setData(nullable, Qt::Checked, Qt::CheckStateRole);
    EXPECT_TRUE(designer->Columns()[0]->Nullable());
    grid->model()->setData(nullable, Qt::Unchecked, Qt::CheckStateRole);
    // Widths 2*, 2*, auto, auto, auto, 1*.
    auto* header = grid->horizontalHeader();
    EXPECT_NEAR(header->sectionSize(ColumnRowsModel::NameColumn),
                2 * header->sectionSize(ColumnRowsModel::DefaultColumn), 4);
    window->PreviewButton()->click();
    EXPECT_TRUE(window->ScriptBox()->toPlainText().startsWith(QStringLiteral("CREATE TABLE \"orders\"")));
    GrabToPng(window, QStringLiteral("table_designer_new.png"));

    window->ApplyButton()->click();
    EXPECT_TRUE(syncWait(std::move(task)));
    EXPECT_TRUE(designer->Applied());
}

TEST_F(TableDesignerWindowTest, AnExistingTableLoadsAndAFailingApplyStaysOpenInRed) {
    UiServices services(&owner_);
    auto designer = ItemsDesigner();
    auto task = services.DesignTableAsync(designer);
    auto* window = Modal();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return designer->Columns().size() == 3 && !designer->IsBusy(); }));
    EXPECT_TRUE(window->TableNameBox()->isReadOnly());
    EXPECT_FALSE(window->MoveUpButton()->isVisible());
    EXPECT_FALSE(window->BusyBar()->isVisible());
    EXPECT_EQ(window->Grid()->model()->data(window->Grid()->model()->index(2, 1)).toString(),
              QStringLiteral("REAL"));

    // Dropping the key column fails in SQLite: the statement and the engine's text, in red.
    window->Grid()->setCurrentIndex(window->Grid()->model()->index(0, 0));
    EXPECT_EQ(designer->SelectedColumn(), designer->Columns()[0]);
    designer->RemoveColumn();
    ASSERT_EQ(window->Grid()->model()->rowCount(), 2);
    window->ApplyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return designer->Error().has_value() && !designer->IsBusy(); }));
    EXPECT_EQ(QApplication::activeModalWidget(), window);
    EXPECT_TRUE(
        window->ErrorLine()->text().startsWith(QStringLiteral("ALTER TABLE \"items\" DROP COLUMN \"id\"\n")));
    EXPECT_TRUE(window->ErrorLine()->text().contains(QStringLiteral("PRIMARY KEY")));
    EXPECT_EQ(window->ErrorLine()->palette().color(QPalette::WindowText), QColor(0xD1, 0x34, 0x38));
    EXPECT_TRUE(window->ErrorLine()->textInteractionFlags() & Qt::TextSelectableByMouse);
    GrabToPng(window, QStringLiteral("table_designer_error.png"));

    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Escape);
    EXPECT_FALSE(syncWait(std::move(task)));
}

TEST_F(TableDesignerWindowTest, ApplyWithoutChangesClosesWithFalse) {
    UiServices services(&owner_);
    auto designer = ItemsDesigner();
    auto task = services.DesignTableAsync(designer);
    auto* window = Modal();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return designer->Columns().size() == 3; }));
    window->ApplyButton()->click();
    EXPECT_FALSE(syncWait(std::move(task)));
    EXPECT_FALSE(designer->Applied());
}

TEST_F(TableDesignerWindowTest, AnExistingTableShowsWhatItHoldsAndTheTypeBoxOffersEverySuggestion) {
    UiServices services(&owner_);
    auto designer = ItemsDesigner();
    auto task = services.DesignTableAsync(designer);
    auto* window = Modal();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return designer->Columns().size() == 3 && !designer->IsBusy(); }));
    auto* grid = window->Grid();
    auto* model = grid->model();
    const auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
        return model->data(model->index(row, column), role);
    };
    // Key and auto-increment, NOT NULL with a default, nullable with a default.
    EXPECT_EQ(cell(0, ColumnRowsModel::PrimaryKeyColumn, Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(cell(0, ColumnRowsModel::IdentityColumn, Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(cell(1, ColumnRowsModel::NullableColumn, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(cell(1, ColumnRowsModel::IdentityColumn, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(cell(1, ColumnRowsModel::DefaultColumn).toString(), QStringLiteral("'unnamed'"));
    EXPECT_EQ(cell(2, ColumnRowsModel::NullableColumn, Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(cell(2, ColumnRowsModel::DefaultColumn).toString(), QStringLiteral("0"));
    EXPECT_EQ(model->headerData(ColumnRowsModel::IdentityColumn, Qt::Horizontal).toString(),
              QStringLiteral("Auto increment"));
    EXPECT_FALSE(grid->isColumnHidden(ColumnRowsModel::IdentityColumn));
    // Shown, not edited.
    EXPECT_FALSE(model->flags(model->index(0, ColumnRowsModel::IdentityColumn)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model->setData(model->index(0, ColumnRowsModel::IdentityColumn), Qt::Unchecked,
                                Qt::CheckStateRole));
    EXPECT_TRUE(designer->Columns()[0]->Identity());
    GrabToPng(window, QStringLiteral("table_designer_loaded.png"));

    // A new row with an empty type, its Type cell in edit; the editor.
    QCompleter* completer = nullptr;
    const auto edit_new_type = [&]() -> QLineEdit* {
        designer->AddColumn();
        const int row = designer->Columns().size() - 1;
        designer->Columns()[row]->SetType(QString());
        const auto type_cell = model->index(row, ColumnRowsModel::TypeColumn);
        grid->setCurrentIndex(type_cell);
        grid->edit(type_cell);
        QLineEdit* box = nullptr;
        waitUntil([&] { return (box = qobject_cast<QLineEdit*>(grid->indexWidget(type_cell))); });
        completer = box ? box->findChild<QCompleter*>() : nullptr;
        return completer ? box : nullptr;
    };

    // An empty Type box lists every suggestion, also after typing and erasing.
    QLineEdit* editor = edit_new_type();
    ASSERT_NE(editor, nullptr);
    const auto listed = [&] { return completer->popup()->isVisible() ? completer->completionCount() : 0; };
    EXPECT_TRUE(waitUntil([&] { return listed() == 5; })) << listed();
    QTest::keyClicks(editor, QStringLiteral("r"));
    EXPECT_TRUE(waitUntil([&] { return listed() == 1; })) << listed();
    EXPECT_EQ(completer->currentCompletion(), QStringLiteral("REAL"));
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_TRUE(waitUntil([&] { return listed() == 5; })) << listed();
    // Free text stays possible: no suggestion starts with it, so the list hides.
    QTest::keyClicks(editor, QStringLiteral("x"));
    EXPECT_TRUE(waitUntil([&] { return !completer->popup()->isVisible(); }));
    QTest::keyClicks(editor, QStringLiteral("ml"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return designer->Columns()[3]->Type() == QStringLiteral("xml"); }))
        << designer->Columns()[3]->Type().toStdString();

    // A suggestion picked from the list is what the cell gets.
    editor = edit_new_type();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitUntil([&] { return listed() == 5; })) << listed();
    QPointer<QLineEdit> open_editor(editor);
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    // The pick fills the box; Enter in the box then ends the edit (if the
    // popup's Enter has not already done so).
    EXPECT_TRUE(waitUntil([&] {
        return !open_editor || open_editor->text() == QStringLiteral("INTEGER");
    }));
    if (open_editor) {
        QTest::keyClick(open_editor, Qt::Key_Return);
    }
    EXPECT_TRUE(waitUntil([&] { return designer->Columns()[4]->Type() == QStringLiteral("INTEGER"); }))
        << designer->Columns()[4]->Type().toStdString();

    window->CancelButton()->click();
    EXPECT_FALSE(syncWait(std::move(task)));
}
