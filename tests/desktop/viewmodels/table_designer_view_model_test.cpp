// The table designer, headless, on real SQLite files: the row commands, the
// preview, loading an existing table and applying through the node's session.

#include "core/data/db_session.hpp"
#include "core/data/provider_registry.hpp"
#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/viewmodels/table_designer_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace dorvane::desktop::viewmodels;
namespace mvvm = dorvane::desktop::mvvm;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using dorvane::core::data::DbObjectInfo;
using dorvane::desktop::localization::Loc;
using dorvane::tests::syncWait;
using dorvane::tests::TempDir;

namespace {

// Runs SQL on the file through a connection of its own and returns the
// first column of every row.
QStringList Query(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    QStringList rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            rows << (text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString());
        }
    } else {
        char* error = nullptr;
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        sqlite3_free(error);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

QStringList Names(TableDesignerViewModel& designer) {
    QStringList names;
    for (const auto& row : designer.Columns()) {
        names << row->Name();
    }
    return names;
}

class TableDesignerTest : public testing::Test {
protected:
    void SetUp() override {
        Loc::Initialize(QStringLiteral("en"));
        file_ = (dir_ / "shop.db").string();
        Query(file_, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, price REAL)");
        auto profile = std::make_shared<ConnectionProfile>();
        profile->Kind = DbKind::Sqlite;
        profile->FilePath = file_;
        profile->Name = "shop";
        node_ = std::make_shared<ConnectionNodeViewModel>(
            profile,
            [this](ConnectionNodeViewModel& n,
                   std::stop_token token) -> QCoro::Task<ConnectionNodeViewModel::SessionPtr> {
                ++opened_;
                if (fail_open_) {
                    throw dorvane::core::util::IoError("disk on fire");
                }
                co_return dorvane::core::data::DbSession::OpenAsync(n.Profile(), std::nullopt, token);
            });
    }

    std::shared_ptr<TableDesignerViewModel> Make(std::optional<DbObjectInfo> table = std::nullopt) {
        return std::make_shared<TableDesignerViewModel>(node_, ui_, std::move(table));
    }

    static DbObjectInfo Items() {
        DbObjectInfo table;
        table.Name = "items";
        return table;
    }

    std::shared_ptr<TableDesignerViewModel> Loaded() {
        auto designer = Make(Items());
        syncWait(designer->LoadAsync());
        EXPECT_EQ(Names(*designer), (QStringList{"id", "name", "price"}));
        return designer;
    }

    QStringList Columns(const std::string& table) {
        return Query(file_, "SELECT name || ' ' || type FROM pragma_table_info('" + table + "')");
    }

    TempDir dir_;
    std::string file_;
    int opened_ = 0;
    bool fail_open_ = false;
    std::shared_ptr<ConnectionNodeViewModel> node_;
    std::shared_ptr<dorvane::tests::FakeUiServices> ui_ = std::make_shared<dorvane::tests::FakeUiServices>();
};

// Counts a signal's emissions (Counter needs Qt Test, which the headless tests do not link).
struct Counter {
    int count_ = 0;
    int count() const { return count_; }
    template <class Sender, class Signal> Counter(Sender* sender, Signal signal) {
        QObject::connect(sender, signal, sender, [this] { ++count_; });
    }
};

} // namespace

