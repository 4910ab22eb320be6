// Table and column names made of quotes, brackets, semicolons and comment
// markers, taken through every statement the core writes around a name: the
// designer's CREATE and ALTER TABLE, the first-rows statement, the saved
// edits and the SQL export run back into the engine. On SQLite, PostgreSQL
// and MariaDB the statements must touch exactly the named objects: a canary
// table that the names try to drop survives, and the data reads back whole.
#include "core/data/db_session.hpp"
#include "core/editing/result_edit_session.hpp"
#include "core/editing/table_designer.hpp"
#include "core/export/output_stream.hpp"
#include "core/export/result_exporter.hpp"
#include "core/query/query_executor.hpp"
#include "tests/core/data/live_servers.hpp"

#include <gtest/gtest.h>

using namespace dorvane::tests::live;
using dorvane::core::data::DbObjectInfo;
using dorvane::core::data::DbObjectType;
using dorvane::core::data::DbSession;
using dorvane::core::data::DbValue;
using dorvane::core::editing::ColumnDesign;
using dorvane::core::editing::EditTarget;
using dorvane::core::editing::ResultEditSession;
using dorvane::core::editing::TableDesigner;
using dorvane::core::exporting::ExportTable;
using dorvane::core::exporting::ResultExporter;
using dorvane::core::exporting::StringOutputStream;
using dorvane::core::query::QueryExecutor;
using dorvane::core::query::QueryResult;

namespace {

// Each name holds the quote characters of every engine, a statement separator, a comment opener
// and a DROP of the canary. Any use of the name that is not quoted and escaped correctly would
// therefore change the statement that runs.
const std::string kTable = "t\"`]; DROP TABLE dv_canary; --'/*";
const std::string kCopy = "u\"`]) ; DELETE FROM dv_canary -- */";
// The first column stays plain "id" because Rows orders by it and the edit steps find rows by its
// value.
const std::vector<std::string> kColumns = {"id", "a\"b", "c\\`;d", "e]f;--", "g'h/*", "i*/ -- j"};
// Replaces the name of the second column in the ALTER step.
const std::string kRenamed = "a\"b'); DROP TABLE dv_canary; --";
const std::string kAdded = "[k]\"l\"`m`";

struct Engine {
    const char* name;
    // Opens a fresh session for the engine.
    std::function<std::unique_ptr<DbSession>()> open;
    const char* int_type;
    const char* text_type;
    // Run before the exported script: MariaDB reads double-quoted names
    // only in ANSI_QUOTES mode.
    const char* export_prefix;
    // Where the tables go; empty for the connection's default.
    std::string schema;
};

// Runs one statement directly on the connection, without the script splitter. A failure is
// recorded with the SQL and the error text, and the result is returned either way.
QueryResult RunSql(DbSession& s, const std::string& sql) {
    QueryResult r = QueryExecutor::ExecuteOneAsync(*s.Connection(), sql, 0, 0, {});
    EXPECT_FALSE(r.Error) << sql << "\n" << r.Error.value_or("");
    return r;
}

// The first-rows statement as a query document runs it: through the script
// splitter, which must leave it one statement.
QueryResult FirstRows(DbSession& s, const DbObjectInfo& table) {
    // Asks for up to 100 rows. Expecting exactly one result shows that the splitter did not cut
    // the statement at a ";" or comment marker inside a quoted name.
    std::vector<QueryResult> results =
        QueryExecutor::ExecuteAsync(s, s.Provider()->SelectTopSql(table, 100), 0, 0, {});
    EXPECT_EQ(results.size(), 1u);
    if (results.empty()) {
        return {};
    }
    EXPECT_FALSE(results[0].Error) << results[0].Sql << "\n" << results[0].Error.value_or("");
    return std::move(results[0]);
}

// The rows as text, sorted by the first column.
std::vector<std::string> Rows(DbSession& s, const DbObjectInfo& table) {
    const auto& provider = *s.Provider();
    // The table and column names come from Qualified and QuoteIdentifier, so this read also
    // depends on their quoting.
    const QueryResult r = RunSql(s, "SELECT * FROM " + TableDesigner::Qualified(provider, table) +
                                        " ORDER BY " + provider.QuoteIdentifier("id"));
    std::vector<std::string> rows;
    for (const auto& row : r.Rows) {
        std::string line;
        for (const DbValue& v : row.Values()) {
            // Every value, the last one included, is followed by "|", which is why the expected
            // lines end with "|".
            line += (v.IsNull() ? std::string("NULL") : v.ToString()) + "|";
        }
        rows.push_back(line);
    }
    return rows;
}

void ExpectCanary(DbSession& s) {
    const QueryResult r = RunSql(s, "SELECT count(*) FROM dv_canary");
    ASSERT_EQ(r.Rows.size(), 1u);
    // The canary was given one row; had any name's text run as SQL, the table would be gone or
    // empty.
    EXPECT_EQ(r.Rows[0][0].ToString(), "1") << "the canary lost its row";
}

std::vector<ColumnDesign> Design(const Engine& e) {
    std::vector<ColumnDesign> columns;
    for (const std::string& name : kColumns) {
        ColumnDesign c;
        c.Name = name;
        // id is the only integer primary key column; every other column gets the engine's text
        // type.
        c.DataType = name == "id" ? e.int_type : e.text_type;
        c.PrimaryKey = name == "id";
        columns.push_back(c);
    }
    return columns;
}

// SQLite works on a file in the temporary directory. PostgreSQL puts the tables in a schema whose
// own name is hostile, and the other engines use the connection's default schema.
std::vector<Engine> Engines(const std::filesystem::path& sqlite_file) {
    return {
        {"SQLite",
         [sqlite_file] {
             auto p = std::make_shared<dorvane::core::connections::ConnectionProfile>();
             p->Kind = dorvane::core::connections::DbKind::Sqlite;
             p->FilePath = sqlite_file.string();
             return DbSession::OpenAsync(p, std::nullopt, {});
         },
         "INTEGER", "TEXT", nullptr, ""},
        {"PostgreSQL", [] { return DbSession::OpenAsync(PostgresProfile(), PostgresSecrets(), {}); },
         "integer", "text", nullptr, "s\"c]; h--"},
        {"MariaDB", [] { return DbSession::OpenAsync(MariaDbProfile(), MariaDbSecrets(), {}); }, "INT",
         "VARCHAR(100)", "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES')", ""},
    };
}

} // namespace

