// The table designer on a table made outside it, on SQLite and the private
// PostgreSQL, MariaDB and Firebird servers: a NOT NULL column with a
// default, a nullable one with a default, and an auto-increment key. The
// designer must show what the catalogue holds, and a type change must change
// the type and nothing else: the other columns' nullability, defaults, key
// and auto-increment are read back through the provider, and the rows stay.

#include "core/data/db_session.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/viewmodels/table_designer_view_model.hpp"
#include "providers/extra_providers.hpp"
#include "tests/core/data/live_servers.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/column_facts.hpp"
#include "tests/support/test_support.hpp"

#include <chrono>
#include <string_view>
#include <thread>
#include <gtest/gtest.h>

using namespace dorvane::desktop::viewmodels;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::ConnectionSecrets;
using dorvane::core::connections::DbKind;
using dorvane::core::connections::ProfilePtr;
using dorvane::core::data::DbObjectInfo;
using dorvane::core::data::DbSession;
using dorvane::desktop::localization::Loc;
using dorvane::tests::ColumnFacts;
using dorvane::tests::RequireEnv;
using dorvane::tests::syncWait;
using Lines = std::vector<std::string>;

namespace {

struct Engine {
    ProfilePtr profile;
    ConnectionSecrets secrets;
    DbObjectInfo table;
};

std::shared_ptr<ConnectionNodeViewModel> Node(const Engine& engine) {
    return std::make_shared<ConnectionNodeViewModel>(
        engine.profile,
        [secrets = engine.secrets](ConnectionNodeViewModel& node, std::stop_token token)
            -> QCoro::Task<ConnectionNodeViewModel::SessionPtr> {
            co_return DbSession::OpenAsync(node.Profile(), secrets, token);
        });
}

// Runs statements on a session of their own; the first column of every row
// of the last one, as text.
Lines RunSql(const Engine& engine, const std::vector<std::string>& statements, bool may_fail = false) {
    auto session = DbSession::OpenAsync(engine.profile, engine.secrets, {});
    Lines rows;
    for (const auto& sql : statements) {
        rows.clear();
        // Firebird refuses a metadata change that meets another test's
        // ("update conflicts with concurrent update"): it runs again after a
        // pause.
        for (int attempt = 0;; ++attempt) {
            try {
                auto command = dorvane::tests::live::Command(*session->Connection(), sql);
                auto reader = command->ExecuteReader({});
                while (reader->FieldCount() > 0 && reader->Read({})) {
                    rows.push_back(reader->GetValue(0).ToString());
                }
                reader->Close();
                break;
            } catch (const std::exception& e) {
                if (attempt < 30 && std::string_view(e.what()).find("concurrent") != std::string_view::npos) {
                    rows.clear();
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                EXPECT_TRUE(may_fail) << sql << "\n" << e.what();
                break;
            }
        }
    }
    return rows;
}

Lines ThroughTheProvider(const Engine& engine) {
    auto session = DbSession::OpenAsync(engine.profile, engine.secrets, {});
    return ColumnFacts(session->Provider()->GetColumnsAsync(*session->Connection(), engine.table, {}));
}

// The designer's rows in the form of ColumnFacts.
Lines RowFacts(TableDesignerViewModel& designer) {
    Lines lines;
    for (const auto& row : designer.Columns()) {
        DbObjectInfo column;
        column.Name = row->Name().toStdString();
        column.Detail = row->Type().toStdString();
        column.Nullable = row->Nullable();
        if (row->Default()) {
            column.DefaultValue = row->Default()->toStdString();
        }
        column.PrimaryKey = row->PrimaryKey();
        column.Identity = row->Identity();
        column.KeptClauses = row->KeptClauses();
        lines.push_back(ColumnFacts(column));
    }
    return lines;
}

std::shared_ptr<TableDesignerViewModel> Opened(const std::shared_ptr<ConnectionNodeViewModel>& node,
                                               const DbObjectInfo& table) {
    auto designer = std::make_shared<TableDesignerViewModel>(node, nullptr, table);
    syncWait(designer->LoadAsync(), 30000);
    EXPECT_FALSE(designer->Error().has_value()) << designer->Error()->toStdString();
    return designer;
}

void Apply(TableDesignerViewModel& designer) {
    syncWait(designer.ApplyCommand()->executeAsync(), 30000);
    EXPECT_FALSE(designer.Error().has_value()) << designer.Error()->toStdString();
    EXPECT_TRUE(designer.Applied()) << designer.Script().toStdString();
}

struct Case {
    Engine engine;
    std::vector<std::string> setup;   // drop (may fail), create, insert
    Lines loaded;                     // the designer's rows, as loaded
    std::map<QString, QString> types; // column -> new type
    Lines altered;                    // read back after the apply
    std::string select;               // one text per row
    Lines rows_after;                 // the old row and one inserted with defaults
    std::string insert_defaults;
    std::string drop;
};

void TypeChangeKeepsTheRest(const Case& c) {
    Loc::Initialize(QStringLiteral("en"));
    RunSql(c.engine, {c.setup.front()}, true);
    RunSql(c.engine, {c.setup.begin() + 1, c.setup.end()});
    auto node = Node(c.engine);

    auto designer = Opened(node, c.engine.table);
    EXPECT_EQ(RowFacts(*designer), c.loaded);
    for (const auto& row : designer->Columns()) {
        if (const auto it = c.types.find(row->Name()); it != c.types.end()) {
            row->SetType(it->second);
        }
    }
    Apply(*designer);
    EXPECT_EQ(designer->Script().count(QStringLiteral("ALTER TABLE")), static_cast<int>(c.types.size()))
        << designer->Script().toStdString();
    syncWait(node->DisconnectAsync());

    EXPECT_EQ(ThroughTheProvider(c.engine), c.altered);
    // The defaults and the numbering still work, and the old row is kept.
    RunSql(c.engine, {c.insert_defaults});
    EXPECT_EQ(RunSql(c.engine, {c.select}), c.rows_after);
    // A second designer loads what the first one left.
    EXPECT_EQ(RowFacts(*Opened(Node(c.engine), c.engine.table)), c.altered);
    RunSql(c.engine, {c.drop});
}

DbObjectInfo Named(std::optional<std::string> schema, std::string name) {
    DbObjectInfo table;
    table.Schema = std::move(schema);
    table.Name = std::move(name);
    return table;
}

} // namespace

TEST(TableDesignerKeepsSchemaLiveTest, PostgreSql) {
    TypeChangeKeepsTheRest({
        .engine = {dorvane::tests::live::PostgresProfile(), dorvane::tests::live::PostgresSecrets(),
                   Named("public", "dz_keep")},
        .setup = {"DROP TABLE IF EXISTS dz_keep",
                  "CREATE TABLE dz_keep (id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, qty integer "
                  "NOT NULL DEFAULT 1, note varchar(10) DEFAULT 'n/a', code serial)",
                  "INSERT INTO dz_keep (qty, note) VALUES (5, 'a')"},
        .loaded = {"id integer|NOT NULL||PK|AI", "qty integer|NOT NULL|1||",
                   "note character varying|NULL|'n/a'::character varying||",
                   "code integer|NOT NULL|nextval('dz_keep_code_seq'::regclass)||AI"},
        .types = {{"qty", "bigint"}, {"code", "bigint"}},
        .altered = {"id integer|NOT NULL||PK|AI", "qty bigint|NOT NULL|1||",
                    "note character varying|NULL|'n/a'::character varying||",
                    "code bigint|NOT NULL|nextval('dz_keep_code_seq'::regclass)||AI"},
        .select = "SELECT id || '/' || qty || '/' || note || '/' || code FROM dz_keep ORDER BY id",
        .rows_after = {"1/5/a/1", "2/1/n/a/2"},
        .insert_defaults = "INSERT INTO dz_keep DEFAULT VALUES",
        .drop = "DROP TABLE dz_keep",
    });
}

TEST(TableDesignerKeepsSchemaLiveTest, MariaDb) {
    const auto profile = dorvane::tests::live::MariaDbProfile();
    TypeChangeKeepsTheRest({
        .engine = {profile, dorvane::tests::live::MariaDbSecrets(), Named(profile->Database, "dz_keep")},
        .setup = {"DROP TABLE IF EXISTS dz_keep",
                  "CREATE TABLE dz_keep (id int AUTO_INCREMENT PRIMARY KEY, qty int NOT NULL DEFAULT 1 COMMENT "
                  "'it''s counted', note varchar(10) DEFAULT 'n/a', t timestamp NULL DEFAULT current_timestamp() "
                  "ON UPDATE current_timestamp(), code varchar(5) COLLATE utf8mb4_bin) DEFAULT CHARSET=utf8mb4 "
                  "COLLATE=utf8mb4_general_ci",
                  "INSERT INTO dz_keep (qty, note) VALUES (5, 'a')"},
        .loaded = {"id int(11)|NOT NULL||PK|AI", "qty int(11)|NOT NULL|1|||COMMENT 'it\\'s counted'",
                   "note varchar(10)|NULL|'n/a'||", "t timestamp|NULL|current_timestamp()|||on update current_timestamp()",
                   "code varchar(5)|NULL||||COLLATE utf8mb4_bin"},
        // MODIFY COLUMN replaces the whole definition: the key would lose its
        // AUTO_INCREMENT, qty its comment, t its ON UPDATE, code its collation.
        .types = {{"id", "bigint"}, {"qty", "bigint"}, {"note", "varchar(20)"}, {"t", "datetime"}, {"code", "varchar(8)"}},
        .altered = {"id bigint(20)|NOT NULL||PK|AI", "qty bigint(20)|NOT NULL|1|||COMMENT 'it\\'s counted'",
                    "note varchar(20)|NULL|'n/a'||", "t datetime|NULL|current_timestamp()|||on update current_timestamp()",
                    "code varchar(8)|NULL||||COLLATE utf8mb4_bin"},
        .select = "SELECT CONCAT(id, '/', qty, '/', note, '/', t IS NOT NULL) FROM dz_keep ORDER BY id",
        .rows_after = {"1/5/a/1", "2/1/n/a/1"},
        .insert_defaults = "INSERT INTO dz_keep () VALUES ()",
        .drop = "DROP TABLE dz_keep",
    });
}

TEST(TableDesignerKeepsSchemaLiveTest, Firebird) {
    dorvane::providers::ExtraProviders::RegisterAll();
    auto profile = std::make_shared<ConnectionProfile>();
    profile->Kind = DbKind::Firebird;
    profile->Host = "127.0.0.1";
    profile->Port = std::atoi(RequireEnv("DORVANE_TEST_FB_PORT").c_str());
    profile->Database = RequireEnv("DORVANE_TEST_FB_DATABASE");
    ConnectionSecrets secrets;
    secrets.Password = RequireEnv("DORVANE_TEST_FB_PASSWORD");
    TypeChangeKeepsTheRest({
        .engine = {profile, secrets, Named(std::nullopt, "DZ_KEEP")},
        .setup = {"DROP TABLE DZ_KEEP",
                  "CREATE TABLE DZ_KEEP (ID INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, QTY INTEGER "
                  "DEFAULT 1 NOT NULL, NOTE VARCHAR(10) DEFAULT 'n/a')",
                  "INSERT INTO DZ_KEEP (QTY, NOTE) VALUES (5, 'a')"},
        .loaded = {"ID INTEGER|NOT NULL||PK|AI", "QTY INTEGER|NOT NULL|1||", "NOTE VARCHAR(10)|NULL|'n/a'||"},
        .types = {{"QTY", "BIGINT"}, {"NOTE", "VARCHAR(20)"}},
        .altered = {"ID INTEGER|NOT NULL||PK|AI", "QTY BIGINT|NOT NULL|1||", "NOTE VARCHAR(20)|NULL|'n/a'||"},
        .select = "SELECT ID || '/' || QTY || '/' || NOTE FROM DZ_KEEP ORDER BY ID",
        .rows_after = {"1/5/a", "2/1/n/a"},
        .insert_defaults = "INSERT INTO DZ_KEEP DEFAULT VALUES",
        .drop = "DROP TABLE DZ_KEEP",
    });
}

TEST(TableDesignerKeepsSchemaLiveTest, Sqlite) {
    // SQLite cannot retype a column: the designer says so and runs nothing.
    // A rename then goes through and leaves the rest as it was.
    dorvane::tests::TempDir dir;
    auto profile = std::make_shared<ConnectionProfile>();
    profile->Kind = DbKind::Sqlite;
    profile->FilePath = (dir / "keep.db").string();
    const Engine engine{profile, {}, Named(std::nullopt, "dz_keep")};
    Loc::Initialize(QStringLiteral("en"));
    RunSql(engine, {"CREATE TABLE dz_keep (id INTEGER PRIMARY KEY AUTOINCREMENT, qty INTEGER NOT NULL DEFAULT 1, "
                 "note VARCHAR(10) DEFAULT 'n/a', code TEXT NOT NULL)",
                 "INSERT INTO dz_keep (qty, note, code) VALUES (5, 'a', 'x')"});
    const Lines loaded{"id INTEGER|NOT NULL||PK|AI", "qty INTEGER|NOT NULL|1||", "note VARCHAR(10)|NULL|'n/a'||",
                       "code TEXT|NOT NULL|||"};
    auto node = Node(engine);

    auto designer = Opened(node, engine.table);
    EXPECT_EQ(RowFacts(*designer), loaded);
    designer->Columns()[1]->SetType(QStringLiteral("BIGINT"));
    syncWait(designer->ApplyCommand()->executeAsync(), 30000);
    EXPECT_EQ(designer->Error().value_or(QString()),
              QStringLiteral("SQLite cannot change a column's type; create a new table and copy the data instead."));
    EXPECT_FALSE(designer->Applied());

    designer->Columns()[1]->SetType(QStringLiteral("INTEGER"));
    designer->Columns()[2]->SetName(QStringLiteral("remark"));
    Apply(*designer);
    syncWait(node->DisconnectAsync());
    EXPECT_EQ(ThroughTheProvider(engine), (Lines{"id INTEGER|NOT NULL||PK|AI", "qty INTEGER|NOT NULL|1||",
                                                 "remark VARCHAR(10)|NULL|'n/a'||", "code TEXT|NOT NULL|||"}));
    RunSql(engine, {"INSERT INTO dz_keep (code) VALUES ('y')"});
    EXPECT_EQ(RunSql(engine, {"SELECT id || '/' || qty || '/' || remark || '/' || code FROM dz_keep ORDER BY id"}),
              (Lines{"1/5/a/x", "2/1/n/a/y"}));
}
