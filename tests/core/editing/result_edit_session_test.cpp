// Result editing on real SQLite files: the pending edits kept in the row
// arrays, the statements built from them, and saves that either commit all
// of them or nothing.

#include "core/data/db_session.hpp"
#include "core/data/mysql_provider.hpp"
#include "core/data/postgresql_provider.hpp"
#include "core/data/sql_server_provider.hpp"
#include "core/editing/edit_target_parser.hpp"
#include "core/editing/result_edit_session.hpp"
#include "core/export/result_exporter.hpp"
#include "core/util/culture.hpp"
#include "core/query/query_executor.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using namespace dorvane::core::data;
using namespace dorvane::core::editing;
using namespace dorvane::core::query;
namespace util = dorvane::core::util;

namespace {

// Each test gets a new SQLite file in its own temporary directory, opened without secrets.
class ResultEditSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto profile = std::make_shared<ConnectionProfile>();
        profile->Kind = DbKind::Sqlite;
        profile->FilePath = (dir_ / "edit.db").string();
        session_ = DbSession::OpenAsync(profile, std::nullopt, {});
    }

    // The script is split into statements and every result is checked; use ExecOne when the text
    // must stay one statement.
    void Exec(const std::string& sql) {
        const auto results = QueryExecutor::ExecuteAsync(*session_, sql, 0, 0, {}, nullptr);
        for (const auto& r : results) ASSERT_FALSE(r.Error) << *r.Error << "\n" << sql;
    }

    // One statement, unsplit (a trigger body holds ";").
    void ExecOne(const std::string& sql) {
        // ExecuteOneAsync sends the text as one statement, which CREATE TRIGGER needs because its
        // body holds ";".
        const auto r = QueryExecutor::ExecuteOneAsync(*session_->Connection(), sql, 0, 0, {});
        ASSERT_FALSE(r.Error) << *r.Error << "\n" << sql;
    }

    // Loads a result the way the query document does and opens editing on it.
    std::unique_ptr<ResultEditSession> Open(const std::string& sql,
                                            const util::Culture& culture = util::Culture::Invariant()) {
        // Same path as the query document: one result, wrapped in a shared_ptr, with the table
        // parsed from the SQL text.
        auto results = QueryExecutor::ExecuteAsync(*session_, sql, 0, 0, {}, nullptr);
        EXPECT_EQ(results.size(), 1u);
        EXPECT_FALSE(results.at(0).Error);
        EditTarget target;
        EXPECT_TRUE(EditTargetParser::TryParse(sql, target)) << sql;
        return std::make_unique<ResultEditSession>(std::make_shared<QueryResult>(std::move(results.at(0))),
                                                   target, culture);
    }

    // Every row of the query as text, "|"-joined cells, NULL as "<null>".
    std::vector<std::string> Dump(const std::string& sql) {
        // Only the first statement's rows are read; NULL shows as "<null>" so it cannot be
        // mistaken for an empty string.
        const auto results = QueryExecutor::ExecuteAsync(*session_, sql, 0, 0, {}, nullptr);
        std::vector<std::string> out;
        for (const auto& row : results.at(0).Rows) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i)
                line += (i ? "|" : "") + (row[i].IsNull() ? std::string("<null>") : row[i].ToString());
            out.push_back(line);
        }
        return out;
    }

    // Declared before session_, so it is destroyed after it: the database file is closed before
    // the directory goes.
    dorvane::tests::TempDir dir_;
    std::unique_ptr<DbSession> session_;
};

using Rows = std::vector<std::string>;

// One save mixes an update with quotes, a SetCell of a typed value, a delete, an insert whose text
// looks like SQL, and a cell set to NULL.
TEST_F(ResultEditSessionTest, MixedSaveCommitsEditsAddsAndDeletesWithQuotesAndNulls) {
    Exec("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, note TEXT);"
         "INSERT INTO people VALUES (1, 'ann', NULL), (2, 'bob', 'x'), (3, 'cy', 'y')");
    auto edit = Open("SELECT * FROM people ORDER BY id");
    auto& rows = edit->Result()->Rows;
    ASSERT_EQ(rows.size(), 3u);
    const auto ann = rows[0], cy = rows[2];

    edit->SetCellText(ann, 1, "O'Brien \"the\" ann");  // quotes go as a parameter
    // SetCell takes a DbValue directly and skips text parsing.
    edit->SetCell(ann, 2, DbValue("was null"));
    edit->DeleteRow(rows[1]);
    const auto added = edit->AddRow();
    edit->SetCellText(added, 0, "10");
    // Saved as a value; if it ran as SQL the table would be gone and the Dump below would fail.
    edit->SetCellText(added, 1, "new; DROP TABLE people; --");
    edit->SetCellText(cy, 2, std::nullopt);  // set to NULL
    // Four rows are pending: ann, cy, the deleted bob and the added row.
    EXPECT_EQ(edit->PendingCount(), 4);
    EXPECT_TRUE(edit->IsInserted(added));
    // Column 2 of the added row was never set, yet it counts as modified: every cell of an
    // inserted row does.
    EXPECT_TRUE(edit->IsModified(added, 2));
    EXPECT_TRUE(edit->IsModified(ann, 1));
    EXPECT_FALSE(edit->IsModified(ann, 0));
    EXPECT_FALSE(edit->IsModified(cy, 1));
    EXPECT_TRUE(edit->IsModified(cy, 2));

    // One statement per pending row: two updates, one delete and one insert.
    EXPECT_EQ(edit->ApplyAsync(*session_, {}), 4);
    EXPECT_EQ(Dump("SELECT * FROM people ORDER BY id"),
              (Rows{"1|O'Brien \"the\" ann|was null", "3|cy|<null>", "10|new; DROP TABLE people; --|<null>"}));
    EXPECT_EQ(edit->PendingCount(), 0);
    // Once saved, the added row is a loaded row.
    EXPECT_FALSE(edit->IsInserted(added));
    // bob left the grid when deleted and the added row joined it, so there are still three rows:
    // ann, cy and the added one.
    EXPECT_EQ(rows.size(), 3u);  // the added row stays in the grid
    // With nothing pending, a save runs no statement and returns 0.
    EXPECT_EQ(edit->ApplyAsync(*session_, {}), 0);
}

