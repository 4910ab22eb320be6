// Saving grid edits on the private PostgreSQL and MariaDB servers: edits,
// added and deleted rows in one transaction, seen from a second
// connection; a row changed there in the meantime rolls the whole save back.

#include "core/editing/edit_target_parser.hpp"
#include "core/editing/result_edit_session.hpp"
#include "core/query/query_executor.hpp"
#include "core/util/culture.hpp"
#include "tests/core/data/live_servers.hpp"

#include <gtest/gtest.h>

using namespace dorvane::tests::live;
using namespace dorvane::core::editing;
using dorvane::core::data::DbSession;
using dorvane::core::data::DbValue;
using dorvane::core::query::QueryExecutor;
using dorvane::core::query::QueryResult;

namespace {

// Each call to open makes a new connection, so a test can hold one session that saves and another
// that only reads.
struct Engine {
    const char* name;
    std::function<std::unique_ptr<DbSession>()> open;
};

const Engine kEngines[] = {
    {"PostgreSQL", [] { return DbSession::OpenAsync(PostgresProfile(), PostgresSecrets(), {}); }},
    {"MariaDB", [] { return DbSession::OpenAsync(MariaDbProfile(), MariaDbSecrets(), {}); }},
};

// ExecuteAsync splits a script into its statements and returns one result per statement; each is
// checked. ASSERT_FALSE inside a void helper only leaves the helper, not the test.
void Exec(const DbSession& session, const std::string& sql) {
    for (const auto& r : QueryExecutor::ExecuteAsync(session, sql, 0, 30, {})) {
        ASSERT_FALSE(r.Error) << r.Sql << ": " << *r.Error;
    }
}

// Every row of the query, cells "|"-joined in their grid text, NULL as "-".
std::vector<std::string> Dump(const DbSession& session, const std::string& sql) {
    const auto results = QueryExecutor::ExecuteAsync(session, sql, 0, 30, {});
    std::vector<std::string> out;
    // Only the last statement's rows are dumped. An empty or failed run is reported and gives an
    // empty vector, so the caller's comparison fails as well.
    if (results.empty() || results.back().Error) {
        ADD_FAILURE() << sql << ": " << (results.empty() ? "" : *results.back().Error);
        return out;
    }
    for (const auto& row : results.back().Rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Values appear as DbValue::ToString gives them; dates, for example, read as
            // "02/29/2024 00:00:00".
            line += (i ? "|" : "") + (row[i].IsNull() ? std::string("-") : row[i].ToString());
        }
        out.push_back(line);
    }
    return out;
}

// The result as the query document gets it, with editing attached.
std::unique_ptr<ResultEditSession> Load(const DbSession& session, const std::string& sql,
                                        const dorvane::core::util::Culture& culture =
                                            dorvane::core::util::Culture::Invariant()) {
    // Exactly one result is expected. The table to save into comes from parsing the same SQL text,
    // and the culture decides how SetCellText reads typed numbers and dates.
    auto results = QueryExecutor::ExecuteAsync(session, sql, 0, 30, {});
    EXPECT_EQ(results.size(), 1u);
    EditTarget target;
    EXPECT_TRUE(EditTargetParser::TryParse(sql, target)) << sql;
    return std::make_unique<ResultEditSession>(std::make_shared<QueryResult>(std::move(results.at(0))), target,
                                               culture);
}

using Rows = std::vector<std::string>;

// Each test has its own table: the tests of this file run side by side.
std::string Create(const std::string& table) {
    // Every engine runs the same script: ann has a NULL note, bob a NULL amount and date, and cy
    // has every column set, so saves meet both IS NULL and "=" matches.
    return "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
           " (id INT PRIMARY KEY, name VARCHAR(40), note CHAR(5), amount DECIMAL(10,2), born DATE); "
           "INSERT INTO " + table +
           " VALUES (1, 'ann', NULL, 1.50, '1990-01-02'), (2, 'bob', 'x', NULL, NULL), "
           "(3, 'cy', 'y', 3.00, '2000-12-31')";
}

} // namespace