TEST_F(TableDesignerTest, ANewTableStartsWithAnIdKeyAndNumbersAddedRowsByCount) {
    auto designer = Make();
    EXPECT_TRUE(designer->IsNew());
    EXPECT_EQ(designer->Title(), QString::fromUtf8("Table designer \u2014 New table (shop)"));
    ASSERT_EQ(designer->Columns().size(), 1);
    const auto& id = designer->Columns()[0];
    EXPECT_EQ(id->Name(), QStringLiteral("id"));
    EXPECT_EQ(id->Type(), QStringLiteral("INTEGER"));
    EXPECT_FALSE(id->Nullable());
    EXPECT_TRUE(id->PrimaryKey());
    EXPECT_FALSE(id->Default().has_value());
    EXPECT_EQ(id->TypeSuggestions(), (QStringList{"INTEGER", "TEXT", "REAL", "NUMERIC", "BLOB"}));

    designer->AddColumnCommand()->execute();
    ASSERT_EQ(designer->Columns().size(), 2);
    const auto second = designer->Columns()[1];
    EXPECT_EQ(second->Name(), QStringLiteral("column2"));
    EXPECT_EQ(second->Type(), QStringLiteral("TEXT"));
    EXPECT_TRUE(second->Nullable());
    EXPECT_FALSE(second->PrimaryKey());
    EXPECT_EQ(designer->SelectedColumn(), second);

    // Names are not checked for uniqueness: the count alone numbers them.
    designer->AddColumnCommand()->execute();
    designer->SetSelectedColumn(second);
    designer->RemoveColumnCommand()->execute();
    EXPECT_EQ(designer->SelectedColumn(), second)
        << "the grid's binding moves the selection, not the command";
    designer->AddColumnCommand()->execute();
    EXPECT_EQ(Names(*designer), (QStringList{"id", "column3", "column3"}));
    designer->SetTableName(QStringLiteral("t"));
    designer->Preview();
    EXPECT_EQ(designer->Error(), QStringLiteral("Duplicate column name: column3"));
    EXPECT_EQ(designer->Script(), QString());
}

TEST_F(TableDesignerTest, MoveGoesUpOnlyForExactlyUp) {
    auto designer = Make();
    designer->AddColumn();
    designer->AddColumn();
    Counter moved(&designer->Columns(), &mvvm::ObservableListBase::moved);
    Counter removed(&designer->Columns(), &mvvm::ObservableListBase::removed);
    const auto last = designer->Columns()[2];
    struct Step {
        std::optional<QString> direction;
        QStringList expected;
    };
    const Step steps[] = {
        {QStringLiteral("down"), {"id", "column2", "column3"}}, // already last
        {QStringLiteral("up"), {"id", "column3", "column2"}},
        {QStringLiteral("up"), {"column3", "id", "column2"}},
        {QStringLiteral("up"), {"column3", "id", "column2"}}, // already first
        {QStringLiteral("Up"), {"id", "column3", "column2"}},
        {std::nullopt, {"id", "column2", "column3"}},
    };
    for (const auto& step : steps) {
        designer->Move(step.direction);
        EXPECT_EQ(Names(*designer), step.expected) << step.direction.value_or("(none)").toStdString();
        EXPECT_EQ(designer->SelectedColumn(), last);
    }
    EXPECT_EQ(moved.count(), 4);
    EXPECT_EQ(removed.count(), 0);

    // Through the command with its string parameter; without a selection nothing moves.
    designer->MoveCommand()->execute(QStringLiteral("up"));
    EXPECT_EQ(Names(*designer), (QStringList{"id", "column3", "column2"}));
    designer->SetSelectedColumn(nullptr);
    designer->MoveCommand()->execute(QStringLiteral("up"));
    EXPECT_EQ(moved.count(), 5);
}

TEST_F(TableDesignerTest, TableTrimsAndPreviewShowsTheCreateStatement) {
    auto designer = Make();
    designer->SetTableName(QStringLiteral("  orders "));
    designer->SetSchema(QStringLiteral("   "));
    const auto table = designer->Table();
    EXPECT_EQ(table.Name, "orders");
    EXPECT_FALSE(table.Schema.has_value());
    EXPECT_EQ(designer->TableName(), QStringLiteral("  orders "));
    // The title names the connection, not the name being typed.
    EXPECT_EQ(designer->Title(), QString::fromUtf8("Table designer \u2014 New table (shop)"));

    designer->AddColumn();
    designer->Columns()[1]->SetDefault(QStringLiteral("'n/a'"));
    designer->Preview();
    EXPECT_EQ(designer->Script(),
              QStringLiteral("CREATE TABLE \"orders\" (\n    \"id\" INTEGER NOT NULL,\n"
                             "    \"column2\" TEXT DEFAULT 'n/a',\n    PRIMARY KEY (\"id\")\n);"));
    EXPECT_FALSE(designer->Error().has_value());

    // A failed preview keeps the last script.
    designer->SetTableName(QStringLiteral(" "));
    designer->Preview();
    EXPECT_EQ(designer->Error(), QStringLiteral("The table needs a name."));
    EXPECT_TRUE(designer->Script().startsWith(QStringLiteral("CREATE TABLE \"orders\"")));
    EXPECT_EQ(opened_, 0) << "previews never touch the database";
}