TEST_F(ResultEditSessionTest, FailingSaveRollsBackEverythingAndKeepsPendingEdits) {
    Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
         "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    auto edit = Open("SELECT * FROM t ORDER BY id");
    auto& rows = edit->Result()->Rows;
    // Deleting rows[0] takes it out of the grid, so rows[0] on the next line is the row with id 2.
    edit->DeleteRow(rows[0]);          // runs first and succeeds
    edit->SetCellText(rows[0], 1, "B");  // row 2: succeeds
    // Id 3 already exists, so this insert violates the primary key when it runs, after the delete
    // and the update.
    const auto dup = edit->AddRow();   // fails: the key is taken
    edit->SetCellText(dup, 0, "3");
    const auto before = edit->PendingCount();

    // SQLite's constraint failure comes out as a DbException.
    EXPECT_THROW(edit->ApplyAsync(*session_, {}), util::DbException);
    // The delete and the update that ran before the failing insert are rolled back.
    EXPECT_EQ(Dump("SELECT * FROM t ORDER BY id"), (Rows{"1|a", "2|b", "3|c"}));
    EXPECT_EQ(edit->PendingCount(), before);
    // The grid keeps the edited value after the failed save.
    EXPECT_EQ(rows[0][1].ToString(), "B");

    // Corrected, the same pending edits save.
    edit->SetCellText(dup, 0, "4");
    // Three statements: the delete, the update and the corrected insert.
    EXPECT_EQ(edit->ApplyAsync(*session_, {}), 3);
    // The added row set only id, so its name is NULL.
    EXPECT_EQ(Dump("SELECT * FROM t ORDER BY id"), (Rows{"2|B", "3|c", "4|<null>"}));
}

// No primary key: each update identifies its row by every loaded column.
TEST_F(ResultEditSessionTest, RowChangedBehindOurBackFailsWithTheCountAndTheStatement) {
    Exec("CREATE TABLE t (id INTEGER, name TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b')");
    auto edit = Open("SELECT * FROM t ORDER BY id");
    auto& rows = edit->Result()->Rows;
    edit->SetCellText(rows[1], 1, "bb");
    edit->SetCellText(rows[0], 1, "z");
    // Row 1 now holds 'changed', so the update's WHERE, which carries name = 'a', matches 0 rows.
    Exec("UPDATE t SET name = 'changed' WHERE id = 1");
    try {
        edit->ApplyAsync(*session_, {});
        FAIL() << "the save must fail";
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "0 rows matched instead of 1; the row was changed by someone else or cannot be identified "
                  "uniquely. Nothing was saved.\n"
                  "UPDATE \"t\" SET \"name\" = @p0 WHERE \"id\" = @p1 AND \"name\" = @p2");
    }
    // Row 2's edit to "bb" was rolled back along with the failing update.
    EXPECT_EQ(Dump("SELECT * FROM t ORDER BY id"), (Rows{"1|changed", "2|b"}));
    EXPECT_EQ(edit->PendingCount(), 2);
}

// Two identical (1, 'x') rows: a delete matching both fails because exactly one row must match.
TEST_F(ResultEditSessionTest, RowsThatAreNotUniqueAreNeitherUpdatedNorDeleted) {
    Exec("CREATE TABLE dup (a INTEGER, b TEXT); INSERT INTO dup VALUES (1, 'x'), (1, 'x'), (2, NULL)");
    auto edit = Open("SELECT * FROM dup ORDER BY a");
    auto& rows = edit->Result()->Rows;
    edit->DeleteRow(rows[0]);
    try {
        edit->ApplyAsync(*session_, {});
        FAIL() << "a delete of two rows must fail";
    } catch (const util::Error& e) {
        // Only the start is compared: the count and the beginning of the shared message.
        EXPECT_EQ(std::string(e.what()).substr(0, 30), "2 rows matched instead of 1; t");
    }
    EXPECT_EQ(Dump("SELECT count(*) FROM dup"), Rows{"3"});

    // The NULL row is found through IS NULL.
    edit->Discard();
    // rows[2] is (2, NULL); its WHERE must use "b" IS NULL, since "b" = NULL never matches.
    edit->SetCellText(rows[2], 1, "set");
    EXPECT_EQ(edit->ApplyAsync(*session_, {}), 1);
    EXPECT_EQ(Dump("SELECT b FROM dup WHERE a = 2"), Rows{"set"});
}

TEST_F(ResultEditSessionTest, NamesNeedingQuotesAreWrittenQuoted) {
    Exec("CREATE TABLE \"my \"\"odd\"\" table\" (\"key col\" INTEGER, \"@p1\" TEXT, \"a\"\"b\" TEXT);"
         "INSERT INTO \"my \"\"odd\"\" table\" VALUES (1, 'p', 'q')");
    // The bracket form is parsed to the table name, which is written back in SQLite's double
    // quotes with the inner quotes doubled.
    auto edit = Open("SELECT * FROM [my \"odd\" table]");
    auto& rows = edit->Result()->Rows;
    edit->SetCellText(rows[0], 2, "Q");
    // Set after column 2, yet the SET below lists the columns in their result order.
    edit->SetCellText(rows[0], 1, "P");
    const auto added = edit->AddRow();
    edit->SetCellText(added, 1, "new");
    // BuildCommands only builds the statements: here the update, then the insert.
    const auto commands = edit->BuildCommands(*session_->Provider());
    ASSERT_EQ(commands.size(), 2u);
    // The column named @p1 is quoted, so it is never read as the parameter @p1. Parameters are
    // numbered from @p0, first the SET values, then the WHERE values.
    EXPECT_EQ(commands[0].Sql, "UPDATE \"my \"\"odd\"\" table\" SET \"@p1\" = @p0, \"a\"\"b\" = @p1 WHERE "
                               "\"key col\" = @p2 AND \"@p1\" = @p3 AND \"a\"\"b\" = @p4");
    EXPECT_EQ(edit->ApplyAsync(*session_, {}), 2);
    // The added row left "key col" NULL, and in SQLite NULL sorts first under ORDER BY 1.
    EXPECT_EQ(Dump("SELECT * FROM \"my \"\"odd\"\" table\" ORDER BY 1"), (Rows{"<null>|new|<null>", "1|P|Q"}));
}

