// The generated DDL run on the private test servers through the engines' own
// command-line clients, then the catalogue read back: the statements must
// not only look right but do what the design says.
#include "core/data/mysql_provider.hpp"
#include "core/data/postgresql_provider.hpp"
#include "core/editing/table_designer.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>

using dorvane::core::connections::DbKind;
using dorvane::core::editing::ColumnDesign;
using dorvane::core::editing::TableDesigner;
using namespace dorvane::core::data;
using dorvane::tests::RequireEnv;
using Columns = std::vector<ColumnDesign>;
using Lines = std::vector<std::string>;

namespace {

// Firebird has no provider in the core; its kind alone picks the DDL forms.
class FirebirdKind final : public DbProviderBase {
public:
    // Only the kind matters to TableDesigner here, so it returns Firebird to make the designer
    // emit Firebird DDL; the other overrides are stubs.
    DbKind Kind() const override { return DbKind::Firebird; }
    std::string DisplayName() const override { return "Firebird"; }
    std::unique_ptr<DbConnection> CreateConnection(const dorvane::core::connections::ConnectionProfile&,
                                                   const std::optional<std::string>&,
                                                   const std::optional<std::string>&, int) const override {
        // The test reaches Firebird only through isql-fb, so asking this stub for a connection is
        // an error.
        throw dorvane::core::util::NotSupportedError("no connections");
    }
    std::optional<std::string> ObjectsSql(DbObjectType) const override { return std::nullopt; }
    std::string ColumnsSql(const DbObjectInfo&) const override { return {}; }
};

// Wraps the text in single quotes for the shell and turns each embedded quote into '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs the script through a client command (stdin from the file); the output
// lines. A non-zero exit fails the test with the output unless the script
// is allowed to fail.
Lines RunClient(const std::string& command, const std::string& script, bool may_fail = false) {
    dorvane::tests::TempDir dir;
    dorvane::tests::WriteFile(dir / "script.sql", script);
    // The script goes in on stdin from a temp file. stderr is merged into stdout, so client errors
    // show in the failure message and in the returned lines.
    const std::string full = command + " < " + ShellQuote((dir / "script.sql").string()) + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string output;
    char buffer[4096];
    std::size_t n = 0;
    // Reads until fread returns 0 (end of stream or error), so the whole output is collected
    // before pclose waits for the client.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    // pclose gives a wait status. A client killed by a signal fails WIFEXITED and counts as a
    // failure like a non-zero exit.
    const int status = pclose(pipe);
    EXPECT_TRUE(may_fail || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << script << "\n--- output:\n"
                                                                             << output;
    Lines lines;
    std::size_t start = 0;
    // Splits on newlines. A trailing newline adds no empty last line, but blank lines inside are
    // kept: "a\n\nb\n" gives {"a", "", "b"}.
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Ends every statement with ";\n". An empty list gives an empty script.
std::string Script(const std::vector<std::string>& statements) {
    std::string script;
    for (const auto& s : statements) {
        script += s + ";\n";
    }
    return script;
}

// Loaded name and type equal the current ones, so the designer sees the column as unchanged from
// the catalogue.
ColumnDesign Loaded(const std::string& name, const std::string& type) {
    return ColumnDesign{.Name = name, .DataType = type, .LoadedName = name, .LoadedType = type};
}

// One design for every engine: a key, a renamed and widened NOT NULL column
// with a default, a column that goes, a column that comes.
const Columns kCreate{
    {.Name = "id", .DataType = "integer", .PrimaryKey = true},
    {.Name = "na\"me`", .DataType = "varchar(10)", .Default = "'x'", .Nullable = false},
    {.Name = "note", .DataType = "varchar(5)"},
};

// Keeps the first two loaded columns, which must exist. It leaves out the third so it is dropped,
// and appends a NOT NULL column with default 7. Default and NOT NULL are set again because Loaded
// carries neither.
Columns Edited(const Columns& loaded) {
    Columns edited{loaded[0], loaded[1],
                   ColumnDesign{.Name = "extra", .DataType = "integer", .Default = "7", .Nullable = false}};
    edited[1].Name = "new name";
    edited[1].DataType = "varchar(20)";
    edited[1].Default = "'x'";
    edited[1].Nullable = false;
    return edited;
}

} // namespace

TEST(TableDesignerLiveTest, PostgreSql) {
    // Warnings only: the cascade's notice would land among the rows.
    const std::string psql = "PGOPTIONS='-c client_min_messages=warning' PGPASSWORD=" +
                             ShellQuote(RequireEnv("DORVANE_TEST_PG_PASSWORD")) +
                             " psql -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " +
                             RequireEnv("DORVANE_TEST_PG_PORT") + " -U " +
                             RequireEnv("DORVANE_TEST_PG_USER") + " -d postgres";
    // The space in the schema name and the double quote in the table name test identifier quoting
    // in both the generated DDL and the catalogue filters below.
    const PostgreSqlProvider provider;
    DbObjectInfo table;
    table.Schema = "designer s";
    table.Name = "t\"1";
    // Dropping with CASCADE first clears a schema left by an earlier run, so the create starts
    // from nothing.
    RunClient(psql, "DROP SCHEMA IF EXISTS \"designer s\" CASCADE; CREATE "
                    "SCHEMA \"designer s\";\n" +
                        TableDesigner::CreateTableSql(provider, table, kCreate) + ";\n");

    // Types are given as information_schema reports them, not as designed, the way a loaded table
    // would look.
    const Columns loaded{Loaded("id", "integer"), Loaded("na\"me`", "character varying"),
                         Loaded("note", "character varying")};
    const auto statements = TableDesigner::AlterTableSql(provider, table, loaded, Edited(loaded));
    // The insert names only id, so the NOT NULL columns can succeed only if their defaults were
    // kept or added. The last SELECT then reads "x/7".
    const Lines after = RunClient(
        psql,
        Script(statements) +
            "INSERT INTO \"designer s\".\"t\"\"1\" (id) VALUES (1);\n"
            "SELECT column_name || '|' || data_type || '|' || COALESCE(character_maximum_length::text, '') "
            "|| '|' || is_nullable || '|' || COALESCE(column_default, '') FROM information_schema.columns "
            "WHERE table_schema = 'designer s' AND table_name = 't\"1' ORDER BY ordinal_position;\n"
            "SELECT \"new name\" || '/' || extra FROM \"designer s\".\"t\"\"1\";\n"
            "DROP SCHEMA \"designer s\" CASCADE;\n");
    // The note column is gone, the renamed column keeps its position with length 20, and the new
    // column comes last.
    EXPECT_EQ(after, (Lines{
                         "id|integer||NO|",
                         "new name|character varying|20|NO|'x'::character varying",
                         "extra|integer||NO|7",
                         "x/7",
                     }));
}

TEST(TableDesignerLiveTest, MariaDb) {
    // The password goes in through MYSQL_PWD, and --no-defaults ignores option files. --batch with
    // --skip-column-names prints bare rows with no header, so each result is one line.
    const std::string mariadb = "MYSQL_PWD=" + ShellQuote(RequireEnv("DORVANE_TEST_MARIADB_PASSWORD")) +
                                " mariadb --no-defaults --batch --skip-column-names -h 127.0.0.1 -P " +
                                RequireEnv("DORVANE_TEST_MARIADB_PORT") + " -u " +
                                RequireEnv("DORVANE_TEST_MARIADB_USER") + " " +
                                RequireEnv("DORVANE_TEST_MARIADB_DATABASE");
    const MySqlProvider provider;
    DbObjectInfo table;
    // A backtick in the name tests MySQL-style quoting, written doubled as `t``1` in the
    // hand-written SQL.
    table.Name = "t`1";
    RunClient(mariadb, "DROP TABLE IF EXISTS `t``1`;\n" +
                           TableDesigner::CreateTableSql(provider, table, kCreate) + ";\n");

    // int(11) is the display width MariaDB reports for a plain integer column.
    const Columns loaded{Loaded("id", "int(11)"), Loaded("na\"me`", "varchar(10)"),
                         Loaded("note", "varchar(5)")};
    const auto statements = TableDesigner::AlterTableSql(provider, table, loaded, Edited(loaded));
    const Lines after = RunClient(
        mariadb,
        Script(statements) +
            "INSERT INTO `t``1` (id) VALUES (1);\n"
            "SELECT CONCAT(column_name, '|', column_type, '|', is_nullable, '|', COALESCE(column_default, "
            "'')) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 't`1' "
            "ORDER BY ordinal_position;\n"
            "SELECT CONCAT(`new name`, '/', extra) FROM `t``1`;\n"
            "DROP TABLE `t``1`;\n");
    // column_type includes the length, so the widening shows as varchar(20) and the default as the
    // quoted literal.
    EXPECT_EQ(after, (Lines{"id|int(11)|NO|", "new name|varchar(20)|NO|'x'", "extra|int(11)|NO|7", "x/7"}));
}

TEST(TableDesignerLiveTest, Firebird) {
    // -b stops the script at the first error, and -q drops the banner. The connection string is
    // host/port:database, quoted as one shell word.
    const std::string isql = "isql-fb -q -b -user SYSDBA -password " +
                             ShellQuote(RequireEnv("DORVANE_TEST_FB_PASSWORD")) + " " +
                             ShellQuote("localhost/" + RequireEnv("DORVANE_TEST_FB_PORT") + ":" +
                                        RequireEnv("DORVANE_TEST_FB_DATABASE"));
    const FirebirdKind provider;
    DbObjectInfo table;
    table.Name = "t\"1";
    // Left over from an earlier run that stopped half-way, if at all.
    RunClient(isql, "DROP TABLE \"t\"\"1\";\ncommit;\n", true);
    // Firebird DDL runs in a transaction, so the create is committed before the later script
    // alters the table.
    RunClient(isql, TableDesigner::CreateTableSql(provider, table, kCreate) + ";\ncommit;\n");

    const Columns loaded{Loaded("id", "INTEGER"), Loaded("na\"me`", "VARCHAR(10)"),
                         Loaded("note", "VARCHAR(5)")};
    const auto statements = TableDesigner::AlterTableSql(provider, table, loaded, Edited(loaded));
    // The commit after the ALTERs makes the new columns usable by the insert. SET LIST ON prints
    // each value as "name value", and the alias C lets those lines be found.
    const Lines after = RunClient(
        isql, Script(statements) +
                  "commit;\n"
                  "INSERT INTO \"t\"\"1\" (\"id\") VALUES (1);\n"
                  "SET LIST ON;\n"
                  "SELECT TRIM(rf.RDB$FIELD_NAME) || '|' || COALESCE(CAST(f.RDB$CHARACTER_LENGTH AS "
                  "VARCHAR(10)), '') "
                  "|| '|' || COALESCE(rf.RDB$NULL_FLAG, 0) || '|' || "
                  "COALESCE(TRIM(CAST(rf.RDB$DEFAULT_SOURCE AS VARCHAR(100))), '') AS C "
                  "FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                  "WHERE rf.RDB$RELATION_NAME = 't\"1' ORDER BY rf.RDB$FIELD_POSITION;\n"
                  "SELECT \"new name\" || '/' || \"extra\" AS C FROM \"t\"\"1\";\n"
                  "commit;\n"
                  "DROP TABLE \"t\"\"1\";\n"
                  "commit;\n");
    // Keeps only lines starting "C " and drops the label and its padding: "C      x/7" becomes
    // "x/7".
    Lines values;
    for (const auto& line : after) {
        if (line.rfind("C ", 0) == 0) {
            values.push_back(line.substr(line.find_first_not_of(' ', 1)));
        }
    }
    // A null flag of 1 marks NOT NULL, and the key column has it too. Integer columns have no
    // character length, and defaults come back as their source text, with the DEFAULT keyword.
    EXPECT_EQ(values, (Lines{"id||1|", "new name|20|1|DEFAULT 'x'", "extra||1|DEFAULT 7", "x/7"}));
}