TEST_F(TableDesignerTest, ApplyCreatesTheTableAndClosesOnce) {
    auto designer = Make();
    designer->SetTableName(QStringLiteral("orders"));
    designer->AddColumn();
    Counter closed(designer.get(), &TableDesignerViewModel::CloseRequested);
    syncWait(designer->ApplyCommand()->executeAsync());
    EXPECT_FALSE(designer->Error().has_value()) << designer->Error().value_or("").toStdString();
    EXPECT_TRUE(designer->Applied());
    EXPECT_FALSE(designer->IsBusy());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(Columns("orders"), (QStringList{"id INTEGER", "column2 TEXT"}));
    EXPECT_EQ(opened_, 1);
    EXPECT_TRUE(node_->IsConnected()) << "the designer works on the tree's own session";
}

TEST_F(TableDesignerTest, AnUnchangedTablePreviewsASemicolonAndClosesWithoutApplying) {
    auto designer = Loaded();
    EXPECT_FALSE(designer->IsNew());
    EXPECT_EQ(designer->Title(), QString::fromUtf8("Table designer \u2014 items (shop)"));
    EXPECT_EQ(designer->TableName(), QStringLiteral("items"));
    // The rows start as the table is: the INTEGER key numbers itself.
    for (const auto& row : designer->Columns()) {
        const bool key = row->Name() == QStringLiteral("id");
        EXPECT_EQ(row->Nullable(), !key) << row->Name().toStdString();
        EXPECT_EQ(row->PrimaryKey(), key) << row->Name().toStdString();
        EXPECT_EQ(row->Identity(), key) << row->Name().toStdString();
        EXPECT_EQ(row->Default(), std::nullopt);
        EXPECT_EQ(row->LoadedName(), row->Name().toStdString());
    }
    EXPECT_EQ(designer->Columns()[2]->LoadedType(), "REAL");
    ASSERT_EQ(designer->LoadedColumns().size(), 3u);
    EXPECT_EQ(designer->LoadedColumns()[1].LoadedType, "TEXT");

    designer->Preview();
    EXPECT_EQ(designer->Script(), QStringLiteral(";"));
    Counter closed(designer.get(), &TableDesignerViewModel::CloseRequested);
    syncWait(designer->ApplyCommand()->executeAsync());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(designer->Applied());
}

TEST_F(TableDesignerTest, ApplyRenamesDropsAndAddsOnTheExistingTable) {
    auto designer = Loaded();
    designer->Columns()[1]->SetName(QStringLiteral("title"));
    designer->SetSelectedColumn(designer->Columns()[2]);
    designer->RemoveColumn();
    designer->AddColumn();
    designer->Columns()[2]->SetName(QStringLiteral("stock"));
    designer->Columns()[2]->SetType(QStringLiteral("INTEGER"));
    designer->Columns()[2]->SetDefault(QStringLiteral("0"));
    designer->Columns()[2]->SetNullable(false);
    syncWait(designer->ApplyCommand()->executeAsync());
    ASSERT_FALSE(designer->Error().has_value()) << designer->Error()->toStdString();
    EXPECT_TRUE(designer->Applied());
    EXPECT_EQ(designer->Script(),
              QStringLiteral("ALTER TABLE \"items\" DROP COLUMN \"price\";\r\n\r\n"
                             "ALTER TABLE \"items\" RENAME COLUMN \"name\" TO \"title\";\r\n\r\n"
                             "ALTER TABLE \"items\" ADD COLUMN \"stock\" INTEGER NOT NULL DEFAULT 0;"));
    EXPECT_EQ(Columns("items"), (QStringList{"id INTEGER", "title TEXT", "stock INTEGER"}));

    // The provider's listing, as the next designer loads it.
    auto reloaded = Make(Items());
    syncWait(reloaded->LoadAsync());
    QStringList listed;
    for (const auto& row : reloaded->Columns()) {
        listed << row->Name() + u' ' + row->Type();
    }
    EXPECT_EQ(listed, (QStringList{"id INTEGER", "title TEXT", "stock INTEGER"}));
}