TEST_F(ResultEditSessionTest, BookkeepingOfRevertedEditsAddedRowsAndDiscard) {
    Exec("CREATE TABLE n (v INTEGER)");
    std::string values;
    // Builds the list "(0),(1),...,(9)".
    for (int i = 0; i < 10; ++i) values += (i ? ",(" : "(") + std::to_string(i) + ")";
    Exec("INSERT INTO n VALUES " + values);
    auto edit = Open("SELECT * FROM n ORDER BY v");
    auto& rows = edit->Result()->Rows;
    // Copies of the row handles, used at the end to check that Discard keeps the same row objects.
    const std::vector<ResultRow> original(rows.begin(), rows.end());

    edit->SetCellText(rows[1], 0, "100");
    // Setting a cell back to its loaded value clears the edit rather than leaving a pending no-op.
    edit->SetCellText(rows[1], 0, "1");  // back to the loaded value
    EXPECT_EQ(edit->PendingCount(), 0);
    EXPECT_FALSE(edit->IsModified(rows[1], 0));

    const auto added = edit->AddRow();
    edit->SetCellText(added, 0, "5");
    // Deleting a row that was only added leaves nothing to save: no pending count and no
    // statement.
    edit->DeleteRow(added);
    EXPECT_EQ(edit->PendingCount(), 0);
    EXPECT_TRUE(edit->BuildCommands(*session_->Provider()).empty());

    // rows[5] holds 5; its delete must identify it by the loaded 5, not the edited 55.
    edit->SetCellText(rows[5], 0, "55");  // edited, then deleted: the loaded value identifies it
    edit->DeleteRow(rows[5]);
    // Index 2 comes before the removed row 5, so rows[2] still holds the value 2.
    edit->DeleteRow(rows[2]);
    EXPECT_EQ(edit->PendingCount(), 2);
    const auto commands = edit->BuildCommands(*session_->Provider());
    ASSERT_EQ(commands.size(), 2u);
    // The first statement deletes v = 5: deletions run in the order they were made.
    EXPECT_EQ(commands[0].Sql, "DELETE FROM \"n\" WHERE \"v\" = @p0");
    // SQLite integers come back as Int64, so the parameter has that kind.
    EXPECT_TRUE(Same(commands[0].Parameters.at(0), DbValue(std::int64_t{5})));
    // The save checks that this statement matched exactly one row.
    EXPECT_TRUE(commands[0].ExpectOneRow);

    // Discard puts both deleted rows back and restores the loaded values.
    edit->Discard();
    ASSERT_EQ(rows.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(rows[i][0].ToString(), std::to_string(i)) << i;
    // Loaded rows keep their identity, deleted ones too: the grid and a
    // later edit know them by it.
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), original.begin(), original.end()));
    // Nothing pending after Discard; the next edit starts a new pending count.
    EXPECT_EQ(edit->PendingCount(), 0);
    edit->SetCellText(rows[5], 0, "50");
    EXPECT_EQ(edit->PendingCount(), 1);
    // The original handle and the grid row are one object, so the edit is seen through either.
    EXPECT_TRUE(edit->IsModified(original[5], 0));
}

// Whatever the order of the deletions (each at the grid index the row had
// then), Discard gives back the rows as loaded, the same row objects.
TEST_F(ResultEditSessionTest, DiscardPutsDeletedRowsBackInTheirLoadedOrder) {
    Exec("CREATE TABLE n (v INTEGER)");
    Exec("INSERT INTO n VALUES (1), (2), (3), (4), (5), (6), (7)");
    // Each index is the grid position at the moment of that deletion, after earlier ones have
    // shifted the rows: in {3, 3}, the first call removes 4 and the second removes 5, which has
    // moved up to index 3.
    const std::vector<std::vector<std::size_t>> deletions = {
        {3, 3},       // two neighbours, one after the other at the same index
        {5, 2},       // a later row first
        {2, 5},       // an earlier row first
        {0, 0, 0, 0}, // the head, four times
        {6, 5, 4},    // from the end
        {1, 3, 1},
    };
    for (const auto& indexes : deletions) {
        auto edit = Open("SELECT * FROM n ORDER BY v");
        auto& rows = edit->Result()->Rows;
        const std::vector<ResultRow> loaded(rows.begin(), rows.end());
        // The first row to be deleted is edited first, so Discard must also restore its loaded
        // value.
        edit->SetCellText(rows[indexes[0]], 0, "70"); // an edited row comes back as loaded too
        const auto added = edit->AddRow();
        // The added row must vanish on Discard; a leftover 8 would break the expected order.
        edit->SetCellText(added, 0, "8");
        // rows[i] is read at each call, after the earlier deletions have shifted the grid.
        for (const auto i : indexes) edit->DeleteRow(rows[i]);
        edit->Discard();
        std::string order;
        for (const auto& row : rows) order += row[0].ToString();
        // The added 8 and the edited 70 are gone, and rows 1 to 7 are in their loaded order.
        EXPECT_EQ(order, "1234567") << ::testing::PrintToString(indexes);
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), loaded.begin(), loaded.end()));
    }
}

