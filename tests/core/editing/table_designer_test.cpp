#include "core/data/mysql_provider.hpp"
#include "core/data/postgresql_provider.hpp"
#include "core/data/sql_server_provider.hpp"
#include "core/data/sqlite/sqlite_connection.hpp"
#include "core/data/sqlite_provider.hpp"
#include "core/editing/table_designer.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <functional>
#include <gtest/gtest.h>

using dorvane::core::connections::DbKind;
using dorvane::core::editing::ColumnDesign;
using dorvane::core::editing::TableDesigner;
using namespace dorvane::core::data;
namespace util = dorvane::core::util;
using Columns = std::vector<ColumnDesign>;
using Statements = std::vector<std::string>;

namespace {

// An engine whose provider is not built here: its kind picks the DDL forms,
// the base's double-quote quoting names things.
class KindOnlyProvider final : public DbProviderBase {
public:
    explicit KindOnlyProvider(DbKind kind) : kind_(kind) {}
    DbKind Kind() const override { return kind_; }
    std::string DisplayName() const override { return "test"; }
    std::unique_ptr<DbConnection> CreateConnection(const dorvane::core::connections::ConnectionProfile&,
                                                   const std::optional<std::string>&,
                                                   const std::optional<std::string>&, int) const override {
        throw util::NotSupportedError("no connections");
    }
    std::optional<std::string> ObjectsSql(DbObjectType) const override { return std::nullopt; }
    std::string ColumnsSql(const DbObjectInfo&) const override { return {}; }

private:
    DbKind kind_;
};

const SqliteProvider kSqlite;
const MySqlProvider kMySql;
const PostgreSqlProvider kPostgres;
const SqlServerProvider kSqlServer;
const KindOnlyProvider kFirebird(DbKind::Firebird);
const KindOnlyProvider kOracle(DbKind::Oracle);
const KindOnlyProvider kDameng(DbKind::Dameng);
const KindOnlyProvider kEffiProz(DbKind::EffiProz);
const KindOnlyProvider kSqlCe(DbKind::SqlCe);
const KindOnlyProvider kAccess(DbKind::Access);

DbObjectInfo Table(std::string name, std::optional<std::string> schema = std::nullopt) {
    DbObjectInfo t;
    t.Schema = std::move(schema);
    t.Name = std::move(name);
    return t;
}

// A column as the designer loads it from an existing table.
ColumnDesign Loaded(const std::string& name, const std::string& type) {
    return ColumnDesign{.Name = name, .DataType = type, .LoadedName = name, .LoadedType = type};
}

// The message of the expected error type, or a text that says what happened.
template <typename E> std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong error type: ") + e.what();
    }
    return "(no error)";
}

} // namespace

TEST(TableDesignerTest, TypeSuggestionsPerEngine) {
    EXPECT_EQ(TableDesigner::TypeSuggestions(DbKind::Sqlite),
              (Statements{"INTEGER", "TEXT", "REAL", "NUMERIC", "BLOB"}));
    EXPECT_EQ(TableDesigner::TypeSuggestions(DbKind::PostgreSql),
              (Statements{"integer", "bigint", "serial", "varchar(255)", "text", "numeric(18,2)",
                          "double precision", "boolean", "timestamp", "date", "uuid", "bytea", "jsonb"}));
    EXPECT_EQ(TableDesigner::TypeSuggestions(DbKind::MySql).front(), "INT");
    EXPECT_EQ(TableDesigner::TypeSuggestions(DbKind::MySql).back(), "BLOB");
    EXPECT_EQ(TableDesigner::TypeSuggestions(DbKind::SqlCe).at(3), "ntext");
    EXPECT_EQ(TableDesigner::TypeSuggestions(DbKind::Access).at(2), "COUNTER");
    EXPECT_EQ(TableDesigner::TypeSuggestions(DbKind::EffiProz).back(), "VARBINARY(8000)");

    const Statements sql_server{
        "int", "bigint",    "nvarchar(255)", "nvarchar(max)",    "decimal(18,2)", "float",
        "bit", "datetime2", "date",          "uniqueidentifier", "varbinary(max)"};
    // Kinds without a list of their own, a kind without a member included.
    for (const DbKind kind : {DbKind::SqlServer, DbKind::Firebird, DbKind::Oracle, DbKind::Dameng,
                              DbKind::Redis, DbKind::FileTables, static_cast<DbKind>(9)}) {
        EXPECT_EQ(TableDesigner::TypeSuggestions(kind), sql_server) << static_cast<int>(kind);
    }
}