TEST_F(TableDesignerTest, AFailingStatementStopsTheRunAndKeepsWhatRanBefore) {
    Query(file_, "CREATE TABLE t (b TEXT, a INTEGER PRIMARY KEY, c TEXT)");
    DbObjectInfo table;
    table.Name = "t";
    auto designer = Make(table);
    syncWait(designer->LoadAsync());
    // Drop b (fine), drop a (SQLite refuses a key column), add n (never runs).
    designer->SetSelectedColumn(designer->Columns()[0]);
    designer->RemoveColumn();
    designer->SetSelectedColumn(designer->Columns()[0]);
    designer->RemoveColumn();
    designer->AddColumn();
    designer->Columns()[1]->SetName(QStringLiteral("n"));
    Counter closed(designer.get(), &TableDesignerViewModel::CloseRequested);
    syncWait(designer->ApplyCommand()->executeAsync());
    const auto error = designer->Error().value_or(QString());
    EXPECT_TRUE(error.startsWith(QStringLiteral("ALTER TABLE \"t\" DROP COLUMN \"a\"\r\n")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("PRIMARY KEY"))) << error.toStdString();
    EXPECT_EQ(closed.count(), 0);
    EXPECT_FALSE(designer->Applied());
    EXPECT_FALSE(designer->IsBusy());
    EXPECT_EQ(Columns("t"), (QStringList{"a INTEGER", "c TEXT"}));
    EXPECT_EQ(Names(*designer), (QStringList{"c", "n"})) << "the rows stay for another try";
    EXPECT_TRUE(designer->ApplyCommand()->canExecute());
}

TEST_F(TableDesignerTest, ATypeChangeSQLiteCannotDoRunsNothing) {
    auto designer = Loaded();
    designer->Columns()[1]->SetType(QStringLiteral("BLOB"));
    designer->Columns()[0]->SetName(QStringLiteral("key"));
    syncWait(designer->ApplyCommand()->executeAsync());
    EXPECT_TRUE(
        designer->Error().value_or("").startsWith(QStringLiteral("SQLite cannot change a column's type")));
    EXPECT_EQ(Columns("items"), (QStringList{"id INTEGER", "name TEXT", "price REAL"}));
    EXPECT_FALSE(designer->IsBusy());
}

TEST_F(TableDesignerTest, AFailedLoadOrApplyEndsAsErrorText) {
    fail_open_ = true;
    auto designer = Make(Items());
    syncWait(designer->LoadAsync());
    EXPECT_EQ(designer->Error(), QStringLiteral("disk on fire"));
    EXPECT_FALSE(designer->IsBusy());
    EXPECT_TRUE(designer->Columns().empty());

    auto fresh = Make();
    fresh->SetTableName(QStringLiteral("x"));
    syncWait(fresh->ApplyCommand()->executeAsync());
    EXPECT_EQ(fresh->Error(), QStringLiteral("disk on fire"));
    EXPECT_FALSE(fresh->Applied());
    EXPECT_FALSE(fresh->IsBusy());
    EXPECT_FALSE(node_->Gate().isHeld());
}