TEST_F(ResultEditSessionTest, RowsThatCannotBeIdentifiedOrInsertedFailBeforeAnythingRuns) {
    // ORDER BY id puts the NULL id first: rows[0] is (03, NULL) and rows[1] is (0102, 1).
    Exec("CREATE TABLE b (data BLOB, id INTEGER); INSERT INTO b VALUES (x'0102', 1), (x'03', NULL)");
    {
        auto edit = Open("SELECT * FROM b ORDER BY id");
        auto& rows = edit->Result()->Rows;
        // Bytes never identify a row: the blob column is left out of WHERE.
        edit->SetCellText(rows[1], 0, "0xABcd");
        EXPECT_TRUE(Same(rows[1][0], DbValue(Bytes{0xAB, 0xCD})));
        const auto commands = edit->BuildCommands(*session_->Provider());
        // The blob column is left out of the WHERE, so id alone identifies the row.
        EXPECT_EQ(commands.at(0).Sql, "UPDATE \"b\" SET \"data\" = @p0 WHERE \"id\" = @p1");
        EXPECT_EQ(edit->ApplyAsync(*session_, {}), 1);
        // Ordered by id, the row with the NULL id comes first with its blob 03; the other now
        // holds ABCD.
        EXPECT_EQ(Dump("SELECT hex(data) FROM b ORDER BY id"), (Rows{"03", "ABCD"}));
    }
    // A table whose only column is a blob gives a delete nothing to match on.
    Exec("CREATE TABLE only_bytes (data BLOB); INSERT INTO only_bytes VALUES (x'01')");
    auto edit = Open("SELECT * FROM only_bytes");
    edit->DeleteRow(edit->Result()->Rows[0]);
    // The inner catch checks the message, then rethrows so that EXPECT_THROW sees the Error type.
    EXPECT_THROW(
        {
            try {
                edit->ApplyAsync(*session_, {});
            } catch (const util::Error& e) {
                EXPECT_STREQ(e.what(), "The row has no columns that can identify it.");
                throw;
            }
        },
        util::Error);
    edit->Discard();
    // An added row with no value set.
    edit->AddRow();
    try {
        edit->BuildCommands(*session_->Provider());
        ADD_FAILURE() << "an empty new row must fail";
    } catch (const util::Error& e) {
        EXPECT_STREQ(e.what(), "A new row has no values.");
    }
    // Both failures came before any statement ran, so the table still has its one row.
    EXPECT_EQ(Dump("SELECT count(*) FROM only_bytes"), Rows{"1"});
}

// The statements are built for each provider without a database; the result is made by hand.
TEST(ResultEditSessionCommands, QuotingMarkersAndFoldingFollowTheEngine) {
    auto result = std::make_shared<QueryResult>();
    result->Columns = {"id", "name", "note"};
    result->ColumnClrTypes = {ValueKind::Int32, ValueKind::String, ValueKind::String};
    // The third cell is null, so its WHERE term is IS NULL without a parameter, which leaves three
    // parameters.
    result->Rows.push_back(DbRow{std::int32_t{1}, "a", nullptr});
    struct Case {
        std::shared_ptr<IDbProvider> provider;
        std::string statement;
        std::string expected;
    };
    // PostgreSQL folds unquoted Public.T to "public"."t" and keeps quoted "Users"; SQL Server
    // keeps the three-part bracketed name and drops top 5; MySQL keeps the case inside backticks.
    const Case cases[] = {
        {std::make_shared<PostgreSqlProvider>(), "select * from Public.T",
         "UPDATE \"public\".\"t\" SET \"name\" = @p0 WHERE \"id\" = @p1 AND \"name\" = @p2 AND \"note\" IS NULL"},
        {std::make_shared<PostgreSqlProvider>(), "select * from \"Users\"",
         "UPDATE \"Users\" SET \"name\" = @p0 WHERE \"id\" = @p1 AND \"name\" = @p2 AND \"note\" IS NULL"},
        {std::make_shared<SqlServerProvider>(), "select top 5 * from [archive].[dbo].[My Table]",
         "UPDATE [archive].[dbo].[My Table] SET [name] = @p0 WHERE [id] = @p1 AND [name] = @p2 AND [note] IS NULL"},
        {std::make_shared<MySqlProvider>(), "select * from `sh`.`T`",
         "UPDATE `sh`.`T` SET `name` = @p0 WHERE `id` = @p1 AND `name` = @p2 AND `note` IS NULL"},
    };
    for (const auto& c : cases) {
        EditTarget target;
        ASSERT_TRUE(EditTargetParser::TryParse(c.statement, target)) << c.statement;
        // Every case edits the same shared result object.
        ResultEditSession edit(result, target);
        edit.SetCell(result->Rows[0], 1, DbValue("b"));
        const auto commands = edit.BuildCommands(*c.provider);
        ASSERT_EQ(commands.size(), 1u) << c.statement;
        EXPECT_EQ(commands[0].Sql, c.expected);
        ASSERT_EQ(commands[0].Parameters.size(), 3u);
        EXPECT_TRUE(Same(commands[0].Parameters[0], DbValue("b")));
        EXPECT_TRUE(Same(commands[0].Parameters[1], DbValue(std::int32_t{1})));
        EXPECT_TRUE(Same(commands[0].Parameters[2], DbValue("a")));
        // Puts name back to "a", so the next case starts from the loaded row.
        edit.Discard();
    }
    // A null result is rejected when the session is built.
    EXPECT_THROW(ResultEditSession(nullptr, EditTarget{}), util::ArgumentNullError);
}

