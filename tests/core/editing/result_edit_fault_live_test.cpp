// Saving edits when the connection is ended in the middle of the save's
// transaction (PostgreSQL and MariaDB): the save reports the lost
// connection, keeps every pending edit, and nothing of the transaction
// reaches the table.
#include "core/data/db_session.hpp"
#include "core/editing/result_edit_session.hpp"
#include "core/query/query_executor.hpp"
#include "tests/core/data/live_servers.hpp"

#include <future>

using namespace dorvane::tests::live;
using dorvane::core::data::DbObjectInfo;
using dorvane::core::data::DbObjectType;
using dorvane::core::data::DbSession;
using dorvane::core::data::DbValue;
using dorvane::core::editing::EditTarget;
using dorvane::core::editing::ResultEditSession;
using dorvane::core::query::QueryExecutor;
using dorvane::core::query::QueryResult;

namespace {

// One database engine under test: how to open a fresh session on it, the script that builds the
// table, and the engine's own way to name, end and report a lost connection.
struct Engine {
    const char* name;
    std::function<std::unique_ptr<DbSession>()> open;
    // The table, with a trigger that sleeps two seconds before a row whose
    // v is 'slow' goes in, so that the connection can be ended meanwhile.
    std::vector<std::string> setup;
    // Run on the session that will be cut, before the save starts; its value is bound to @id in
    // the terminate statement.
    const char* backend_id;
    // Run from the observer session, since the cut session cannot end itself while its own save is
    // blocked.
    const char* terminate; // with @id
    // Text the failed save's error message must contain; each engine words the lost connection
    // differently.
    const char* lost;
};

const Engine kEngines[] = {
    {"PostgreSQL",
     [] { return DbSession::OpenAsync(PostgresProfile(), PostgresSecrets(), {}); },
     {"DROP TABLE IF EXISTS dv_edit_fault", "CREATE TABLE dv_edit_fault (id integer PRIMARY KEY, v text)",
      "CREATE OR REPLACE FUNCTION dv_edit_fault_slow() RETURNS trigger AS $$ BEGIN IF NEW.v = 'slow' THEN "
      "PERFORM pg_sleep(2); END IF; RETURN NEW; END $$ LANGUAGE plpgsql",
      "CREATE TRIGGER dv_edit_fault_slow BEFORE INSERT ON dv_edit_fault FOR EACH ROW EXECUTE FUNCTION "
      "dv_edit_fault_slow()"},
     "SELECT pg_backend_pid()",
     "SELECT pg_terminate_backend(@id)",
     "terminating connection"},
    {"MariaDB",
     [] { return DbSession::OpenAsync(MariaDbProfile(), MariaDbSecrets(), {}); },
     {"DROP TABLE IF EXISTS dv_edit_fault", "CREATE TABLE dv_edit_fault (id int PRIMARY KEY, v text)",
      "CREATE TRIGGER dv_edit_fault_slow BEFORE INSERT ON dv_edit_fault FOR EACH ROW BEGIN IF NEW.v = 'slow' "
      "THEN SET @dv_slept = SLEEP(2); END IF; END"},
     "SELECT CONNECTION_ID()",
     "KILL CONNECTION @id",
     "Lost connection"},
};

} // namespace

// Timeline: rows 1 and 3 insert at once, but the trigger holds row 2 for two seconds. At 800 ms
// row 1 is already inserted in the open transaction, so a count of 0 afterwards shows that this
// insert was rolled back too.
TEST(ResultEditFaultLiveTest, AConnectionEndedDuringTheSaveKeepsTheEditsAndCommitsNothing) {
    for (const Engine& e : kEngines) {
        SCOPED_TRACE(e.name);
        // A separate connection runs setup, the terminate and every check, so it outlives the one
        // that is killed and sees only committed rows.
        auto observer = e.open();
        for (const std::string& sql : e.setup) {
            Exec(*observer->Connection(), sql);
        }
        auto session = e.open();
        // Read on the connection that will run the save, because that is the one the observer must
        // end.
        const DbValue id = Scalar(*session->Connection(), e.backend_id);
        // The table is empty, so the result has no rows and every edit below is an added row;
        // ResultEditSession takes the result as a shared_ptr.
        auto result = std::make_shared<QueryResult>(QueryExecutor::ExecuteOneAsync(
            *session->Connection(), "SELECT id, v FROM dv_edit_fault", 0, 0, {}));
        ASSERT_FALSE(result->Error) << *result->Error;
        const DbObjectInfo table{std::nullopt, "dv_edit_fault", std::nullopt, DbObjectType::Table};
        // The target is built directly rather than parsed from the SELECT text: the bare table
        // name with no schema.
        ResultEditSession edits(result, EditTarget{table, std::nullopt, false, false, false});
        for (const auto& [row_id, v] : {std::pair{1, "fast"}, std::pair{2, "slow"}, std::pair{3, "fast"}}) {
            const auto row = edits.AddRow();
            edits.SetCell(row, 0, DbValue(std::int32_t{row_id}));
            edits.SetCell(row, 1, DbValue(std::string(v)));
        }
        // Three added rows count as three pending edits, whatever the number of cells set on each.
        ASSERT_EQ(edits.PendingCount(), 3);

        // The save runs on its own thread so that this thread can end the connection while
        // ApplyAsync is blocked in the trigger. Success returns "saved", which contains neither
        // engine's lost text and so fails the check below.
        auto save = std::async(std::launch::async, [&]() -> std::string {
            try {
                edits.ApplyAsync(*session, {});
                return "saved";
            } catch (const dorvane::core::util::Error& x) {
                return x.what();
            }
        });
        // 800 ms falls inside the two-second sleep of row 2's trigger, as long as row 1's insert
        // finished quickly.
        std::this_thread::sleep_for(milliseconds(800));
        Scalar(*observer->Connection(), e.terminate, {{"@id", id}});
        // The bound turns a save that never notices the dead connection into a "hangs" failure
        // instead of a stuck test run.
        ASSERT_EQ(save.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "hangs";
        const std::string message = save.get();
        EXPECT_NE(message.find(e.lost), std::string::npos) << message;
        // The failure must leave all three edits pending, so the same session can retry them.
        EXPECT_EQ(edits.PendingCount(), 3);
        EXPECT_EQ(Scalar(*observer->Connection(), "SELECT count(*) FROM dv_edit_fault").ToString(), "0");

        // The same edits save through a new session.
        session->Dispose();
        // A new session on the same engine; the edit session itself is reused unchanged.
        auto again = e.open();
        // Nothing interrupts the trigger this time, so the save takes about two seconds and
        // reports one statement per added row.
        EXPECT_EQ(edits.ApplyAsync(*again, {}), 3);
        EXPECT_EQ(Scalar(*observer->Connection(), "SELECT count(*) FROM dv_edit_fault").ToString(), "3");
        // The DROP TABLE IF EXISTS at the start of setup also clears a table left behind by an
        // earlier run that stopped before this line.
        Exec(*observer->Connection(), "DROP TABLE dv_edit_fault");
    }
}
