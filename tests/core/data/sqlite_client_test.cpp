/*
 * Exercises the SQLite connection, command, reader and transaction types end to end against
 * database files in a temporary directory. The helpers build a connection string from a file path
 * plus extra options, open a connection, and run SQL through a command the connection creates,
 * binding parameters under the names the caller gives. ErrorOf runs a callable and returns the
 * message of the expected exception type, so tests can compare exact engine and library messages
 * as strings. Each test opens its own connections on its own files, so tests share no database
 * state. Within a test, statements run in order and later checks depend on earlier writes.
 */
#include "core/data/sqlite/sqlite_connection.hpp"
#include "core/util/errors.hpp"
#include "tests/core/data/value_printing.hpp"
#include "tests/support/test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace dorvane::core::data;
namespace util = dorvane::core::util;
using dorvane::tests::TempDir;

namespace {

// The builder supplies the data source part and the extra options are appended after one
// semicolon. An empty string adds nothing, so no trailing separator is left. For example,
// "Mode=ReadOnly" gives the builder's text followed by ";Mode=ReadOnly".
std::string Cs(const std::filesystem::path& file, const std::string& more = "") {
    SqliteConnectionStringBuilder b;
    b.SetDataSource(file.string());
    std::string text = b.ToString();
    return more.empty() ? text : text + ";" + more;
}

// Returns a connection that is already open. Open throws on a bad path or option, so a test using
// this helper stops at that point instead of failing later on a closed connection.
std::unique_ptr<SqliteConnection> OpenAt(const std::filesystem::path& file, const std::string& more = "") {
    auto c = std::make_unique<SqliteConnection>(Cs(file, more));
    c->Open({});
    return c;
}

// Each parameter is added under its own name, so the caller decides whether that name carries a
// marker prefix. Returns the count that ExecuteNonQuery reports, which the RecordsAffected tests
// compare against exact numbers.
std::int64_t Exec(DbConnection& c, const std::string& sql, std::vector<DbParameter> params = {}) {
    auto cmd = c.CreateCommand();
    cmd->SetCommandText(sql);
    for (auto& p : params) {
        cmd->AddParameter(p.Name, p.Value);
    }
    return cmd->ExecuteNonQuery({});
}

// Same binding as Exec, but returns the first column of the first row as a DbValue.
DbValue Scalar(DbConnection& c, const std::string& sql, std::vector<DbParameter> params = {}) {
    auto cmd = c.CreateCommand();
    cmd->SetCommandText(sql);
    for (auto& p : params) {
        cmd->AddParameter(p.Name, p.Value);
    }
    return cmd->ExecuteScalar({});
}

// Tells three outcomes apart in one EXPECT_EQ. It returns the message of an E, the message of any
// other std::exception marked as the wrong type, or "(no error)" when f returns normally.
// Exceptions not derived from std::exception still propagate.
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

TEST(SqliteClientTest, OpenModesAndBadFiles) {
    TempDir dir;
    const auto missing = dir / "missing.db";
    const auto junk = dir / "junk.db";
    // 8192 bytes of text give an existing file without an SQLite header, so Open reaches the
    // engine's format check instead of failing on a missing file.
    dorvane::tests::WriteFile(junk, std::string(8192, 'x'));
    // Each case pairs extra options and a path with the expected message, or nullptr when Open
    // should succeed, and says whether the path exists afterwards. A refused open must create
    // nothing: the ReadOnly and ReadWrite modes refuse a missing file. The directory and the junk
    // file still exist only because they were there before.
    const struct {
        std::string more;
        std::filesystem::path file;
        const char* error; // nullptr: opens
        bool file_after;
    } cases[] = {
        {"Mode=ReadOnly", missing, "unable to open database file", false},
        {"Mode=ReadWrite", missing, "unable to open database file", false},
        {"", dir / "sub-does-not-exist" / "x.db", "unable to open database file", false},
        {"", dir.Path(), "unable to open database file", true},
        {"", junk, "file is not a database", true},
        {"Mode=Memory", dir / "mem", nullptr, false},
        {"Mode=ReadWriteCreate", dir / "new.db", nullptr, true},
    };
    for (const auto& c : cases) {
        // A fresh connection for each case, so a failed Open cannot leave state that affects the
        // next case.
        SqliteConnection connection(Cs(c.file, c.more));
        if (c.error != nullptr) {
            EXPECT_EQ(ErrorOf<util::DbException>([&] { connection.Open({}); }), c.error) << c.file << c.more;
            // A failed Open leaves the connection Closed rather than half open.
            EXPECT_EQ(connection.State(), ConnectionState::Closed);
        } else {
            connection.Open({});
            EXPECT_EQ(connection.State(), ConnectionState::Open);
            // rfind with start position 0 tests only the prefix, so the reported version must
            // begin with "3.".
            EXPECT_EQ(connection.ServerVersion().rfind("3.", 0), 0u);
        }
        // Memory mode must not create a file at the given path, while ReadWriteCreate must.
        EXPECT_EQ(std::filesystem::exists(c.file), c.file_after) << c.file << c.more;
    }
}

TEST(SqliteClientTest, PasswordIsRefusedBeforeAnyFileIsMade) {
    TempDir dir;
    SqliteConnection c(Cs(dir / "secret.db", "Password=hunter2"));
    // The password is refused with NotSupportedError before the file would be opened, which is why
    // the path is checked for absence afterwards.
    const std::string message = ErrorOf<util::NotSupportedError>([&] { c.Open({}); });
    // Only the phrase is looked for, so the message may carry more text around it.
    EXPECT_NE(message.find("encryption is not available"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(dir / "secret.db"));
    // An empty password is no password.
    SqliteConnection ok(Cs(dir / "plain.db", "Password="));
    EXPECT_NO_THROW(ok.Open({}));
}

TEST(SqliteClientTest, ReadOnlyModeAndForeignKeysAreApplied) {
    TempDir dir;
    const auto file = dir / "fk.db";
    {
        auto c = OpenAt(file);
        // Both CREATE statements sit in one command text; Exec runs all of them, as the
        // multi-statement cases further down also rely on.
        Exec(*c, "CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE k(p INTEGER REFERENCES p(id));");
        Exec(*c, "INSERT INTO k VALUES (7)"); // foreign keys are off by default
    }
    // The dangling row 7 written without the option stays in place; the option only makes new
    // writes through this connection fail.
    auto enforced = OpenAt(file, "Foreign Keys=True");
    EXPECT_EQ(ErrorOf<util::DbException>([&] { Exec(*enforced, "INSERT INTO k VALUES (8)"); }),
              "FOREIGN KEY constraint failed");
    auto read_only = OpenAt(file, "Mode=ReadOnly");
    // The count is 1: the refused insert of 8 left no row, and a read-only connection can still
    // read.
    EXPECT_EQ(Scalar(*read_only, "SELECT count(*) FROM k"), DbValue(std::int64_t{1}));
    EXPECT_EQ(ErrorOf<util::DbException>([&] { Exec(*read_only, "DELETE FROM k"); }),
              "attempt to write a readonly database");
}

TEST(SqliteClientTest, NamedParametersBindEveryValueKind) {
    TempDir dir;
    auto c = OpenAt(dir / "p.db");
    // The last field, 5'000'000, shows up as ".5" in the expected text below, with no trailing
    // zeros after the fraction.
    const auto at = util::DateTime::FromCivil({2024, 1, 2, 3, 4, 5, 5'000'000});
    // Each case gives a value, the storage class typeof reports once it is bound, and the value
    // read back. A bool and a uint8 become integers and a float widens to a double. The largest
    // uint64 is outside the int64 range, so it binds as its decimal digits. A Decimal keeps its
    // scale as "1.50". Date, offset and span values bind as formatted text.
    const struct {
        DbValue value;
        const char* type;
        DbValue back;
    } cases[] = {
        {DbValue(), "null", DbValue()},
        {DbValue(true), "integer", DbValue(std::int64_t{1})},
        {DbValue(static_cast<std::uint8_t>(200)), "integer", DbValue(std::int64_t{200})},
        {DbValue(std::numeric_limits<std::uint64_t>::max()), "text", DbValue("18446744073709551615")},
        {DbValue(2.5f), "real", DbValue(2.5)},
        {DbValue(*Decimal::Parse("1.50")), "text", DbValue("1.50")},
        {DbValue("é'\""), "text", DbValue("é'\"")},
        {DbValue(Bytes{}), "blob", DbValue(Bytes{})},
        {DbValue(Bytes{0, 1, 255}), "blob", DbValue(Bytes{0, 1, 255})},
        {DbValue(at), "text", DbValue("2024-01-02 03:04:05.5")},
        {DbValue(util::DateTimeOffset{at.Ticks, -90}), "text", DbValue("2024-01-02 03:04:05.5-01:30")},
        {DbValue(util::TimeSpan{util::kTicksPerHour}), "text", DbValue("01:00:00")},
    };
    for (const auto& k : cases) {
        auto cmd = c->CreateCommand();
        // The same parameter appears under the three named marker prefixes, so a single unprefixed
        // AddParameter must satisfy all three.
        cmd->SetCommandText("SELECT typeof(@v), @v, :v, $v");
        cmd->AddParameter("v", k.value); // without prefix: binds every prefix form
        auto r = cmd->ExecuteReader({});
        ASSERT_TRUE(r->Read({}));
        EXPECT_EQ(r->GetValue(0), DbValue(k.type)) << k.value.ToString();
        EXPECT_EQ(r->GetValue(1), k.back) << k.value.ToString();
        EXPECT_EQ(r->GetValue(3), k.back) << k.value.ToString();
        // Column 2 is checked only through IsDBNull, which still shows that the colon form was
        // bound.
        EXPECT_EQ(r->IsDBNull(2), k.back.IsNull());
    }
    // Numbered markers bind by the order in which the parameters were added, whatever their names:
    // a gives "x" for ?1 and b gives "y" for ?2, so ?2 || ?1 yields "yx".
    EXPECT_EQ(Scalar(*c, "SELECT ?2 || ?1", {{"a", DbValue("x")}, {"b", DbValue("y")}}), DbValue("yx"));
    EXPECT_EQ(ErrorOf<util::InvalidOperationError>([&] {
                  // The message lists every unbound marker with its prefix, in the order the
                  // markers appear in the text, not only the first one.
                  Scalar(*c, "SELECT @a, @missing, @b", {{"@a", 1}});
              }),
              "Must add values for the following parameters: @missing, @b");
    // A prefixed name binds only that marker.
    EXPECT_EQ(ErrorOf<util::InvalidOperationError>([&] {
                  Scalar(*c, "SELECT :a", {{"@a", 1}});
              }),
              "Must add values for the following parameters: :a");
}

TEST(SqliteClientTest, FieldTypesFromFirstRowElseDeclaredAffinity) {
    TempDir dir;
    auto c = OpenAt(dir / "t.db");
    Exec(*c, "CREATE TABLE t(i INTEGER, s VARCHAR(10), r DOUBLE, b BLOB, d DATE, n DECIMAL(10,2), u)");
    const std::vector<std::string> names = {"i", "s", "r", "b", "d", "n", "u", "e"};
    const std::string query = "SELECT i, s, r, b, d, n, u, 1 + 1 AS e FROM t";
    {
        auto cmd = c->CreateCommand();
        cmd->SetCommandText(query);
        auto r = cmd->ExecuteReader({});
        // With no row yet, the field type follows the declared type. INTEGER maps to Int64, DOUBLE
        // to Double and BLOB to Bytes. VARCHAR, DATE and DECIMAL map to String. An undeclared
        // column or an expression gives Object and an empty type name.
        const ValueKind empty_kinds[] = {ValueKind::Int64,  ValueKind::String, ValueKind::Double,
                                         ValueKind::Bytes,  ValueKind::String, ValueKind::String,
                                         ValueKind::Object, ValueKind::Object};
        const char* empty_types[] = {"INTEGER", "VARCHAR(10)",   "DOUBLE", "BLOB",
                                     "DATE",    "DECIMAL(10,2)", "",       ""};
        ASSERT_EQ(r->FieldCount(), 8);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(r->GetName(i), names[static_cast<std::size_t>(i)]);
            EXPECT_EQ(r->GetFieldType(i), empty_kinds[i]) << names[static_cast<std::size_t>(i)];
            EXPECT_EQ(r->GetDataTypeName(i), empty_types[i]) << names[static_cast<std::size_t>(i)];
        }
        EXPECT_FALSE(r->Read({}));
        // A plain SELECT reports -1, not 0.
        EXPECT_EQ(r->RecordsAffected(), -1);
    }
    // The first row's storage class wins over the declared type; a null in
    // the first row falls back to the declaration.
    Exec(*c, "INSERT INTO t VALUES (NULL, 'a', 'x', x'00', 20240101, 1.5, 2.5)");
    Exec(*c, "INSERT INTO t VALUES (1, 5, 1.0, NULL, NULL, NULL, NULL)");
    auto cmd = c->CreateCommand();
    cmd->SetCommandText(query);
    auto r = cmd->ExecuteReader({});
    // Traced against the first inserted row. i is NULL there, so it falls back to its INTEGER
    // declaration. r holds the text "x", which it keeps, so it reads as String. d and n hold a
    // number despite DATE and DECIMAL, so they read as Int64 and Double. u, which has no type,
    // holds 2.5, so it reads as Double under the name REAL.
    const ValueKind kinds[] = {ValueKind::Int64, ValueKind::String, ValueKind::String, ValueKind::Bytes,
                               ValueKind::Int64, ValueKind::Double, ValueKind::Double, ValueKind::Int64};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(r->GetFieldType(i), kinds[i]) << names[static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(r->GetDataTypeName(6), "REAL");
    EXPECT_EQ(r->GetDataTypeName(7), "INTEGER");
    // Names and types are available before Read, but values need a current row.
    EXPECT_THROW(r->GetValue(0), util::InvalidOperationError); // before the first Read
    ASSERT_TRUE(r->Read({}));
    EXPECT_TRUE(r->IsDBNull(0));
    EXPECT_EQ(r->GetValue(1), DbValue("a"));
    EXPECT_EQ(r->GetValue(2), DbValue("x"));
    ASSERT_TRUE(r->Read({}));
    EXPECT_EQ(r->GetValue(1), DbValue("5")); // text affinity converted it
    EXPECT_EQ(r->GetValue(2), DbValue(1.0)); // the cell keeps its own storage class
    EXPECT_FALSE(r->Read({}));
    // Ordinal 8 is one past the last of the eight columns.
    EXPECT_THROW(r->GetName(8), util::ArgumentError);
}

TEST(SqliteClientTest, RecordsAffectedIsNeverStale) {
    TempDir dir;
    auto c = OpenAt(dir / "r.db");
    // Each statement reports only its own changes. DDL gives 0 even right after an insert of three
    // rows, a SELECT gives -1, and text with no statement at all also gives -1.
    EXPECT_EQ(Exec(*c, "CREATE TABLE a(x)"), 0);
    EXPECT_EQ(Exec(*c, "INSERT INTO a VALUES (1), (2), (3)"), 3);
    // sqlite3_changes() would still say 3 here.
    EXPECT_EQ(Exec(*c, "CREATE TABLE b(x)"), 0);
    EXPECT_EQ(Exec(*c, "SELECT * FROM a"), -1);
    // Of the rows 1, 2 and 3, only 2 and 3 match x > 1.
    EXPECT_EQ(Exec(*c, "UPDATE a SET x = x + 1 WHERE x > 1"), 2);
    // Counts add up across the statements of one text: three deleted plus one inserted gives 4.
    EXPECT_EQ(Exec(*c, "DELETE FROM a; INSERT INTO b VALUES (9);"), 4);
    // Text holding only a comment runs no statement, so the result is -1 rather than 0.
    EXPECT_EQ(Exec(*c, "  -- only a comment\n"), -1);

    // Statements before the first result set run at once; later ones wait
    // for NextResult.
    auto cmd = c->CreateCommand();
    cmd->SetCommandText(
        "INSERT INTO a VALUES (10); SELECT x FROM a; INSERT INTO a VALUES (11); SELECT count(*) FROM a");
    auto r = cmd->ExecuteReader({});
    // The leading INSERT has already run before the first Read, so the count is already 1.
    EXPECT_EQ(r->RecordsAffected(), 1);
    ASSERT_TRUE(r->Read({}));
    // The table was emptied above, so the first result holds only the row with 10.
    EXPECT_EQ(r->GetValue(0), DbValue(std::int64_t{10}));
    ASSERT_TRUE(r->NextResult({}));
    // NextResult ran the second INSERT before reaching the count query, and RecordsAffected
    // accumulates over the command: 1 + 1 = 2.
    EXPECT_EQ(r->RecordsAffected(), 2);
    ASSERT_TRUE(r->Read({}));
    // count(*) sees the two rows, 10 and 11.
    EXPECT_EQ(r->GetValue(0), DbValue(std::int64_t{2}));
    EXPECT_FALSE(r->NextResult({}));
    // Once no further result exists, the reader reports no columns.
    EXPECT_EQ(r->FieldCount(), 0);
}

// Rows that triggers, foreign-key actions and REPLACE change on the side are
// not the statement's own: an edit save checks for exactly one row.
TEST(SqliteClientTest, RecordsAffectedCountsOnlyTheStatementsOwnRows) {
    TempDir dir;
    auto c = OpenAt(dir / "t.db");
    Exec(*c, "PRAGMA foreign_keys = ON");
    Exec(*c, "CREATE TABLE audit(what TEXT)");
    Exec(*c, "CREATE TABLE parent(id INTEGER PRIMARY KEY, name TEXT UNIQUE)");
    Exec(*c, "CREATE TABLE child(id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id) ON DELETE CASCADE)");
    Exec(*c, "CREATE TRIGGER a1 AFTER INSERT ON parent BEGIN INSERT INTO audit VALUES ('i1'); END");
    Exec(*c, "CREATE TRIGGER a2 AFTER INSERT ON parent BEGIN INSERT INTO audit VALUES ('i2'); END");
    Exec(*c, "CREATE TRIGGER u1 AFTER UPDATE ON parent BEGIN INSERT INTO audit VALUES ('u1'); END");
    Exec(*c, "CREATE TRIGGER d1 AFTER DELETE ON parent BEGIN INSERT INTO audit VALUES ('d1'), ('d2'); END");
    struct Case {
        const char* sql;
        std::int64_t own;
    };
    // Each case gives the rows the statement itself changed. Audit rows written by triggers, child
    // rows removed by the cascade and the row that REPLACE removes are all left out of that count.
    const Case cases[] = {
        {"INSERT INTO parent VALUES (1, 'a')", 1},
        {"INSERT INTO parent VALUES (2, 'b'), (3, 'c')", 2},
        {"UPDATE parent SET name = 'a2' WHERE id = 1", 1},
        {"INSERT INTO child VALUES (10, 1), (11, 1), (12, 1), (13, 2)", 4},
        {"DELETE FROM parent WHERE id = 1", 1}, // three children and two audit rows go too
        {"INSERT OR REPLACE INTO parent VALUES (4, 'b')", 1}, // replaces row 2 and its child
        {"UPDATE parent SET name = name WHERE id = 99", 0},
        {"CREATE TABLE later(x)", 0},
        {"DROP TABLE later", 0},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(Exec(*c, k.sql), k.own) << k.sql;
    }
    // Both cascades emptied child: deleting parent 1 took children 10 to 12, and replacing parent
    // 2 took child 13.
    EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM child"), DbValue(std::int64_t{0}));
    // The audit total is 2 for the first insert, 4 for the two-row insert, 1 for the update, 2 for
    // the delete and 2 for the REPLACE insert. The no-match update adds nothing, which makes 11.
    EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM audit"), DbValue(std::int64_t{11}));
    // One command of several statements adds up their own rows.
    EXPECT_EQ(Exec(*c, "INSERT INTO parent VALUES (5, 'e'); UPDATE parent SET name = name || 'x' WHERE id > 3"), 3);
}

// A view changes only through its INSTEAD OF triggers, which the engine's
// own count leaves out: what they changed is the statement's work. A
// table's BEFORE trigger whose row was then skipped still counts nothing.
TEST(SqliteClientTest, RecordsAffectedOfAViewCountsWhatItsInsteadOfTriggersChanged) {
    TempDir dir;
    auto c = OpenAt(dir / "v.db");
    Exec(*c, "CREATE TABLE base(id INTEGER PRIMARY KEY, name TEXT)");
    Exec(*c, "INSERT INTO base VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    Exec(*c, "CREATE TABLE audit(what TEXT)");
    // The loop creates the same view and its three INSTEAD OF triggers twice, once in the main
    // schema and once as TEMP. That way the counts are checked for a view named with or without
    // either schema prefix.
    for (const char* schema : {"", "TEMP "}) {
        const std::string view = *schema ? "tv" : "v";
        Exec(*c, std::string("CREATE ") + schema + "VIEW " + view + " AS SELECT * FROM base");
        Exec(*c, "CREATE " + std::string(schema) + "TRIGGER " + view + "_i INSTEAD OF INSERT ON " + view +
                     " BEGIN INSERT INTO base VALUES (new.id, new.name); END");
        Exec(*c, "CREATE " + std::string(schema) + "TRIGGER " + view + "_u INSTEAD OF UPDATE ON " + view +
                     " BEGIN UPDATE base SET name = new.name WHERE id = old.id; END");
        Exec(*c, "CREATE " + std::string(schema) + "TRIGGER " + view + "_d INSTEAD OF DELETE ON " + view +
                     " BEGIN DELETE FROM base WHERE id = old.id; END");
    }
    // A view whose trigger does nothing, and a table whose BEFORE triggers
    // write the audit and then skip the row.
    Exec(*c, "CREATE VIEW idle AS SELECT * FROM base");
    // The trigger body only selects, so an update through idle changes nothing and counts 0.
    Exec(*c, "CREATE TRIGGER idle_u INSTEAD OF UPDATE ON idle BEGIN SELECT 1; END");
    Exec(*c, "CREATE TABLE guarded(id INTEGER PRIMARY KEY, name TEXT)");
    Exec(*c, "INSERT INTO guarded VALUES (1, 'g')");
    // RAISE(IGNORE) skips the row after the audit insert, so the update counts 0 even though the
    // trigger wrote.
    Exec(*c, "CREATE TRIGGER gu BEFORE UPDATE ON guarded BEGIN INSERT INTO audit VALUES ('u'); "
             "SELECT RAISE(IGNORE); END");
    // This trigger fires before the conflict check. The OR IGNORE insert of duplicate key 1 is
    // then skipped, so audit ends with two rows: "u" from gu and "i" from gi.
    Exec(*c, "CREATE TRIGGER gi BEFORE INSERT ON guarded BEGIN INSERT INTO audit VALUES ('i'); END");
    struct Case {
        const char* sql;
        std::int64_t count;
    };
    const Case cases[] = {
        {"UPDATE v SET name = 'a2' WHERE id = 1", 1},
        {"UPDATE main.v SET name = name || '!' WHERE id < 3", 2},
        {"UPDATE v SET name = 'none' WHERE id = 99", 0},
        {"INSERT INTO v VALUES (4, 'd')", 1},
        {"DELETE FROM v WHERE id = 4", 1},
        {"UPDATE tv SET name = 't' WHERE id = 3", 1},
        {"INSERT INTO temp.tv VALUES (5, 'e')", 1},
        {"DELETE FROM tv WHERE id = 5", 1},
        {"UPDATE idle SET name = 'x'", 0},
        {"UPDATE guarded SET name = 'h' WHERE id = 1", 0},
        {"INSERT OR IGNORE INTO guarded VALUES (1, 'dup')", 0},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(Exec(*c, k.sql), k.count) << k.sql;
    }
    // base starts as 1a, 2b, 3c. Row 1 becomes a2 and then a2!, row 2 becomes b!, row 3 becomes t,
    // and rows 4 and 5 are inserted and deleted again.
    EXPECT_EQ(Scalar(*c, "SELECT group_concat(id || name, ',') FROM (SELECT * FROM base ORDER BY id)"),
              DbValue("1a2!,2b!,3t"));
    EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM audit"), DbValue(std::int64_t{2}));
}

TEST(SqliteClientTest, ClosingAReaderEarlyFreesTheStatement) {
    TempDir dir;
    auto c = OpenAt(dir / "early.db");
    // The recursive CTE fills big with 1000 rows, so reading one row leaves the statement in the
    // middle of its result.
    Exec(*c,
         "CREATE TABLE big(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 1000) "
         "INSERT INTO big SELECT i FROM n;");
    auto cmd = c->CreateCommand();
    cmd->SetCommandText("SELECT x FROM big");
    auto r = cmd->ExecuteReader({});
    ASSERT_TRUE(r->Read({}));
    r->Close();
    EXPECT_TRUE(r->IsClosed());
    // Read after Close throws instead of returning false.
    EXPECT_THROW(r->Read({}), util::InvalidOperationError);
    // A statement left half-read would lock the table against DROP.
    EXPECT_NO_THROW(Exec(*c, "DROP TABLE big"));
    // The same command runs again (re-prepared against the new schema).
    EXPECT_THROW(cmd->ExecuteReader({}), util::DbException);
}

TEST(SqliteClientTest, TransactionsCommitRollBackAndRollBackWhenDropped) {
    TempDir dir;
    auto c = OpenAt(dir / "tx.db");
    Exec(*c, "CREATE TABLE t(x)");
    {
        auto tx = c->BeginTransaction({});
        auto cmd = c->CreateCommand();
        // Only this block attaches the transaction to a command. The Exec calls in the later
        // blocks do not, yet their inserts still roll back with the open transaction.
        cmd->SetTransaction(tx.get());
        cmd->SetCommandText("INSERT INTO t VALUES (1)");
        cmd->ExecuteNonQuery({});
        tx->Commit({});
        EXPECT_TRUE(tx->IsCompleted());
        // A completed transaction refuses to be ended a second time.
        EXPECT_THROW(tx->Rollback(), util::InvalidOperationError);
    }
    {
        auto tx = c->BeginTransaction({});
        Exec(*c, "INSERT INTO t VALUES (2)");
        tx->Rollback();
    }
    {
        auto tx = c->BeginTransaction({});
        Exec(*c, "INSERT INTO t VALUES (3)");
    } // dropped without Commit
    // Only 1 survives: 2 was rolled back explicitly, and 3 was rolled back when its transaction
    // object was destroyed.
    EXPECT_EQ(Scalar(*c, "SELECT group_concat(x) FROM t"), DbValue("1"));

    // A transaction the engine already ended rolls back quietly.
    auto tx = c->BeginTransaction({});
    // The SQL ROLLBACK ends the engine's transaction without the object's knowledge. The object's
    // own Rollback must then return quietly.
    Exec(*c, "ROLLBACK");
    EXPECT_NO_THROW(tx->Rollback());

    auto other = OpenAt(dir / "other.db");
    auto foreign = other->BeginTransaction({});
    auto cmd = c->CreateCommand();
    // A transaction from another connection is rejected as soon as it is attached to this
    // connection's command.
    EXPECT_THROW(cmd->SetTransaction(foreign.get()), util::InvalidOperationError);
}

TEST(SqliteClientTest, CommandsOutliveTheirConnection) {
    TempDir dir;
    auto c = OpenAt(dir / "gone.db");
    auto cmd = c->CreateCommand();
    cmd->SetCommandText("SELECT 1 UNION ALL SELECT 2");
    auto reader = cmd->ExecuteReader({});
    ASSERT_TRUE(reader->Read({}));
    auto tx = c->BeginTransaction({});
    c.reset(); // closes and frees the connection object
    // The reader object outlives its connection, but reading from it now throws.
    EXPECT_THROW(reader->Read({}), util::InvalidOperationError);
    // Rolling back a transaction whose connection is gone does not throw.
    EXPECT_NO_THROW(tx->Rollback());
    reader.reset();
    // The command still exists and reports the missing connection with exactly this message.
    EXPECT_EQ(ErrorOf<util::InvalidOperationError>([&] { cmd->ExecuteReader({}); }),
              "The connection is not open.");

    // Reopening a closed connection gives the old command fresh statements.
    SqliteConnection again(Cs(dir / "gone.db"));
    again.Open({});
    auto cmd2 = again.CreateCommand();
    cmd2->SetCommandText("SELECT 41 + 1");
    EXPECT_EQ(cmd2->ExecuteScalar({}), DbValue(std::int64_t{42}));
    again.Close();
    again.Open({});
    // After Close and Open, the same command object runs again.
    EXPECT_EQ(cmd2->ExecuteScalar({}), DbValue(std::int64_t{42}));
    // Open on a connection that is already open throws.
    EXPECT_THROW(again.Open({}), util::InvalidOperationError);
}