// Values the engine cannot compare with "=" as read still find their row.
TEST(ResultEditSessionCommands, RowsAreFoundByTermsTheEngineComparesExactly) {
    struct Case {
        std::shared_ptr<IDbProvider> provider;
        std::string type_name;
        DbValue value;
        std::string term;
        bool binds;
    };
    // A column's type name picks its WHERE term. PostgreSQL compares json, xml, point and an empty
    // type name as ::text, but jsonb and character directly. MySQL FLOAT goes through the cast
    // chain; TINYINT and BIT booleans become constant tests without a parameter. SQL Server casts
    // ntext and xml to NVARCHAR(MAX).
    const Case cases[] = {
        {std::make_shared<PostgreSqlProvider>(), "json", DbValue("{}"), "\"v\"::text = @p1", true},
        {std::make_shared<PostgreSqlProvider>(), "xml", DbValue("<a/>"), "\"v\"::text = @p1", true},
        {std::make_shared<PostgreSqlProvider>(), "point", DbValue("(1,2)"), "\"v\"::text = @p1", true},
        {std::make_shared<PostgreSqlProvider>(), "", DbValue("happy"), "\"v\"::text = @p1", true},
        {std::make_shared<PostgreSqlProvider>(), "jsonb", DbValue("{}"), "\"v\" = @p1", true},
        {std::make_shared<PostgreSqlProvider>(), "character", DbValue("x    "), "\"v\" = @p1", true},
        {std::make_shared<MySqlProvider>(), "FLOAT", DbValue(0.1f),
         "CAST(CAST(CAST(`v` AS CHAR) AS FLOAT) AS DOUBLE) = CAST(CAST(@p1 AS FLOAT) AS DOUBLE)", true},
        {std::make_shared<MySqlProvider>(), "TINYINT", DbValue(true), "`v` <> 0", false},
        {std::make_shared<MySqlProvider>(), "BIT", DbValue(false), "`v` = 0", false},
        {std::make_shared<MySqlProvider>(), "DOUBLE", DbValue(0.1), "`v` = @p1", true},
        {std::make_shared<MySqlProvider>(), "JSON", DbValue("{}"), "`v` = @p1", true},
        {std::make_shared<SqlServerProvider>(), "bit", DbValue(true), "[v] = @p1", true},
        {std::make_shared<SqlServerProvider>(), "ntext", DbValue("long"), "CAST([v] AS NVARCHAR(MAX)) = @p1", true},
        {std::make_shared<SqlServerProvider>(), "xml", DbValue("<a/>"), "CAST([v] AS NVARCHAR(MAX)) = @p1", true},
        {std::make_shared<SqlServerProvider>(), "nvarchar", DbValue("n"), "[v] = @p1", true},
    };
    for (const auto& c : cases) {
        auto result = std::make_shared<QueryResult>();
        result->Columns = {"id", "v"};
        result->ColumnTypes = {"integer", c.type_name};
        result->ColumnClrTypes = {ValueKind::Int32, c.value.Kind()};
        result->Rows.push_back(DbRow{std::int32_t{1}, c.value});
        EditTarget target;
        ASSERT_TRUE(EditTargetParser::TryParse("select * from t", target));
        ResultEditSession edit(result, target);
        edit.DeleteRow(result->Rows[0]);
        const auto commands = edit.BuildCommands(*c.provider);
        ASSERT_EQ(commands.size(), 1u);
        // The expected text is built with the provider's own quoting, so one pattern fits every
        // engine.
        const auto q = c.provider->QuoteIdentifier("id");
        EXPECT_EQ(commands[0].Sql, "DELETE FROM " + c.provider->QuoteIdentifier("t") + " WHERE " + q + " = @p0 AND " +
                                       c.term);
        // A term without a parameter leaves only id's @p0.
        ASSERT_EQ(commands[0].Parameters.size(), c.binds ? 2u : 1u) << c.term;
        if (c.binds) EXPECT_TRUE(Same(commands[0].Parameters[1], c.value)) << c.term;
    }
}

TEST(ResultEditSessionParse, TextBecomesTheColumnsKind) {
    struct Case {
        std::optional<std::string> text;
        ValueKind kind;
        DbValue expected;
    };
    // An empty string stays "" for a String column but is NULL for a number; blank text gives
    // empty bytes. A fraction of .5 is 5'000'000 ticks. A zone shifts the time to UTC:
    // 03:04:05+02:00 becomes 01:04:05, and 23:30-01:30 becomes 01:00 on the next day.
    // DateTimeOffset keeps the local time with the offset in minutes, 120. The TimeSpan form is
    // days.hours:minutes:seconds.
    const Case good[] = {
        {std::nullopt, ValueKind::Int64, DbValue()},
        {"", ValueKind::String, DbValue("")},
        {"  keep  ", ValueKind::String, DbValue("  keep  ")},
        {"", ValueKind::Int64, DbValue()},
        {"1", ValueKind::Boolean, DbValue(true)},
        {" TRUE ", ValueKind::Boolean, DbValue(true)},
        {"0", ValueKind::Boolean, DbValue(false)},
        {" -42 ", ValueKind::Int32, DbValue(std::int32_t{-42})},
        {"+7", ValueKind::Int64, DbValue(std::int64_t{7})},
        {"-9223372036854775808", ValueKind::Int64, DbValue(std::numeric_limits<std::int64_t>::min())},
        {"2.5", ValueKind::Double, DbValue(2.5)},
        {"0xABcd", ValueKind::Bytes, DbValue(Bytes{0xAB, 0xCD})},
        {"0x", ValueKind::Bytes, DbValue(Bytes{})},
        {"  ", ValueKind::Bytes, DbValue(Bytes{})},
        {"2024-02-29 13:05:09.5", ValueKind::DateTime,
         DbValue(util::DateTime::FromCivil({2024, 2, 29, 13, 5, 9, 5'000'000}))},
        {"2024-02-29", ValueKind::DateTime, DbValue(util::DateTime::FromCivil({2024, 2, 29}))},
        // ISO 8601 with a zone: the instant, in UTC.
        {"2024-01-02T03:04:05Z", ValueKind::DateTime,
         DbValue(util::DateTime::FromCivil({2024, 1, 2, 3, 4, 5}, util::DateTimeKind::Utc))},
        {"2024-01-02T03:04:05.5+02:00", ValueKind::DateTime,
         DbValue(util::DateTime::FromCivil({2024, 1, 2, 1, 4, 5, 5'000'000}, util::DateTimeKind::Utc))},
        {"2024-01-02 03:04:05Z", ValueKind::DateTime,
         DbValue(util::DateTime::FromCivil({2024, 1, 2, 3, 4, 5}, util::DateTimeKind::Utc))},
        {"2024-01-01T23:30:00-01:30", ValueKind::DateTime,
         DbValue(util::DateTime::FromCivil({2024, 1, 2, 1, 0, 0}, util::DateTimeKind::Utc))},
        {"2024-01-02T03:04:05.5+02:00", ValueKind::DateTimeOffset,
         DbValue(util::DateTimeOffset{util::DateTime::FromCivil({2024, 1, 2, 3, 4, 5, 5'000'000}).Ticks, 120})},
        {"1.02:03:04.5", ValueKind::TimeSpan,
         DbValue(util::TimeSpan{util::kTicksPerDay + 2 * util::kTicksPerHour + 3 * util::kTicksPerMinute +
                                4 * util::kTicksPerSecond + 5'000'000})},
    };
    for (const auto& c : good) {
        // The third argument is the cell's current value; an empty one here.
        const auto v = ResultEditSession::ParseValue(c.text, c.kind, DbValue());
        EXPECT_TRUE(Same(v, c.expected)) << c.text.value_or("<null>") << " -> " << v.ToString();
        // The Kind is compared as well, so a time read as UTC must come out marked Utc.
        if (const auto* expected = c.expected.TryGet<util::DateTime>(); expected && v.TryGet<util::DateTime>())
            EXPECT_EQ(v.Get<util::DateTime>().Kind, expected->Kind) << *c.text;
    }

    // Blank text fails for Int64 although "" gives NULL; "0x1" has an odd number of hex digits;
    // "+15:00" is an offset out of range; text after the zone is rejected.
    const std::pair<std::string, ValueKind> format_errors[] = {
        {"no", ValueKind::Boolean},      {"  ", ValueKind::Int64},          {"1.5", ValueKind::Int32},
        {"abc", ValueKind::Bytes},       {"0x1", ValueKind::Bytes},         {"not-a-guid", ValueKind::Guid},
        {"2024-02-30", ValueKind::DateTime}, {"12:61", ValueKind::TimeSpan},
        {"2024-01-02T03:04:05+15:00", ValueKind::DateTime}, {"2024-01-02T03:04:05+", ValueKind::DateTime},
        {"2024-01-02T03:04:05Z junk", ValueKind::DateTime},
    };
    for (const auto& [text, kind] : format_errors)
        EXPECT_THROW(ResultEditSession::ParseValue(text, kind, DbValue()), util::FormatError) << text;
    // Twenty digits are out of Int64 range, and an out-of-range value is an OverflowError, not a
    // FormatError.
    EXPECT_THROW(ResultEditSession::ParseValue("99999999999999999999", ValueKind::Int64, DbValue()),
                 util::OverflowError);
    EXPECT_THROW(ResultEditSession::ParseValue("300", ValueKind::Byte, DbValue()), util::OverflowError);

    // An unknown column kind takes the kind of the current value.
    EXPECT_TRUE(Same(ResultEditSession::ParseValue("5", ValueKind::Object, DbValue(std::int64_t{1})),
                     DbValue(std::int64_t{5})));
    EXPECT_TRUE(Same(ResultEditSession::ParseValue("5", std::nullopt, DbValue()), DbValue("5")));
}