TEST(HostileNamesLiveTest, NamesNeverChangeWhatTheGeneratedStatementsDo) {
    dorvane::tests::TempDir dir;
    for (const Engine& e : Engines(dir / "names.db")) {
        SCOPED_TRACE(e.name);
        auto s = e.open();
        const auto& provider = *s->Provider();
        const std::optional<std::string> schema =
            e.schema.empty() ? std::nullopt : std::optional<std::string>(e.schema);
        const DbObjectInfo table{schema, kTable, std::nullopt, DbObjectType::Table};
        const DbObjectInfo copy{schema, kCopy, std::nullopt, DbObjectType::Table};
        // The result is discarded, so a table missing on the first run records no failure.
        const auto drop = [&](const DbObjectInfo& t) {
            (void)QueryExecutor::ExecuteOneAsync(
                *s->Connection(), "DROP TABLE IF EXISTS " + TableDesigner::Qualified(provider, t), 0, 0, {});
        };
        drop(table);
        drop(copy);
        RunSql(*s, "DROP TABLE IF EXISTS dv_canary");
        RunSql(*s, "CREATE TABLE dv_canary (x int)");
        RunSql(*s, "INSERT INTO dv_canary VALUES (1)");
        // The schema is created only for engines that name one.
        if (schema) {
            RunSql(*s, "CREATE SCHEMA IF NOT EXISTS " + provider.QuoteIdentifier(*schema));
        }

        // CREATE TABLE, then the first-rows statement names exactly it.
        RunSql(*s, TableDesigner::CreateTableSql(provider, table, Design(e)));
        RunSql(*s, TableDesigner::CreateTableSql(provider, copy, Design(e)));
        auto loaded = std::make_shared<QueryResult>(FirstRows(*s, table));
        EXPECT_EQ(loaded->Columns, kColumns);
        EXPECT_TRUE(loaded->Rows.empty());

        // Saved edits: two inserts, then an update and a delete.
        {
            EditTarget target{table, std::nullopt, false, true, true};
            ResultEditSession edits(loaded, target);
            for (int id : {1, 2}) {
                // Each new row gets id 1 or 2. Every other column gets the column's own name
                // followed by text that tries to close a literal and drop the canary.
                const auto row = edits.AddRow();
                edits.SetCell(row, 0, DbValue(std::int64_t{id}));
                for (int c = 1; c < static_cast<int>(kColumns.size()); ++c) {
                    edits.SetCell(
                        row, c,
                        DbValue(kColumns[static_cast<std::size_t>(c)] + "'); DROP TABLE dv_canary; --"));
                }
            }
            // ApplyAsync returns the number of rows saved, here the two inserts.
            EXPECT_EQ(edits.ApplyAsync(*s, {}), 2);
        }
        auto two = std::make_shared<QueryResult>(FirstRows(*s, table));
        ASSERT_EQ(two->Rows.size(), 2u);
        {
            ResultEditSession edits(two, EditTarget{table, std::nullopt, false, true, true});
            // The row with id 1 is chosen by its value, not its position; the other row is
            // deleted.
            const auto first = two->Rows[0].at(0).ToString() == "1" ? two->Rows[0] : two->Rows[1];
            const auto second = first == two->Rows[0] ? two->Rows[1] : two->Rows[0];
            edits.SetCell(first, 2, DbValue(std::string("changed \" ` ] ' -- /*")));
            edits.DeleteRow(second);
            // One update and one delete make 2.
            EXPECT_EQ(edits.ApplyAsync(*s, {}), 2);
        }
        // Only row 1 remains, and its third value is the changed text written into column 2.
        const std::vector<std::string> expected = {
            "1|a\"b'); DROP TABLE dv_canary; --|changed \" ` ] ' -- /*|e]f;--'); DROP TABLE dv_canary; --|"
            "g'h/*'); DROP TABLE dv_canary; --|i*/ -- j'); DROP TABLE dv_canary; --|"};
        EXPECT_EQ(Rows(*s, table), expected);

        // The SQL export of the table, run into its twin.
        const auto exported = std::make_shared<QueryResult>(FirstRows(*s, table));
        std::string script;
        StringOutputStream out(script);
        // The script inserts into kCopy, so running it fills the twin table created earlier, which
        // must then read back the same rows.
        ResultExporter::WriteSql(ExportTable{exported->Columns, exported->Rows}, out, kCopy);
        if (e.export_prefix != nullptr) {
            RunSql(*s, e.export_prefix);
        }
        if (schema) {
            // WriteSql was given only the table name, so the search path lets its unqualified
            // statements find the copy inside the schema.
            RunSql(*s, "SET search_path TO " + provider.QuoteIdentifier(*schema) + ", public");
        }
        for (const QueryResult& r : QueryExecutor::ExecuteAsync(*s, script, 0, 0, {})) {
            EXPECT_FALSE(r.Error) << r.Sql << "\n" << r.Error.value_or("");
        }
        EXPECT_EQ(Rows(*s, copy), expected);

        // ALTER TABLE: a rename, an added and a dropped column.
        std::vector<ColumnDesign> before = Design(e);
        for (ColumnDesign& c : before) {
            c.LoadedName = c.Name;
            c.LoadedType = c.DataType;
        }
        std::vector<ColumnDesign> after = before;
        after[1].Name = kRenamed;
        after.erase(after.begin() + 4);
        ColumnDesign added;
        added.Name = kAdded;
        added.DataType = e.text_type;
        after.push_back(added);
        // The change may take several statements, and each runs on its own.
        for (const std::string& sql : TableDesigner::AlterTableSql(provider, table, before, after)) {
            RunSql(*s, sql);
        }
        const QueryResult altered = FirstRows(*s, table);
        EXPECT_EQ(altered.Columns,
                  (std::vector<std::string>{"id", kRenamed, "c\\`;d", "e]f;--", "i*/ -- j", kAdded}));
        ASSERT_EQ(altered.Rows.size(), 1u);
        // The renamed column kept the value that was saved before the rename.
        EXPECT_EQ(altered.Rows[0].at(1).ToString(), "a\"b'); DROP TABLE dv_canary; --");

        // Checked only after every generated statement has run.
        ExpectCanary(*s);
        drop(table);
        drop(copy);
        RunSql(*s, "DROP TABLE dv_canary");
        if (schema) {
            // The schema is dropped last, after the drops just above have emptied it.
            RunSql(*s, "DROP SCHEMA " + provider.QuoteIdentifier(*schema));
        }
    }
}