TEST(ResultEditSessionLiveTest, EditsAddsAndDeletesCommitTogether) {
    for (const auto& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        // ours loads and saves; theirs reads through a second connection, so it sees only what was
        // committed.
        const auto ours = engine.open();
        const auto theirs = engine.open();
        Exec(*ours, Create("dv_people_save"));
        auto edit = Load(*ours, "select * from dv_people_save order by id");
        auto& rows = edit->Result()->Rows;
        ASSERT_EQ(rows.size(), 3u);
        // Copies of the row handles; edits made through them reach the grid rows, as the later
        // edit of cy shows.
        const auto ann = rows[0], bob = rows[1], cy = rows[2];

        // Quote, semicolon, backslash and double quotes must come back byte for byte, which holds
        // only if the value is sent as a parameter.
        edit->SetCellText(ann, 1, "O'Brien; \\ \"ann\"");
        edit->SetCellText(ann, 3, "12.5");
        edit->SetCellText(ann, 4, "2024-02-29");
        edit->SetCellText(cy, 2, std::nullopt);
        edit->DeleteRow(bob);
        const auto added = edit->AddRow();
        edit->SetCellText(added, 0, "10");
        edit->SetCellText(added, 1, "new");
        // Read in the invariant culture as month/day/year, so the stored date is 2 January 2003.
        edit->SetCellText(added, 4, "1/2/2003");
        // Four rows are pending: ann (three cells count once), cy, the deleted bob and the added
        // row.
        EXPECT_EQ(edit->PendingCount(), 4);

        // The return value is the number of statements run, one per pending row.
        EXPECT_EQ(edit->ApplyAsync(*ours, {}), 4);
        EXPECT_EQ(edit->PendingCount(), 0);
        // The saved 12.5 reads back as 12.50 through DECIMAL(10,2); the added row's unset note and
        // amount are NULL.
        EXPECT_EQ(Dump(*theirs, "SELECT * FROM dv_people_save ORDER BY id"),
                  (Rows{"1|O'Brien; \\ \"ann\"|-|12.50|02/29/2024 00:00:00", "3|cy|-|3.00|12/31/2000 00:00:00",
                        "10|new|-|-|01/02/2003 00:00:00"}));

        // Saved rows are loaded rows now: a second edit of one finds it.
        edit->SetCellText(cy, 1, "cy2");
        // After a save, cy is matched by the values just saved, so the edit finds exactly one row.
        EXPECT_EQ(edit->ApplyAsync(*ours, {}), 1);
        EXPECT_EQ(Dump(*theirs, "SELECT name FROM dv_people_save WHERE id = 3"), (Rows{"cy2"}));
        Exec(*ours, "DROP TABLE dv_people_save");
    }
}

TEST(ResultEditSessionLiveTest, ARowChangedElsewhereRollsTheWholeSaveBack) {
    for (const auto& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        const auto ours = engine.open();
        const auto theirs = engine.open();
        Exec(*ours, Create("dv_people_conflict"));
        auto edit = Load(*ours, "SELECT * FROM dv_people_conflict ORDER BY id");
        auto& rows = edit->Result()->Rows;
        const auto ann = rows[0], cy = rows[2];
        // The delete of bob runs first and succeeds; the failure later must still undo it.
        edit->DeleteRow(rows[1]);       // runs first and matches
        edit->SetCellText(ann, 1, "A"); // matches
        edit->SetCellText(cy, 1, "C");  // changed behind our back
        const auto added = edit->AddRow();
        edit->SetCellText(added, 0, "11");
        // Changed on the other connection after loading, so cy's update, whose WHERE still carries
        // amount 3.00, matches no row.
        Exec(*theirs, "UPDATE dv_people_conflict SET amount = 4.00 WHERE id = 3");
        const int pending = edit->PendingCount();

        // The expected statement lists every column of cy in its WHERE, the primary key included;
        // only the identifier quoting differs between the engines.
        const std::string update = engine.name == std::string("PostgreSQL")
                                       ? "UPDATE \"dv_people_conflict\" SET \"name\" = @p0 WHERE \"id\" = @p1 AND \"name\" = "
                                         "@p2 AND \"note\" = @p3 AND \"amount\" = @p4 AND \"born\" = @p5"
                                       : "UPDATE `dv_people_conflict` SET `name` = @p0 WHERE `id` = @p1 AND `name` = @p2 AND "
                                         "`note` = @p3 AND `amount` = @p4 AND `born` = @p5";
        try {
            edit->ApplyAsync(*ours, {});
            ADD_FAILURE() << "the save went through";
        } catch (const dorvane::core::util::Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "0 rows matched instead of 1; the row was changed by someone else or cannot be identified "
                      "uniquely. Nothing was saved.\n" +
                          update);
        }
        // Nothing committed: bob is still there and ann keeps her name.
        EXPECT_EQ(Dump(*theirs, "SELECT id, name, amount FROM dv_people_conflict ORDER BY id"),
                  (Rows{"1|ann|1.50", "2|bob|-", "3|cy|4.00"}));
        // A failed save keeps every pending edit, so the user can save again.
        EXPECT_EQ(edit->PendingCount(), pending);

        // The user takes the other change in and saves again.
        Exec(*theirs, "UPDATE dv_people_conflict SET amount = 3.00 WHERE id = 3");
        EXPECT_EQ(edit->ApplyAsync(*ours, {}), 4);
        // The added row 11 has only its key set, so its name is NULL.
        EXPECT_EQ(Dump(*theirs, "SELECT id, name FROM dv_people_conflict ORDER BY id"), (Rows{"1|A", "3|C", "11|-"}));
        Exec(*ours, "DROP TABLE dv_people_conflict");
    }
}