TEST_F(ResultEditSessionTest, AFailedParseLeavesTheCellAndThePendingStateAlone) {
    Exec("CREATE TABLE t (id INTEGER, name TEXT); INSERT INTO t VALUES (1, 'a')");
    auto edit = Open("SELECT * FROM t");
    const auto row = edit->Result()->Rows[0];
    // "one" fails as a number for the INTEGER id, and the cell keeps its Int64 1.
    EXPECT_THROW(edit->SetCellText(row, 0, "one"), util::FormatError);
    EXPECT_TRUE(Same(row[0], DbValue(std::int64_t{1})));
    EXPECT_EQ(edit->PendingCount(), 0);
    EXPECT_TRUE(edit->BuildCommands(*session_->Provider()).empty());
    // Index 2 is past the two columns of this result.
    EXPECT_THROW(edit->SetCell(row, 2, DbValue("x")), util::ArgumentError);
}

// Values the grid shows cut short are never edited, so no save can write the
// shortened text back; the rest of the row stays editable and saves around
// them without touching them.
// A saved row shows what SQLite stored: generated columns, what an AFTER
// trigger wrote, on tables with and without rowid and in the temp schema;
// a view's row keeps what was typed.
TEST_F(ResultEditSessionTest, SavedRowsShowWhatTheTableStored) {
    struct Case {
        std::vector<std::string> create; // one statement each ({t}: the table)
        std::string table;
        std::string updated, added; // the rows (1, b) and (2, n) after the save
    };
    // shout is a generated column, always upper(name).
    const std::string columns = "(id INTEGER PRIMARY KEY, name TEXT, shout TEXT AS (upper(name)), stamp TEXT)";
    // After an update of name, the trigger writes stamp from the new name.
    const std::string trigger = " AFTER UPDATE OF name ON {t} BEGIN UPDATE {t} SET stamp = 'upd:' || new.name "
                                "WHERE id = new.id; END";
    // Rows read back after a save. plain has the trigger; norowid has none, so stamp stays NULL;
    // shadowed has a main table of the same name, and the unqualified name refers to the temp
    // table, where the read-back must go. The view writes through INSTEAD OF triggers into base,
    // and its rows keep what was typed: shout stays the loaded A, and the added row's is NULL.
    const Case cases[] = {
        {{"CREATE TABLE {t} " + columns, "CREATE TRIGGER {t}_u" + trigger}, "plain", "1|b|B|upd:b", "2|n|N|<null>"},
        {{"CREATE TABLE {t} " + columns + " WITHOUT ROWID"}, "norowid", "1|b|B|<null>", "2|n|N|<null>"},
        {{"CREATE TABLE main.{t} (x)", "CREATE TEMP TABLE {t} " + columns, "CREATE TEMP TRIGGER {t}_u" + trigger},
         "shadowed",
         "1|b|B|upd:b",
         "2|n|N|<null>"},
        {{"CREATE TABLE base " + columns, "CREATE VIEW {t} AS SELECT * FROM base",
          "CREATE TRIGGER v_u INSTEAD OF UPDATE ON {t} BEGIN UPDATE base SET name = new.name WHERE id = old.id; END",
          "CREATE TRIGGER v_i INSTEAD OF INSERT ON {t} BEGIN INSERT INTO base (id, name) VALUES (new.id, "
          "new.name); END"},
         "v",
         "1|b|A|<null>",
         "2|n|<null>|<null>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // {t} becomes the case's table in every statement, and each statement runs whole because
        // trigger bodies hold ";".
        for (std::string sql : c.create) {
            for (auto at = sql.find("{t}"); at != std::string::npos; at = sql.find("{t}"))
                sql.replace(at, 3, c.table);
            ExecOne(sql);
        }
        // A view stores nothing itself, so the starting row goes into base.
        const std::string base = c.table == "v" ? "base" : c.table;
        Exec("INSERT INTO " + base + " (id, name) VALUES (1, 'a')");
        auto edit = Open("SELECT * FROM " + c.table + " ORDER BY id");
        auto& rows = edit->Result()->Rows;
        const auto first = rows[0];
        edit->SetCellText(first, 1, "b");
        const auto added = edit->AddRow();
        edit->SetCellText(added, 0, "2");
        edit->SetCellText(added, 1, "n");
        // Two statements: the update of row 1 and the insert of row 2.
        EXPECT_EQ(edit->ApplyAsync(*session_, {}), 2);
        const auto line = [](const ResultRow& row) {
            std::string out;
            for (std::size_t i = 0; i < row.size(); ++i)
                out += (i ? "|" : "") + (row[i].IsNull() ? std::string("<null>") : row[i].ToString());
            return out;
        };
        // The grid row now holds what the table stored, e.g. B from the generated column and upd:b
        // from the trigger.
        EXPECT_EQ(line(first), c.updated);
        EXPECT_EQ(line(added), c.added);
        // The view is left out: its grid rows hold the typed values, which differ from what base
        // stores.
        if (c.table != "v") EXPECT_EQ(Dump("SELECT * FROM " + c.table + " ORDER BY id"), (Rows{c.updated, c.added}));
    }
}

TEST_F(ResultEditSessionTest, CellsCutForDisplayAreReadOnlyAndSurviveASaveOfTheirRow) {
    Exec("CREATE TABLE t (id INTEGER, big BLOB, small BLOB, long TEXT, short TEXT);"
         "INSERT INTO t VALUES (1, randomblob(5000), x'0102', replace(hex(zeroblob(20000)), '0', 'ab'), 's')");
    auto edit = Open("SELECT * FROM t");
    const auto row = edit->Result()->Rows.at(0);
    EXPECT_FALSE(edit->IsReadOnly(row, 0));
    EXPECT_TRUE(edit->IsReadOnly(row, 1));
    EXPECT_FALSE(edit->IsReadOnly(row, 2));
    EXPECT_TRUE(edit->IsReadOnly(row, 3));
    EXPECT_FALSE(edit->IsReadOnly(row, 4));
    // A copy of the full blob, checked after the save to show it was not written back.
    const DbValue blob = row[1];
    for (const int column : {1, 3}) {
        try {
            edit->SetCellText(row, column, "0x00");
            ADD_FAILURE() << "column " << column << " took an edit";
        } catch (const util::InvalidOperationError& e) {
            EXPECT_STREQ(e.what(), "This value is too long to be shown whole, so it cannot be edited here; "
                                   "saving it would cut it short.");
        }
        // Setting NULL is refused too, since it would also replace the whole value.
        EXPECT_THROW(edit->SetCell(row, column, DbValue()), util::InvalidOperationError);  // Set NULL
    }
    EXPECT_EQ(edit->PendingCount(), 0);

    edit->SetCellText(row, 4, "changed");
    edit->SetCellText(row, 2, "0xFF");
    // One update for the row; the cut columns are neither set nor used to find it, so big keeps
    // its 5000 bytes and long its 80000 characters.
    EXPECT_EQ(edit->ApplyAsync(*session_, {}), 1);
    EXPECT_EQ(Dump("SELECT id, length(big), hex(small), length(long), short FROM t"),
              (Rows{"1|5000|FF|80000|changed"}));
    const auto results = QueryExecutor::ExecuteAsync(*session_, "SELECT big FROM t", 0, 0, {}, nullptr);
    EXPECT_TRUE(Same(results.at(0).Rows.at(0)[0], blob));

    // The limits: 4096 bytes; 32767 UTF-16 units of text, whatever their
    // UTF-8 length.
    const std::pair<DbValue, bool> limits[] = {
        {DbValue(Bytes(4096, 1)), false},
        {DbValue(Bytes(4097, 1)), true},
        {DbValue(std::string(32767, 'a')), false},
        {DbValue(std::string(32768, 'a')), true},
        {DbValue([] { std::string s; for (int i = 0; i < 32767; ++i) s += "\u00e9"; return s; }()), false},
        {DbValue([] { std::string s; for (int i = 0; i < 16384; ++i) s += "\U0001F600"; return s; }()), true},
        {DbValue(std::int64_t{1}), false},
        {DbValue(), false},
    };
    // é is one UTF-16 unit, so 32767 of them are not cut; 😀 takes two units, so 16384 of them make
    // 32768, one over the limit.
    for (const auto& [value, cut] : limits)
        EXPECT_EQ(dorvane::core::exporting::ResultExporter::IsCutForDisplay(value), cut)
            << ToText(value.Kind()) << " of " << value.ToString().size();
}

// Typed text is read the program's own way first, then the user's way.
TEST(ResultEditSessionParse, NumbersAndDatesFollowTheUsersCultureAfterTheInvariantForm) {
    util::Culture german;
    try {
        german = util::Culture::FromLocale("de_DE.UTF-8");
    } catch (const util::ArgumentError&) {
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine (locale-gen de_DE.UTF-8)";
    }
    // The locale gives a decimal comma, day-month-year order with "." between the parts, and month
    // names counted from zero: index 2 is März.
    EXPECT_EQ(german.DecimalSeparator, ",");
    EXPECT_EQ(german.Order, util::DateOrder::DayMonthYear);
    EXPECT_EQ(german.DateSeparator, ".");
    EXPECT_EQ(german.MonthNames[2], "M\u00e4rz");
    // An unknown locale is an ArgumentError here, unlike FromEnvironment at the end of this file.
    EXPECT_THROW(util::Culture::FromLocale("xx_NOWHERE.UTF-8"), util::ArgumentError);

    // A local DateTime from civil fields; f is in ticks.
    const auto at = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0, std::int64_t f = 0) {
        return DbValue(util::DateTime::FromCivil({y, mo, d, h, mi, s, f}));
    };
    struct Case {
        const char* text;
        ValueKind kind;
        DbValue german;     // read with the German culture
        DbValue invariant;  // read with the invariant one; null: a format error
    };
    // Each text is read once in German and once invariant. "1.2.26 07:08:09,25" is 1 February 2026
    // with a ,25 fraction, 2'500'000 ticks. "12/01/2024" is read the invariant way, 1 December
    // rather than 12 January. "2024.02.29" reads only in German. +01:00 is an offset of 60
    // minutes.
    const Case cases[] = {
        {"1,5", ValueKind::Double, DbValue(1.5), DbValue()},
        {"1.5", ValueKind::Double, DbValue(1.5), DbValue(1.5)},
        {" -2,50 ", ValueKind::Decimal, DbValue(*Decimal::Parse("-2.50")), DbValue()},
        {"0,1", ValueKind::Single, DbValue(0.1f), DbValue()},
        {"1,5E3", ValueKind::Double, DbValue(1500.0), DbValue()},
        {"16.12.2026", ValueKind::DateTime, at(2026, 12, 16), DbValue()},
        {"16.12.2026 14:30", ValueKind::DateTime, at(2026, 12, 16, 14, 30), DbValue()},
        {"1.2.26 07:08:09,25", ValueKind::DateTime, at(2026, 2, 1, 7, 8, 9, 2'500'000), DbValue()},
        {"3. M\u00e4rz 2024", ValueKind::DateTime, at(2024, 3, 3), DbValue()},
        {"2 January 2024", ValueKind::DateTime, at(2024, 1, 2), at(2024, 1, 2)},
        // The invariant form wins where both could read the text.
        {"12/01/2024", ValueKind::DateTime, at(2024, 12, 1), at(2024, 12, 1)},
        {"Jan 2, 2024 1:05 PM", ValueKind::DateTime, at(2024, 1, 2, 13, 5), at(2024, 1, 2, 13, 5)},
        {"12/31/2024 12:00:30 AM", ValueKind::DateTime, at(2024, 12, 31, 0, 0, 30), at(2024, 12, 31, 0, 0, 30)},
        {"2024/2/29 13:05", ValueKind::DateTime, at(2024, 2, 29, 13, 5), at(2024, 2, 29, 13, 5)},
        {"2024.02.29", ValueKind::DateTime, at(2024, 2, 29), DbValue()},
        {"2024-02-29T13:05:09.5", ValueKind::DateTime, at(2024, 2, 29, 13, 5, 9, 5'000'000),
         at(2024, 2, 29, 13, 5, 9, 5'000'000)},
        {"16.12.2026 14:30 +01:00", ValueKind::DateTimeOffset,
         DbValue(util::DateTimeOffset{util::DateTime::FromCivil({2026, 12, 16, 14, 30}).Ticks, 60}), DbValue()},
    };
    // A null invariant column means the invariant reading alone must fail.
    for (const auto& c : cases) {
        const auto v = ResultEditSession::ParseValue(c.text, c.kind, DbValue(), german);
        EXPECT_TRUE(Same(v, c.german)) << c.text << " -> " << v.ToString();
        if (c.invariant.IsNull()) {
            EXPECT_THROW(ResultEditSession::ParseValue(c.text, c.kind, DbValue()), util::FormatError) << c.text;
        } else {
            EXPECT_TRUE(Same(ResultEditSession::ParseValue(c.text, c.kind, DbValue()), c.invariant)) << c.text;
        }
    }
    // Neither form: group separators, a fraction in a whole number, a day
    // past the month's end, a German date written the English way round.
    const std::pair<const char*, ValueKind> neither[] = {
        {"1.234,5", ValueKind::Double}, {"1,5", ValueKind::Int32},         {"31.02.2024", ValueKind::DateTime},
        {"31/12/2024", ValueKind::DateTime}, {"16.12.2026 25:00", ValueKind::DateTime},
    };
    // 31.02 is past February's end; 31/12 would need a month 31 when read the invariant way, and
    // German dates use ".".
    for (const auto& [text, kind] : neither)
        EXPECT_THROW(ResultEditSession::ParseValue(text, kind, DbValue(), german), util::FormatError) << text;
}