TEST(TableDesignerTest, ValidationMessagesInOrder) {
    const struct {
        Columns columns;
        const char* message; // nullptr: valid
    } cases[] = {
        {{}, "A table needs at least one column."},
        {{{.Name = "", .DataType = "int"}}, "Every column needs a name."},
        {{{.Name = " \t\u3000", .DataType = "int"}}, "Every column needs a name."},
        // The name as typed, blanks kept.
        {{{.Name = " a ", .DataType = "  "}}, "Column  a  needs a data type."},
        // Each column is checked for both before the next one.
        {{{.Name = "a", .DataType = ""}, {.Name = "", .DataType = "int"}}, "Column a needs a data type."},
        {{{.Name = "a", .DataType = "int"}, {.Name = "", .DataType = ""}}, "Every column needs a name."},
        // Blank checks come before the duplicate check.
        {{{.Name = "a", .DataType = "int"}, {.Name = "a", .DataType = "int"}, {.Name = "b", .DataType = ""}},
         "Column b needs a data type."},
        {{{.Name = "Id", .DataType = "int"}, {.Name = " id ", .DataType = "int"}},
         "Duplicate column name: Id"},
        // The first group by first appearance, not the first repeat: a before b.
        {{{.Name = "a", .DataType = "int"},
          {.Name = "b", .DataType = "int"},
          {.Name = "B", .DataType = "int"},
          {.Name = " A", .DataType = "int"}},
         "Duplicate column name: a"},
        {{{.Name = "Ärger", .DataType = "int"}, {.Name = "äRGER", .DataType = "int"}},
         "Duplicate column name: Ärger"},
        // Simple case mapping only: ß has no single upper-case letter.
        {{{.Name = "straße", .DataType = "int"}, {.Name = "STRASSE", .DataType = "int"}}, nullptr},
        {{{.Name = "id", .DataType = "int"}, {.Name = "id2", .DataType = "int"}}, nullptr},
    };
    for (const auto& c : cases) {
        const std::string got =
            ErrorOf<util::InvalidOperationError>([&] { TableDesigner::Validate(c.columns); });
        EXPECT_EQ(got, c.message != nullptr ? c.message : "(no error)")
            << testing::PrintToString(c.columns.size());
    }
}

TEST(TableDesignerTest, CreateTableWorkedExample) {
    const Columns columns{{.Name = "id", .DataType = "integer", .PrimaryKey = true},
                          {.Name = "name", .DataType = "text", .Default = "'x'"}};
    EXPECT_EQ(TableDesigner::CreateTableSql(kPostgres, Table("t"), columns),
              "CREATE TABLE \"t\" (\n"
              "    \"id\" integer NOT NULL,\n"
              "    \"name\" text DEFAULT 'x',\n"
              "    PRIMARY KEY (\"id\")\n"
              ")");
}