// PostgreSQL folds unquoted names to lower case: with both employees and
// "Employees" present, each statement saves into the table it read.
TEST(ResultEditSessionLiveTest, PostgreSqlUnquotedNamesSaveWhereTheyWereRead) {
    // kEngines[0] is the PostgreSQL entry; this test only concerns PostgreSQL's folding.
    const auto ours = kEngines[0].open();
    const auto theirs = kEngines[0].open();
    Exec(*ours, "DROP TABLE IF EXISTS employees; DROP TABLE IF EXISTS \"Employees\"; "
                "CREATE TABLE employees (id int, name text); CREATE TABLE \"Employees\" (id int, name text); "
                "INSERT INTO employees VALUES (1, 'lower'); INSERT INTO \"Employees\" VALUES (1, 'Mixed')");
    // Unquoted names, Public.Employees included, fold to public.employees; quoted "Employees"
    // keeps its case, and an alias after it does not change the target. Each check reads the table
    // that case should have written.
    const std::pair<const char*, const char*> cases[] = {
        {"select * from employees", "SELECT name FROM employees"},
        {"SELECT * FROM Public.Employees WHERE id = 1", "SELECT name FROM employees"},
        {"SELECT * FROM \"Employees\"", "SELECT name FROM \"Employees\""},
        {"select * from public.\"Employees\" e", "SELECT name FROM \"Employees\""},
    };
    int n = 0;
    for (const auto& [statement, check] : cases) {
        SCOPED_TRACE(statement);
        auto edit = Load(*ours, statement);
        ASSERT_EQ(edit->Result()->Rows.size(), 1u);
        // A different value each time, so every check can only pass on the write of its own case.
        const std::string value = "saved " + std::to_string(++n);
        edit->SetCellText(edit->Result()->Rows[0], 1, value);
        EXPECT_EQ(edit->ApplyAsync(*ours, {}), 1);
        EXPECT_EQ(Dump(*theirs, check), (Rows{value}));
    }
    Exec(*ours, "DROP TABLE employees; DROP TABLE \"Employees\"");
}

// Numbers and dates typed the user's way reach the server as the values
// they mean.
TEST(ResultEditSessionLiveTest, TextTypedInTheUsersCultureSavesItsValue) {
    // The German culture comes from the system locale; the test is skipped where that locale is
    // not installed.
    dorvane::core::util::Culture german;
    try {
        german = dorvane::core::util::Culture::FromLocale("de_DE.UTF-8");
    } catch (const util::ArgumentError&) {
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine (locale-gen de_DE.UTF-8)";
    }
    for (const auto& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        const auto ours = engine.open();
        Exec(*ours, Create("dv_people_culture"));
        auto edit = Load(*ours, "SELECT * FROM dv_people_culture WHERE id = 1", german);
        const auto row = edit->Result()->Rows.at(0);
        // German decimal comma: 1234,56 is 1234.56; the next line is day.month.year.
        edit->SetCellText(row, 3, "1234,56");
        edit->SetCellText(row, 4, "29.02.2024");
        EXPECT_EQ(edit->ApplyAsync(*ours, {}), 1);
        // A new connection reads the row, so the check sees only committed data.
        EXPECT_EQ(Dump(*engine.open(), "SELECT amount, born FROM dv_people_culture WHERE id = 1"),
                  (Rows{"1234.56|02/29/2024 00:00:00"}));
        Exec(*ours, "DROP TABLE dv_people_culture");
    }
}