TEST_F(ResultEditSessionTest, TheSessionReadsTypedTextInItsCulture) {
    util::Culture german;
    try {
        german = util::Culture::FromLocale("de_DE.UTF-8");
    } catch (const util::ArgumentError&) {
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine (locale-gen de_DE.UTF-8)";
    }
    Exec("CREATE TABLE t (id INTEGER, price REAL); INSERT INTO t VALUES (1, 1.0)");
    auto edit = Open("SELECT * FROM t", german);
    edit->SetCellText(edit->Result()->Rows.at(0), 1, "2,75");
    // "2,75" is read through the session's German culture and stored as 2.75.
    EXPECT_EQ(edit->ApplyAsync(*session_, {}), 1);
    EXPECT_EQ(Dump("SELECT * FROM t"), (Rows{"1|2.75"}));
}

// The desktop takes the user's culture from the same variables as its
// toolkit; no locale settings mean the invariant culture.
TEST(CultureTest, TheEnvironmentSelectsTheCulture) {
    // Puts LC_ALL back when the test ends, including a skip or a failed check.
    struct Restore {
        std::optional<std::string> saved;
        Restore() {
            if (const char* v = std::getenv("LC_ALL")) saved = v;
        }
        ~Restore() {
            if (saved) ::setenv("LC_ALL", saved->c_str(), 1);
            else ::unsetenv("LC_ALL");
        }
    } restore;
    ::setenv("LC_ALL", "C", 1);
    // LC_ALL=C selects the invariant culture.
    EXPECT_EQ(util::Culture::FromEnvironment(), util::Culture::Invariant());
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    const auto german = util::Culture::FromEnvironment();
    // A locale the machine lacks gives the invariant culture, so the test is skipped rather than
    // failed.
    if (german == util::Culture::Invariant()) GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine";
    EXPECT_EQ(german.Name, "de_DE.UTF-8");
    EXPECT_EQ(german.DecimalSeparator, ",");
    ::setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    // Unlike FromLocale, an unknown locale here gives the invariant culture instead of an error.
    EXPECT_EQ(util::Culture::FromEnvironment(), util::Culture::Invariant());
}

} // namespace