TEST(TableDesignerTest, CreateTablePerEngine) {
    // Names are trimmed and quoted by the engine; types and defaults are the
    // user's DDL, trimmed and otherwise written as typed.
    const Columns columns{
        {.Name = " a\"b`c]d ", .DataType = " varchar(20) ", .Default = " 'it''s' ", .Nullable = false},
        {.Name = "k1", .DataType = "int", .Default = "  ", .PrimaryKey = true},
        {.Name = "k2", .DataType = "int", .Nullable = true, .PrimaryKey = true},
        {.Name = "note", .DataType = "text"},
    };
    const struct {
        const IDbProvider& provider;
        DbObjectInfo table;
        std::string sql;
    } cases[] = {
        {kPostgres, Table("my\"t", "s"),
         "CREATE TABLE \"s\".\"my\"\"t\" (\n"
         "    \"a\"\"b`c]d\" varchar(20) NOT NULL DEFAULT 'it''s',\n"
         "    \"k1\" int NOT NULL,\n"
         "    \"k2\" int NOT NULL,\n"
         "    \"note\" text,\n"
         "    PRIMARY KEY (\"k1\", \"k2\")\n"
         ")"},
        {kSqlite, Table("t", ""),
         "CREATE TABLE \"t\" (\n"
         "    \"a\"\"b`c]d\" varchar(20) NOT NULL DEFAULT 'it''s',\n"
         "    \"k1\" int NOT NULL,\n"
         "    \"k2\" int NOT NULL,\n"
         "    \"note\" text,\n"
         "    PRIMARY KEY (\"k1\", \"k2\")\n"
         ")"},
        {kMySql, Table("t`1", "db"),
         "CREATE TABLE `db`.`t``1` (\n"
         "    `a\"b``c]d` varchar(20) NOT NULL DEFAULT 'it''s',\n"
         "    `k1` int NOT NULL,\n"
         "    `k2` int NOT NULL,\n"
         "    `note` text,\n"
         "    PRIMARY KEY (`k1`, `k2`)\n"
         ")"},
        {kSqlServer, Table("[t]", "dbo"),
         "CREATE TABLE [dbo].[[t]]] (\n"
         "    [a\"b`c]]d] varchar(20) NOT NULL DEFAULT 'it''s',\n"
         "    [k1] int NOT NULL,\n"
         "    [k2] int NOT NULL,\n"
         "    [note] text,\n"
         "    PRIMARY KEY ([k1], [k2])\n"
         ")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TableDesigner::CreateTableSql(c.provider, c.table, columns), c.sql)
            << c.provider.DisplayName();
    }
    // Firebird, Oracle and Dameng want the default before NOT NULL.
    for (const KindOnlyProvider* provider : {&kFirebird, &kOracle, &kDameng}) {
        EXPECT_EQ(TableDesigner::CreateTableSql(*provider, Table("t"), columns),
                  "CREATE TABLE \"t\" (\n"
                  "    \"a\"\"b`c]d\" varchar(20) DEFAULT 'it''s' NOT NULL,\n"
                  "    \"k1\" int NOT NULL,\n"
                  "    \"k2\" int NOT NULL,\n"
                  "    \"note\" text,\n"
                  "    PRIMARY KEY (\"k1\", \"k2\")\n"
                  ")")
            << static_cast<int>(provider->Kind());
    }

    // Without a key column there is no key line; the table name is not trimmed.
    EXPECT_EQ(TableDesigner::CreateTableSql(kSqlServer, Table(" t "), {{.Name = "a", .DataType = "int"}}),
              "CREATE TABLE [ t ] (\n    [a] int\n)");
}

TEST(TableDesignerTest, CreateTableRefusals) {
    const Columns ok{{.Name = "a", .DataType = "int"}};
    EXPECT_EQ(
        ErrorOf<util::InvalidOperationError>([&] { TableDesigner::CreateTableSql(kSqlite, Table(""), ok); }),
        "The table needs a name.");
    EXPECT_EQ(ErrorOf<util::InvalidOperationError>(
                  [&] { TableDesigner::CreateTableSql(kSqlite, Table(" \n", "s"), ok); }),
              "The table needs a name.");
    // The table name is checked before the columns.
    EXPECT_EQ(
        ErrorOf<util::InvalidOperationError>([&] { TableDesigner::CreateTableSql(kSqlite, Table(""), {}); }),
        "The table needs a name.");
    EXPECT_EQ(
        ErrorOf<util::InvalidOperationError>([&] { TableDesigner::CreateTableSql(kSqlite, Table("t"), {}); }),
        "A table needs at least one column.");
}

TEST(TableDesignerTest, AlterTablePerEngine) {
    // Loaded id, a, b; edited: a renamed to a2 with a new type and NOT NULL,
    // b removed, c added.
    const Columns loaded{Loaded("id", "int"), Loaded("a", "varchar(10)"), Loaded("b", "int")};
    Columns edited{Loaded("id", "int"),
                   Loaded("a", "varchar(10)"),
                   {.Name = "c", .DataType = "int", .Default = "0", .Nullable = false}};
    edited[1].Name = "a2";
    edited[1].DataType = "varchar(20)";
    edited[1].Nullable = false;

    const struct {
        const IDbProvider& provider;
        Statements sql;
    } cases[] = {
        {kMySql,
         {"ALTER TABLE `s`.`t` DROP COLUMN `b`", "ALTER TABLE `s`.`t` RENAME COLUMN `a` TO `a2`",
          "ALTER TABLE `s`.`t` MODIFY COLUMN `a2` varchar(20) NOT NULL",
          "ALTER TABLE `s`.`t` ADD COLUMN `c` int NOT NULL DEFAULT 0"}},
        // The rename comes first, so the type change names the new column.
        {kPostgres,
         {R"(ALTER TABLE "s"."t" DROP COLUMN "b")", R"(ALTER TABLE "s"."t" RENAME COLUMN "a" TO "a2")",
          R"(ALTER TABLE "s"."t" ALTER COLUMN "a2" TYPE varchar(20))",
          R"(ALTER TABLE "s"."t" ADD COLUMN "c" int NOT NULL DEFAULT 0)"}},
        {kSqlServer,
         {"ALTER TABLE [s].[t] DROP COLUMN [b]", "EXEC sp_rename N'[s].[t].[a]', N'a2', N'COLUMN'",
          "ALTER TABLE [s].[t] ALTER COLUMN [a2] varchar(20) NOT NULL",
          "ALTER TABLE [s].[t] ADD [c] int NOT NULL DEFAULT 0"}},
        {kFirebird,
         {R"(ALTER TABLE "s"."t" DROP "b")", R"(ALTER TABLE "s"."t" ALTER COLUMN "a" TO "a2")",
          R"(ALTER TABLE "s"."t" ALTER COLUMN "a2" TYPE varchar(20))",
          R"(ALTER TABLE "s"."t" ADD "c" int DEFAULT 0 NOT NULL)"}},
        // Oracle SQL Language Reference, ALTER TABLE: drop_column_clause,
        // rename_column_clause, modify_col_properties inside MODIFY ( ),
        // add_column_clause ADD ( column_definition ), DEFAULT before the
        // inline constraint. MODIFY leaves out what stays; restating a
        // nullability that already holds fails (ORA-01442, ORA-01451).
        {kOracle,
         {R"(ALTER TABLE "s"."t" DROP COLUMN "b")", R"(ALTER TABLE "s"."t" RENAME COLUMN "a" TO "a2")",
          R"(ALTER TABLE "s"."t" MODIFY ("a2" varchar(20)))",
          R"(ALTER TABLE "s"."t" ADD ("c" int DEFAULT 0 NOT NULL))"}},
        // Dameng ALTER TABLE: DROP [COLUMN], ALTER [COLUMN] ... RENAME TO,
        // MODIFY <column definition> (the whole definition), ADD [COLUMN].
        {kDameng,
         {R"(ALTER TABLE "s"."t" DROP COLUMN "b")", R"(ALTER TABLE "s"."t" ALTER COLUMN "a" RENAME TO "a2")",
          R"(ALTER TABLE "s"."t" MODIFY "a2" varchar(20) NOT NULL)",
          R"(ALTER TABLE "s"."t" ADD COLUMN "c" int DEFAULT 0 NOT NULL)"}},
        {kEffiProz,
         {R"(ALTER TABLE "s"."t" DROP COLUMN "b")", R"(ALTER TABLE "s"."t" RENAME COLUMN "a" TO "a2")",
          R"(ALTER TABLE "s"."t" ALTER COLUMN "a2" varchar(20))",
          R"(ALTER TABLE "s"."t" ADD COLUMN "c" int NOT NULL DEFAULT 0)"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TableDesigner::AlterTableSql(c.provider, Table("t", "s"), loaded, edited), c.sql)
            << c.provider.DisplayName() << " " << static_cast<int>(c.provider.Kind());
    }

    // Engines that cannot do a step refuse the whole list.
    const struct {
        const IDbProvider& provider;
        const char* message;
    } refusals[] = {
        {kSqlite, "SQLite cannot change a column's type; create a new table and copy the data instead."},
        {kSqlCe, "SqlCe cannot rename columns with SQL; add a new column and copy the data instead."},
        {kAccess, "Access cannot rename columns with SQL; add a new column and copy the data instead."},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(ErrorOf<util::NotSupportedError>(
                      [&] { TableDesigner::AlterTableSql(r.provider, Table("t"), loaded, edited); }),
                  r.message);
    }
    // Without the rename and the type change those engines write the rest.
    Columns plain = edited;
    plain[1] = Loaded("a", "varchar(10)");
    EXPECT_EQ(TableDesigner::AlterTableSql(kSqlite, Table("t"), loaded, plain),
              (Statements{R"(ALTER TABLE "t" DROP COLUMN "b")",
                          R"(ALTER TABLE "t" ADD COLUMN "c" int NOT NULL DEFAULT 0)"}));
    EXPECT_EQ(TableDesigner::AlterTableSql(kSqlCe, Table("t"), loaded, plain),
              (Statements{R"(ALTER TABLE "t" DROP COLUMN "b")",
                          R"(ALTER TABLE "t" ADD "c" int NOT NULL DEFAULT 0)"}));
}

TEST(TableDesignerTest, ATypeChangeKeepsWhatTheColumnWasLoadedWith) {
    // Loaded as the catalogue reports them: an auto-increment key and a
    // NOT NULL column with a default. Only the types change.
    ColumnDesign id = Loaded("id", "int");
    id.Nullable = false;
    id.PrimaryKey = true;
    id.Identity = true;
    ColumnDesign qty = Loaded("qty", "int");
    qty.Nullable = false;
    qty.Default = "1";
    qty.KeptClauses = "COMMENT 'how many'";
    ColumnDesign note = Loaded("note", "varchar(10)");
    note.Default = "'n/a'";
    const Columns loaded{id, qty, note};
    Columns edited = loaded;
    for (auto& column : edited) {
        column.DataType = column.Name == "note" ? "varchar(20)" : "bigint";
    }

    const struct {
        const IDbProvider& provider;
        Statements sql;
    } cases[] = {
        // MODIFY COLUMN replaces the definition, so it restates all of it;
        // no other engine repeats the kept clauses.
        {kMySql,
         {"ALTER TABLE `t` MODIFY COLUMN `id` bigint NOT NULL AUTO_INCREMENT",
          "ALTER TABLE `t` MODIFY COLUMN `qty` bigint NOT NULL DEFAULT 1 COMMENT 'how many'",
          "ALTER TABLE `t` MODIFY COLUMN `note` varchar(20) DEFAULT 'n/a'"}},
        // ALTER COLUMN without NULL or NOT NULL would make the column
        // nullable; identity and default constraints stay where they are.
        {kSqlServer,
         {"ALTER TABLE [t] ALTER COLUMN [id] bigint NOT NULL", "ALTER TABLE [t] ALTER COLUMN [qty] bigint NOT NULL",
          "ALTER TABLE [t] ALTER COLUMN [note] varchar(20) NULL"}},
        {kPostgres,
         {R"(ALTER TABLE "t" ALTER COLUMN "id" TYPE bigint)", R"(ALTER TABLE "t" ALTER COLUMN "qty" TYPE bigint)",
          R"(ALTER TABLE "t" ALTER COLUMN "note" TYPE varchar(20))"}},
        {kFirebird,
         {R"(ALTER TABLE "t" ALTER COLUMN "id" TYPE bigint)", R"(ALTER TABLE "t" ALTER COLUMN "qty" TYPE bigint)",
          R"(ALTER TABLE "t" ALTER COLUMN "note" TYPE varchar(20))"}},
        {kOracle,
         {R"(ALTER TABLE "t" MODIFY ("id" bigint))", R"(ALTER TABLE "t" MODIFY ("qty" bigint))",
          R"(ALTER TABLE "t" MODIFY ("note" varchar(20)))"}},
        {kDameng,
         {R"(ALTER TABLE "t" MODIFY "id" bigint NOT NULL)", R"(ALTER TABLE "t" MODIFY "qty" bigint DEFAULT 1 NOT NULL)",
          R"(ALTER TABLE "t" MODIFY "note" varchar(20) DEFAULT 'n/a')"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TableDesigner::AlterTableSql(c.provider, Table("t"), loaded, edited), c.sql)
            << static_cast<int>(c.provider.Kind());
    }
}

TEST(TableDesignerTest, AlterTableWhatCountsAsAChange) {
    const Columns loaded{Loaded("id", "int"), Loaded("a", "text")};
    const auto alter = [&](const std::function<void(Columns&)>& edit,
                           const IDbProvider& provider = kPostgres) {
        Columns edited = loaded;
        edit(edited);
        return TableDesigner::AlterTableSql(provider, Table("t"), loaded, edited);
    };

    EXPECT_EQ(alter([](Columns&) {}), Statements{});
    // Nullability, default and key membership of an existing column write nothing.
    EXPECT_EQ(alter([](Columns& c) {
                  c[0].Nullable = false;
                  c[0].PrimaryKey = true;
                  c[1].Default = "'x'";
              }),
              Statements{});
    // The type compares trimmed and ignoring case; without a loaded type it is not compared.
    EXPECT_EQ(alter([](Columns& c) { c[0].DataType = " INT "; }), Statements{});
    EXPECT_EQ(alter([](Columns& c) {
                  c[0].DataType = "bigint";
                  c[0].LoadedType.reset();
              }),
              Statements{});
    // The name compares trimmed but with letter case.
    EXPECT_EQ(alter([](Columns& c) { c[1].Name = " a\t"; }), Statements{});
    EXPECT_EQ(alter([](Columns& c) { c[1].Name = "A"; }),
              Statements{R"(ALTER TABLE "t" RENAME COLUMN "a" TO "A")"});
    // Removing a column and adding one of the same name: the drop goes first.
    EXPECT_EQ(alter([](Columns& c) { c[1] = ColumnDesign{.Name = "a", .DataType = "int"}; }),
              (Statements{R"(ALTER TABLE "t" DROP COLUMN "a")", R"(ALTER TABLE "t" ADD COLUMN "a" int)"}));
    // Drops in loaded order, adds in edited order, whatever the grid order.
    EXPECT_EQ(
        alter([](Columns& c) {
            c = {ColumnDesign{.Name = "y", .DataType = "int"}, ColumnDesign{.Name = "x", .DataType = "int"}};
        }),
        (Statements{R"(ALTER TABLE "t" DROP COLUMN "id")", R"(ALTER TABLE "t" DROP COLUMN "a")",
                    R"(ALTER TABLE "t" ADD COLUMN "y" int)", R"(ALTER TABLE "t" ADD COLUMN "x" int)"}));
    // On SQL Server a type change follows Nullable alone, so a nullable key column is written NULL.
    EXPECT_EQ(alter(
                  [](Columns& c) {
                      c[0].DataType = "bigint";
                      c[0].PrimaryKey = true;
                  },
                  kSqlServer),
              Statements{"ALTER TABLE [t] ALTER COLUMN [id] bigint NULL"});
    // MySQL restates the whole column, key and default included.
    EXPECT_EQ(alter(
                  [](Columns& c) {
                      c[0].DataType = "bigint";
                      c[0].PrimaryKey = true;
                      c[0].Default = "1";
                  },
                  kMySql),
              Statements{"ALTER TABLE `t` MODIFY COLUMN `id` bigint NOT NULL DEFAULT 1"});
    // The edited columns are validated first.
    EXPECT_EQ(ErrorOf<util::InvalidOperationError>([&] { alter([](Columns& c) { c[1].Name = "ID"; }); }),
              "Duplicate column name: id");
    EXPECT_EQ(ErrorOf<util::InvalidOperationError>([&] { alter([](Columns& c) { c.clear(); }); }),
              "A table needs at least one column.");
}

TEST(TableDesignerTest, SqlServerRenameLiterals) {
    // Each part of the object name bracket-quoted inside a Unicode literal,
    // quotes doubled; the new name stays bare, as sp_rename takes it literally.
    const struct {
        std::optional<std::string> schema;
        std::string table;
        std::string from;
        std::string to;
        std::string sql;
    } cases[] = {
        {"dbo", "t", "a", "b", "EXEC sp_rename N'[dbo].[t].[a]', N'b', N'COLUMN'"},
        {std::nullopt, "t", "a", "b", "EXEC sp_rename N'[t].[a]', N'b', N'COLUMN'"},
        {"", "t", "a", "b", "EXEC sp_rename N'[t].[a]', N'b', N'COLUMN'"},
        {"o'x", "t]1", "a'b", "b'c", "EXEC sp_rename N'[o''x].[t]]1].[a''b]', N'b''c', N'COLUMN'"},
        {"dbo", "a.b", "c.d", "e.f", "EXEC sp_rename N'[dbo].[a.b].[c.d]', N'e.f', N'COLUMN'"},
        {"dbo", "订单", "名称", "新名称", "EXEC sp_rename N'[dbo].[订单].[名称]', N'新名称', N'COLUMN'"},
    };
    for (const auto& c : cases) {
        Columns edited{Loaded(c.from, "int")};
        edited[0].Name = c.to;
        EXPECT_EQ(TableDesigner::AlterTableSql(kSqlServer, Table(c.table, c.schema), {Loaded(c.from, "int")},
                                               edited),
                  Statements{c.sql});
    }
}

namespace {

struct ColumnInfo {
    std::string name;
    std::string type;
    bool not_null;
    std::string default_value; // "NULL" when none
    int key_position;
    friend bool operator==(const ColumnInfo&, const ColumnInfo&) = default;
    friend std::ostream& operator<<(std::ostream& os, const ColumnInfo& c) {
        return os << c.name << " " << c.type << (c.not_null ? " NOT NULL" : "") << " DEFAULT "
                  << c.default_value << " pk " << c.key_position;
    }
};

std::vector<ColumnInfo> TableInfo(DbConnection& connection, const std::string& table) {
    auto command = connection.CreateCommand();
    command->SetCommandText(
        "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(@t) ORDER BY cid");
    command->AddParameter("@t", table);
    auto reader = command->ExecuteReader({});
    std::vector<ColumnInfo> columns;
    while (reader->Read({})) {
        columns.push_back({reader->GetValue(0).ToString(), reader->GetValue(1).ToString(),
                           reader->GetValue(2).ToString() == "1",
                           reader->IsDBNull(3) ? "NULL" : reader->GetValue(3).ToString(),
                           std::stoi(reader->GetValue(4).ToString())});
    }
    return columns;
}

void Execute(DbConnection& connection, const std::string& sql) {
    auto command = connection.CreateCommand();
    command->SetCommandText(sql);
    command->ExecuteNonQuery({});
}

std::string Scalar(DbConnection& connection, const std::string& sql) {
    auto command = connection.CreateCommand();
    command->SetCommandText(sql);
    return command->ExecuteScalar({}).ToString();
}

} // namespace

TEST(TableDesignerTest, SqliteStatementsRunOnARealFile) {
    dorvane::tests::TempDir dir;
    SqliteConnectionStringBuilder settings;
    settings.SetDataSource((dir / "design.db").string());
    SqliteConnection connection(settings.ToString());
    connection.Open({});

    const DbObjectInfo table = Table("my \"table\"");
    const Columns design{
        {.Name = "id", .DataType = "INTEGER", .Nullable = true, .PrimaryKey = true},
        {.Name = " na\"me ", .DataType = "TEXT", .Default = "'x'", .Nullable = false},
        {.Name = "[br]", .DataType = "REAL", .Default = " "},
        {.Name = "at", .DataType = "TEXT", .Default = "(datetime('now'))"},
    };
    Execute(connection, TableDesigner::CreateTableSql(kSqlite, table, design));
    EXPECT_EQ(TableInfo(connection, table.Name), (std::vector<ColumnInfo>{
                                                     {"id", "INTEGER", true, "NULL", 1},
                                                     {"na\"me", "TEXT", true, "'x'", 0},
                                                     {"[br]", "REAL", false, "NULL", 0},
                                                     {"at", "TEXT", false, "datetime('now')", 0},
                                                 }));
    Execute(connection, "INSERT INTO \"my \"\"table\"\"\" (id, \"[br]\") VALUES (1, 2.5)");

    // Drop [br], rename na"me, add a column with a default: the row keeps its values.
    const Columns loaded{Loaded("id", "INTEGER"), Loaded("na\"me", "TEXT"), Loaded("[br]", "REAL"),
                         Loaded("at", "TEXT")};
    Columns edited{loaded[0],
                   loaded[1],
                   loaded[3],
                   {.Name = "extra", .DataType = "INTEGER", .Default = "7", .Nullable = false}};
    edited[1].Name = "new `name`";
    const Statements alter = TableDesigner::AlterTableSql(kSqlite, table, loaded, edited);
    ASSERT_EQ(alter.size(), 3u);
    for (const auto& sql : alter) {
        Execute(connection, sql);
    }
    const auto after = TableInfo(connection, table.Name);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[1], (ColumnInfo{"new `name`", "TEXT", true, "'x'", 0}));
    EXPECT_EQ(after[2].name, "at");
    EXPECT_EQ(after[3], (ColumnInfo{"extra", "INTEGER", true, "7", 0}));
    EXPECT_EQ(Scalar(connection, "SELECT \"new `name`\" || '/' || extra FROM \"my \"\"table\"\"\""), "x/7");

    // A type change is refused before anything runs.
    edited[2].DataType = "INTEGER";
    EXPECT_EQ(ErrorOf<util::NotSupportedError>(
                  [&] { TableDesigner::AlterTableSql(kSqlite, table, loaded, edited); }),
              "SQLite cannot change a column's type; create a new table and copy the data instead.");
}
