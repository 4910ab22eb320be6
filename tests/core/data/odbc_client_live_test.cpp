// The generic ODBC client against real drivers: psqlODBC ("PostgreSQL
// Unicode") and MariaDB Connector/ODBC ("MariaDB Unicode") on the private
// test servers. The SQL Server client runs the same code with FreeTDS.

#include "core/data/cancel_scope.hpp"
#include "core/data/odbc/odbc_connection.hpp"
#include "core/data/odbc/odbc_connection_string.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"
#include "tests/core/data/value_printing.hpp"
#include "tests/support/test_support.hpp"

#include <chrono>
#include <clocale>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace dorvane::core::data;
namespace util = dorvane::core::util;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// One engine's SQL builders, so that each parameterized test below can run the same steps on
// either server.
struct Engine {
    const char* Name;
    // Statement that runs for about that many seconds.
    std::string (*Sleep)(int seconds);
    // A query of that many rows (1..n).
    std::string (*Rows)(int n);
};

// pg_sleep blocks for the given seconds, and generate_series(1, n) yields the rows 1 to n.
const Engine kPostgres{"PostgreSQL", [](int s) { return "SELECT pg_sleep(" + std::to_string(s) + ")"; },
                       [](int n) { return "SELECT g FROM generate_series(1, " + std::to_string(n) + ") g"; }};
// SLEEP blocks for the given seconds, and seq_1_to_n is a table of MariaDB's sequence engine that
// yields 1 to n.
const Engine kMariaDb{"MariaDB", [](int s) { return "SELECT SLEEP(" + std::to_string(s) + ")"; },
                      [](int n) { return "SELECT seq FROM seq_1_to_" + std::to_string(n); }};

// The test server's settings; a port or password given replaces the
// server's (a key written twice would leak inside psqlODBC).
OdbcConnectSettings SettingsFor(const Engine& engine, std::optional<std::string> port_override = std::nullopt,
                                std::optional<std::string> password_override = std::nullopt) {
    // Each key is added exactly once. An override takes the place of the environment value instead
    // of adding a second PORT or PWD key.
    OdbcConnectionStringWriter w;
    OdbcConnectSettings s;
    // Engines are told apart by address, so only the kPostgres object gets PostgreSQL settings and
    // any other Engine gets MariaDB ones.
    if (&engine == &kPostgres) {
        const std::string port = port_override.value_or(dorvane::tests::RequireEnv("DORVANE_TEST_PG_PORT"));
        w.Add("DRIVER", "PostgreSQL Unicode");
        w.Add("SERVER", "127.0.0.1");
        w.Add("PORT", port);
        w.Add("DATABASE", "postgres");
        w.Add("UID", dorvane::tests::RequireEnv("DORVANE_TEST_PG_USER"));
        w.Add("PWD", password_override.value_or(dorvane::tests::RequireEnv("DORVANE_TEST_PG_PASSWORD")));
        // Booleans as SQL_BIT rather than the driver's default "1"/"0" text.
        w.Add("BoolsAsChar", "0");
        s.Dialect = SqlDialect::PostgreSql;
        // DataSource is "host,port". OpensReportsTheServerAndClosesForGood expects the open
        // connection to report it back unchanged.
        s.DataSource = "127.0.0.1," + port;
    } else {
        const std::string port =
            port_override.value_or(dorvane::tests::RequireEnv("DORVANE_TEST_MARIADB_PORT"));
        w.Add("DRIVER", "MariaDB Unicode");
        w.Add("SERVER", "127.0.0.1");
        w.Add("PORT", port);
        w.Add("DATABASE", dorvane::tests::RequireEnv("DORVANE_TEST_MARIADB_DATABASE"));
        w.Add("UID", dorvane::tests::RequireEnv("DORVANE_TEST_MARIADB_USER"));
        w.Add("PWD", password_override.value_or(dorvane::tests::RequireEnv("DORVANE_TEST_MARIADB_PASSWORD")));
        s.Dialect = SqlDialect::MySql;
        s.DataSource = "127.0.0.1," + port;
    }
    s.DriverConnectionString = w.Text();
    return s;
}

std::unique_ptr<OdbcConnection> Open(const Engine& engine) {
    // Opens with a default (never stopped) token. An open failure propagates as an exception to
    // the test.
    auto c = std::make_unique<OdbcConnection>("", SettingsFor(engine));
    c->Open({});
    return c;
}

std::unique_ptr<DbCommand> Command(DbConnection& c, const std::string& sql) {
    auto cmd = c.CreateCommand();
    cmd->SetCommandText(sql);
    return cmd;
}

DbValue Scalar(DbConnection& c, const std::string& sql) {
    return Command(c, sql)->ExecuteScalar({});
}

// The outcomes RunToEnd sorts an execution into, so that tests can compare endings instead of
// catching exceptions.
enum class Ending { Finished, Cancelled, DbError, InvalidOperation, Other };

const char* ToText(Ending e) {
    switch (e) {
    case Ending::Finished:
        return "finished";
    case Ending::Cancelled:
        return "cancelled";
    case Ending::DbError:
        return "database error";
    case Ending::InvalidOperation:
        return "invalid operation";
    default:
        return "other error";
    }
}

// Runs a statement and maps its end to an Ending. The catch clauses are tried in order, so an
// exception of related types lands in the first matching clause. A message is stored only for
// errors, never for a cancellation.
Ending RunToEnd(DbCommand& cmd, std::stop_token token = {}, std::string* message = nullptr) {
    try {
        cmd.ExecuteNonQuery(token);
        return Ending::Finished;
    } catch (const util::OperationCanceledError&) {
        return Ending::Cancelled;
    } catch (const util::DbException& e) {
        if (message != nullptr) {
            *message = e.what();
        }
        return Ending::DbError;
    } catch (const util::InvalidOperationError& e) {
        if (message != nullptr) {
            *message = e.what();
        }
        return Ending::InvalidOperation;
    } catch (const std::exception& e) {
        if (message != nullptr) {
            *message = e.what();
        }
        return Ending::Other;
    }
}

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

class OdbcLiveTest : public testing::TestWithParam<const Engine*> {
protected:
    // The engine this instance of a TEST_P runs against.
    const Engine& E() const { return *GetParam(); }
};

// The engine's name becomes the test name suffix, such as "Drivers/OdbcLiveTest.X/PostgreSQL".
std::string EngineName(const testing::TestParamInfo<const Engine*>& info) {
    return info.param->Name;
}

} // namespace

// Every TEST_P on OdbcLiveTest runs twice, once for each engine.
INSTANTIATE_TEST_SUITE_P(Drivers, OdbcLiveTest, testing::Values(&kPostgres, &kMariaDb), EngineName);

TEST(OdbcDriversLiveTest, TheTestDriversAndFreeTdsAreRegistered) {
    // All three driver names must be registered with the driver manager. A missing one is reported
    // by name.
    const auto drivers = InstalledOdbcDrivers();
    for (const char* name : {"FreeTDS", "PostgreSQL Unicode", "MariaDB Unicode"}) {
        EXPECT_NE(std::find(drivers.begin(), drivers.end(), name), drivers.end()) << name;
    }
}

TEST_P(OdbcLiveTest, OpensReportsTheServerAndClosesForGood) {
    auto c = Open(E());
    EXPECT_EQ(c->State(), ConnectionState::Open);
    EXPECT_FALSE(c->ServerVersion().empty());
    EXPECT_EQ(c->Database(), &E() == &kPostgres
                                 ? std::string("postgres")
                                 : dorvane::tests::RequireEnv("DORVANE_TEST_MARIADB_DATABASE"));
    EXPECT_EQ(c->DataSource(), c->Settings().DataSource);
    EXPECT_EQ(Scalar(*c, "SELECT 6 * 7").ToString(), "42");
    c->Close();
    EXPECT_EQ(c->State(), ConnectionState::Closed);
    // Once closed, executing a command throws InvalidOperationError instead of reaching the
    // driver.
    EXPECT_THROW(Scalar(*c, "SELECT 1"), util::InvalidOperationError);
    // Close on a closed connection must not throw.
    c->Close(); // a second time does nothing
    // The same object opens again.
    c->Open({});
    EXPECT_EQ(Scalar(*c, "SELECT 1").ToString(), "1");
}

TEST_P(OdbcLiveTest, FailedOpensGiveClearErrorsAndLeaveNothingOpen) {
    // A wrong password must fail with a DbException and leave the connection Closed.
    OdbcConnection bad_password("", SettingsFor(E(), std::nullopt, "wrong-password"));
    EXPECT_THROW(bad_password.Open({}), util::DbException);
    EXPECT_EQ(bad_password.State(), ConnectionState::Closed);

    OdbcConnectSettings missing = SettingsFor(E());
    // An unknown driver name makes Open throw NotSupportedError whose text is exactly
    // MissingDriverMessage. Any other exception type escapes and fails the test.
    missing.DriverConnectionString = "DRIVER=No Such Driver;SERVER=127.0.0.1";
    missing.MissingDriverMessage = "The test driver is not available: install the test-driver package.";
    OdbcConnection no_driver("", missing);
    try {
        no_driver.Open({});
        ADD_FAILURE() << "opened without a driver";
    } catch (const util::NotSupportedError& e) {
        EXPECT_STREQ(e.what(), "The test driver is not available: install the test-driver package.");
    }
}

namespace {

std::size_t ThreadCount() {
    std::size_t n = 0;
    // Each entry under /proc/self/task is one thread of this process.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

} // namespace

TEST_P(OdbcLiveTest, AStoppedTokenEndsAConnectThatHangs) {
    // Taken before the connect starts, so the end of the test can wait until any thread the
    // abandoned connect left behind is gone.
    const std::size_t threads_before = ThreadCount();
    // A listener that never accepts: the kernel completes the handshake and
    // the driver waits for a greeting that never comes.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The zeroed address has port 0, so bind lets the kernel choose a free port. getsockname then
    // reads that port back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The chosen port replaces the engine's port, so the driver connects to the silent listener.
    OdbcConnection c("", SettingsFor(E(), std::to_string(ntohs(address.sin_port))));
    std::stop_source source;
    // Open runs on another thread so that this one can stop it. The lambda captures c and source
    // by reference, and both outlive worker.get().
    auto worker = std::async(std::launch::async, [&] { c.Open(source.get_token()); });
    std::this_thread::sleep_for(milliseconds(300));
    // After 300 ms the connect must still be running; otherwise there is nothing to stop.
    ASSERT_EQ(worker.wait_for(milliseconds(0)), std::future_status::timeout) << "the connect did not hang";
    const auto asked = Clock::now();
    // The blocked Open must throw OperationCanceledError within 500 ms of the stop request and
    // leave the connection Closed.
    source.request_stop();
    EXPECT_THROW(worker.get(), util::OperationCanceledError);
    EXPECT_LT(MillisecondsSince(asked), 500);
    EXPECT_EQ(c.State(), ConnectionState::Closed);

    std::stop_source stopped;
    stopped.request_stop();
    // A token that is already stopped makes Open throw before it connects at all.
    EXPECT_THROW(c.Open(stopped.get_token()), util::OperationCanceledError);
    ::close(listener);
    // The abandoned connect ends once the listener is gone. Waiting for it
    // keeps the process from exiting under a driver still inside its connect
    // (the leak checker then counts the driver's TLS allocations as lost).
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Polls every 20 ms for up to 10 s until the thread count is back to its starting value.
    while (ThreadCount() > threads_before && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_LE(ThreadCount(), threads_before) << "the abandoned connect did not end";
}

namespace {

// A query, the kind the reader must report for its single column, and the value expected in its
// single row. DbValue() means a null.
struct TypeCase {
    const char* Sql;
    ValueKind Kind;
    DbValue Expected;
};

// Builds a DateTime from civil fields. In the cases below, .123456 s is written as 1234560 ticks
// and .5 s as 5000000.
util::DateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, std::int64_t fraction_ticks = 0) {
    util::CivilTime c;
    c.Year = y;
    c.Month = mo;
    c.Day = d;
    c.Hour = h;
    c.Minute = mi;
    c.Second = s;
    c.FractionTicks = fraction_ticks;
    return util::DateTime::FromCivil(c);
}

util::TimeSpan Span(bool negative, std::int64_t h, std::int64_t m, std::int64_t s,
                    std::int64_t fraction_ticks) {
    // The fields are summed into ticks before the sign is applied, so the negative case is -(838 h
    // 59 min 59.5 s) as a whole.
    const std::int64_t t =
        h * util::kTicksPerHour + m * util::kTicksPerMinute + s * util::kTicksPerSecond + fraction_ticks;
    return util::TimeSpan{negative ? -t : t};
}

} // namespace

TEST_P(OdbcLiveTest, ColumnsMapToTheValueModel) {
    auto c = Open(E());
    // 20 integer digits and six decimals, more than a double holds, so it tests the full decimal
    // path. The trailing zero matches the column scale of 6.
    const Decimal big = *Decimal::Parse("12345678901234567890.123450");
    const util::Guid guid = *util::Guid::Parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    std::vector<TypeCase> cases;
    if (&E() == &kPostgres) {
        cases = {
            {"SELECT CAST(-7 AS smallint)", ValueKind::Int16, DbValue(std::int16_t{-7})},
            {"SELECT 2147483647", ValueKind::Int32, DbValue(std::int32_t{2147483647})},
            {"SELECT CAST(9007199254740993 AS bigint)", ValueKind::Int64,
             DbValue(std::int64_t{9007199254740993})},
            {"SELECT CAST(1.5 AS real)", ValueKind::Single, DbValue(1.5f)},
            {"SELECT CAST(0.1 AS double precision)", ValueKind::Double, DbValue(0.1)},
            {"SELECT CAST('12345678901234567890.123450' AS numeric(30,6))", ValueKind::Decimal, DbValue(big)},
            {"SELECT true", ValueKind::Boolean, DbValue(true)},
            {"SELECT CAST('表 📁 \"x\"' AS text)", ValueKind::String, DbValue("表 📁 \"x\"")},
            {"SELECT CAST('\\x00ff10' AS bytea)", ValueKind::Bytes, DbValue(Bytes{0x00, 0xff, 0x10})},
            {"SELECT CAST('6f9619ff-8b86-d011-b42d-00c04fc964ff' AS uuid)", ValueKind::Guid, DbValue(guid)},
            {"SELECT DATE '2024-02-29'", ValueKind::DateTime, DbValue(At(2024, 2, 29))},
            {"SELECT TIMESTAMP '2024-02-29 12:34:56.123456'", ValueKind::DateTime,
             DbValue(At(2024, 2, 29, 12, 34, 56, 1234560))},
            {"SELECT TIME '12:34:56.5'", ValueKind::TimeSpan, DbValue(Span(false, 12, 34, 56, 5000000))},
            {"SELECT CAST(NULL AS integer)", ValueKind::Int32, DbValue()},
        };
    } else {
        // The MariaDB columns come from one temporary table with one column per type and a single
        // row of values.
        Command(
            *c,
            "CREATE TEMPORARY TABLE types (ti TINYINT, tu TINYINT UNSIGNED, si SMALLINT, iu INT UNSIGNED, "
            "bu BIGINT UNSIGNED, de DECIMAL(30,6), db DOUBLE, fl FLOAT, tx VARCHAR(40), bl BLOB, da DATE, "
            "dt DATETIME(6), tm TIME(6), bi BIT(1), nu INT)")
            ->ExecuteNonQuery({});
        Command(*c, "INSERT INTO types VALUES (-7, 200, -300, 4000000000, 18446744073709551615, "
                    "'12345678901234567890.123450', 0.1, 1.5, '表 📁 \"x\"', X'00ff10', '2024-02-29', "
                    "'2024-02-29 12:34:56.123456', '-838:59:59.5', b'1', NULL)")
            ->ExecuteNonQuery({});
        cases = {
            {"SELECT ti FROM types", ValueKind::SByte, DbValue(std::int8_t{-7})},
            {"SELECT tu FROM types", ValueKind::Byte, DbValue(std::uint8_t{200})},
            {"SELECT si FROM types", ValueKind::Int16, DbValue(std::int16_t{-300})},
            {"SELECT iu FROM types", ValueKind::UInt32, DbValue(std::uint32_t{4000000000})},
            {"SELECT bu FROM types", ValueKind::UInt64, DbValue(std::uint64_t{18446744073709551615ULL})},
            {"SELECT de FROM types", ValueKind::Decimal, DbValue(big)},
            {"SELECT db FROM types", ValueKind::Double, DbValue(0.1)},
            {"SELECT fl FROM types", ValueKind::Single, DbValue(1.5f)},
            {"SELECT tx FROM types", ValueKind::String, DbValue("表 📁 \"x\"")},
            {"SELECT bl FROM types", ValueKind::Bytes, DbValue(Bytes{0x00, 0xff, 0x10})},
            {"SELECT da FROM types", ValueKind::DateTime, DbValue(At(2024, 2, 29))},
            {"SELECT dt FROM types", ValueKind::DateTime, DbValue(At(2024, 2, 29, 12, 34, 56, 1234560))},
            {"SELECT tm FROM types", ValueKind::TimeSpan, DbValue(Span(true, 838, 59, 59, 5000000))},
            {"SELECT bi FROM types", ValueKind::Boolean, DbValue(true)},
            {"SELECT nu FROM types", ValueKind::Int32, DbValue()},
        };
    }
    // For each case: one column of the expected kind with a non-empty type name, exactly one row
    // with the right null flag and value, and -1 affected rows for a SELECT.
    for (const auto& tc : cases) {
        auto cmd = Command(*c, tc.Sql);
        auto reader = cmd->ExecuteReader({});
        ASSERT_EQ(reader->FieldCount(), 1) << tc.Sql;
        EXPECT_EQ(reader->GetFieldType(0), tc.Kind) << tc.Sql << " is " << reader->GetDataTypeName(0);
        EXPECT_FALSE(reader->GetDataTypeName(0).empty()) << tc.Sql;
        ASSERT_TRUE(reader->Read({})) << tc.Sql;
        EXPECT_EQ(reader->IsDBNull(0), tc.Expected.IsNull()) << tc.Sql;
        EXPECT_EQ(reader->GetValue(0), tc.Expected) << tc.Sql;
        EXPECT_FALSE(reader->Read({})) << tc.Sql;
        EXPECT_EQ(reader->RecordsAffected(), -1) << tc.Sql;
    }
}

TEST_P(OdbcLiveTest, LongValuesArriveWholeAcrossReadPieces) {
    auto c = Open(E());
    // Longer than one 16 KiB piece, and three-byte characters that a piece
    // boundary cuts in two.
    std::string text;
    // 30000 three-byte characters plus a four-byte one make 90007 bytes, more than five 16 KiB
    // pieces, so piece boundaries fall inside characters.
    for (int i = 0; i < 30000; ++i) {
        text += "表";
    }
    text += "📁end";
    Bytes bytes(70000);
    // i * 7 wraps modulo 256, giving a repeating byte pattern. A piece that is lost or placed at
    // the wrong offset shifts the pattern and fails the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    // Both engines get the same @-style markers. The client has to bind them to each driver's own
    // form.
    auto cmd = Command(*c, &E() == &kPostgres ? "SELECT CAST(@t AS text), CAST(@b AS bytea)"
                                              : "SELECT CAST(@t AS CHAR), CAST(@b AS BINARY)");
    cmd->AddParameter("@t", text);
    cmd->AddParameter("@b", bytes);
    auto reader = cmd->ExecuteReader({});
    ASSERT_TRUE(reader->Read({}));
    EXPECT_EQ(reader->GetValue(0), DbValue(text));
    EXPECT_EQ(reader->GetValue(1), DbValue(bytes));
}

TEST_P(OdbcLiveTest, ParametersAreBoundNeverSpliced) {
    auto c = Open(E());
    const bool pg = &E() == &kPostgres;
    // Quotes, backslashes, an injection attempt, multi-byte text, the empty string, and the marker
    // syntax of other engines all have to come back byte for byte.
    const std::vector<std::string> texts = {
        "it's \"quoted\"", "back\\slash \\' and \\\\", "'); DROP TABLE nothing; --", "表 📁 naïve", "",
        "@a ? $1 :p0",
    };
    // Under the "C" locale and a UTF-8 one: the text must not depend on it.
    for (const char* locale : {"C", "C.UTF-8"}) {
        // setlocale returns a pointer that the next call may overwrite, so the current locale is
        // copied into a string before it is changed. It is restored after each round.
        const std::string before = std::setlocale(LC_ALL, nullptr);
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
        for (const auto& t : texts) {
            auto cmd = Command(*c, pg ? "SELECT '@a', CAST(@a AS text), CAST(@a AS text) = @b"
                                      : "SELECT '@a', CAST(@a AS CHAR), CAST(@a AS CHAR) = @b");
            cmd->AddParameter("@a", t);
            cmd->AddParameter("b", t); // without its prefix: the same marker
            auto reader = cmd->ExecuteReader({});
            ASSERT_TRUE(reader->Read({})) << t;
            // A marker inside a literal stays text.
            EXPECT_EQ(reader->GetValue(0), DbValue("@a")) << locale;
            EXPECT_EQ(reader->GetValue(1), DbValue(t)) << locale;
            // The third column compares the bound text with the bound text. PostgreSQL's boolean
            // reads "True" and MariaDB's integer result reads "1".
            EXPECT_EQ(reader->GetValue(2).ToString(), pg ? "True" : "1") << t << " " << locale;
        }
        std::setlocale(LC_ALL, before.c_str());
    }

    // Every kind of value comes back as itself.
    const Decimal decimal = *Decimal::Parse("-1234567.8900");
    struct Case {
        const char* PgCast;
        const char* MyCast;
        DbValue Value;
    };
    const std::vector<Case> values = {
        {"bigint", "SIGNED", DbValue(std::int64_t{-9007199254740993})},
        {"integer", "SIGNED", DbValue(std::int32_t{-5})},
        {"numeric(20,4)", "DECIMAL(20,4)", DbValue(decimal)},
        {"double precision", "DOUBLE", DbValue(2.5)},
        {"boolean", "SIGNED", DbValue(true)},
        {"bytea", "BINARY", DbValue(Bytes{1, 0, 2})},
        {"timestamp", "DATETIME(6)", DbValue(At(1999, 12, 31, 23, 59, 58, 1234560))},
        {"text", "CHAR", DbValue()},
    };
    for (const auto& v : values) {
        // Each value is sent as a parameter and cast to the matching type of the engine.
        auto cmd = Command(*c, std::string("SELECT CAST(@v AS ") + (pg ? v.PgCast : v.MyCast) + ")");
        cmd->AddParameter("@v", v.Value);
        const DbValue got = cmd->ExecuteScalar({});
        // MariaDB has no boolean cast, so true comes back as 1. Integers are compared by text so
        // that a column kind other than the parameter's does not fail the check.
        if (!pg && v.Value.Kind() == ValueKind::Boolean) {
            EXPECT_EQ(got.ToString(), "1");
        } else if (v.Value.Kind() == ValueKind::Int32 || v.Value.Kind() == ValueKind::Int64) {
            EXPECT_EQ(got.ToString(), v.Value.ToString());
        } else {
            EXPECT_EQ(got, v.Value) << v.PgCast;
        }
    }
    if (pg) {
        // Only PostgreSQL is checked for a GUID parameter, through a uuid cast.
        auto cmd = Command(*c, "SELECT CAST(@g AS uuid)");
        const util::Guid g = util::Guid::NewGuid();
        cmd->AddParameter("@g", g);
        EXPECT_EQ(cmd->ExecuteScalar({}), DbValue(g));
    }
}

TEST_P(OdbcLiveTest, AffectedRowsAndTransactions) {
    auto c = Open(E());
    Command(*c, "CREATE TEMPORARY TABLE tx_side (x INT)")->ExecuteNonQuery({});
    // Affected-row counts: 3 inserted, 0 updated because no row matches, 1 deleted.
    EXPECT_EQ(Command(*c, "INSERT INTO tx_side VALUES (1), (2), (3)")->ExecuteNonQuery({}), 3);
    EXPECT_EQ(Command(*c, "UPDATE tx_side SET x = 5 WHERE x > 100")->ExecuteNonQuery({}), 0);
    EXPECT_EQ(Command(*c, "DELETE FROM tx_side WHERE x = 1")->ExecuteNonQuery({}), 1);

    auto count = [&] { return Scalar(*c, "SELECT COUNT(*) FROM tx_side").ToString(); };
    {
        // Inside a transaction, a second BeginTransaction is refused. The count, read on the same
        // connection, sees the uncommitted row: 2 + 1 = 3.
        auto tx = c->BeginTransaction({});
        EXPECT_THROW(c->BeginTransaction({}), util::InvalidOperationError);
        auto insert = Command(*c, "INSERT INTO tx_side VALUES (10)");
        insert->SetTransaction(tx.get());
        insert->ExecuteNonQuery({});
        EXPECT_EQ(count(), "3");
        // After Rollback the transaction is finished, so Commit throws. The count drops back to 2.
        tx->Rollback();
        EXPECT_THROW(tx->Commit({}), util::InvalidOperationError);
    }
    EXPECT_EQ(count(), "2");
    {
        auto tx = c->BeginTransaction({});
        // This command is not given the transaction, yet its insert is committed with it, which
        // brings the count to 3.
        Command(*c, "INSERT INTO tx_side VALUES (11)")->ExecuteNonQuery({});
        tx->Commit({});
    }
    EXPECT_EQ(count(), "3");
    {
        // Dropped without an end: rolled back.
        auto tx = c->BeginTransaction({});
        // The transaction object goes out of scope without Commit, and the count stays at 3.
        Command(*c, "INSERT INTO tx_side VALUES (12)")->ExecuteNonQuery({});
    }
    EXPECT_EQ(count(), "3");
    // Back in auto-commit: a second connection sees committed rows only.
    Command(*c, "CREATE TABLE IF NOT EXISTS odbc_autocommit (x INT)")->ExecuteNonQuery({});
    Command(*c, "DELETE FROM odbc_autocommit")->ExecuteNonQuery({});
    Command(*c, "INSERT INTO odbc_autocommit VALUES (1)")->ExecuteNonQuery({});
    auto other = Open(E());
    // The new connection sees the row, so the insert was committed in auto-commit mode.
    EXPECT_EQ(Scalar(*other, "SELECT COUNT(*) FROM odbc_autocommit").ToString(), "1");
    Command(*c, "DROP TABLE odbc_autocommit")->ExecuteNonQuery({});
}

TEST(OdbcPostgresLiveTest, ABatchSkipsToItsFirstResultSetAndCountsTheRest) {
    auto c = Open(kPostgres);
    Command(*c, "CREATE TEMPORARY TABLE batch_side (x INT)")->ExecuteNonQuery({});
    // Two inserts of 1 and 2 rows come before the first SELECT. The reader must start on that
    // SELECT, with RecordsAffected totalling 3.
    auto cmd = Command(*c, "INSERT INTO batch_side VALUES (1); INSERT INTO batch_side VALUES (2), (3); "
                           "SELECT COUNT(*) AS n FROM batch_side; SELECT 'second'");
    auto reader = cmd->ExecuteReader({});
    EXPECT_EQ(reader->RecordsAffected(), 3);
    ASSERT_EQ(reader->FieldCount(), 1);
    EXPECT_EQ(reader->GetName(0), "n");
    ASSERT_TRUE(reader->Read({}));
    EXPECT_EQ(reader->GetValue(0).ToString(), "3");
    // The second SELECT is the next result. After it there are no more results.
    ASSERT_TRUE(reader->NextResult({}));
    ASSERT_TRUE(reader->Read({}));
    EXPECT_EQ(reader->GetValue(0), DbValue("second"));
    EXPECT_FALSE(reader->NextResult({}));
}

TEST_P(OdbcLiveTest, EngineErrorsCarryTheServersTextAndLeaveTheConnectionUsable) {
    auto c = Open(E());
    try {
        Scalar(*c, "SELECT * FROM no_such_table_here");
        ADD_FAILURE() << "no error";
    } catch (const util::DbException& e) {
        const std::string text = e.what();
        // The message must carry the server's text, naming the table, without the driver manager's
        // or the driver's bracketed prefixes. The SQLSTATE must be five characters.
        EXPECT_NE(text.find("no_such_table_here"), std::string::npos) << text;
        EXPECT_EQ(text.find("[unixODBC]"), std::string::npos) << text;
        EXPECT_EQ(text.find("[ma-"), std::string::npos) << text;
        EXPECT_EQ(e.SqlState().size(), 5u) << text;
    }
    // The connection still works after the error.
    EXPECT_EQ(Scalar(*c, "SELECT 1").ToString(), "1");
}

TEST_P(OdbcLiveTest, EachWayOfCancellingEndsASleepWithinTwoSeconds) {
    auto c = Open(E());
    // A stopped token the command sees is a cancellation; the other ways end
    // the statement with the driver's "cancelled" error.
    for (const char* how : {"token", "cancel scope", "Cancel()"}) {
        // A 20 s sleep, so any ending within 2 s can only come from the stop.
        auto cmd = Command(*c, E().Sleep(20));
        std::stop_source source;
        // Only one of token, scope and stop applies per round. The token stays default, never
        // stopped, unless the way is "token".
        std::optional<CancelScope> scope;
        std::stop_token token;
        std::function<void()> stop;
        const std::string way = how;
        if (way == "token") {
            token = source.get_token();
            stop = [&] { source.request_stop(); };
        } else if (way == "cancel scope") {
            // The scope ties the stop source to this command. It is reset at the end of each
            // round, before its command is destroyed.
            scope.emplace(source.get_token(), *cmd);
            stop = [&] { source.request_stop(); };
        } else {
            stop = [&] { cmd->Cancel(); };
        }
        std::string message;
        // The lambda captures cmd, token and message by reference. All three stay alive until
        // worker.get() returns.
        auto worker = std::async(std::launch::async, [&] { return RunToEnd(*cmd, token, &message); });
        std::this_thread::sleep_for(milliseconds(400));
        // After 400 ms the statement must still be running, so the stop interrupts real work.
        ASSERT_EQ(worker.wait_for(milliseconds(0)), std::future_status::timeout) << how;
        const auto asked = Clock::now();
        stop();
        // The cancelling thread does not wait for the driver.
        EXPECT_LT(MillisecondsSince(asked), 50) << how;
        // The statement must end within 2 s of the stop request.
        const Ending ending = worker.get();
        EXPECT_LT(MillisecondsSince(asked), 2000) << how;
        // MariaDB may end a killed SLEEP without an error (it returns 1).
        if (way == "token") {
            EXPECT_EQ(ending, Ending::Cancelled) << ToText(ending) << " " << message;
        } else if (&E() == &kPostgres) {
            EXPECT_EQ(ending, Ending::DbError) << ToText(ending) << " " << message;
        } else {
            EXPECT_TRUE(ending == Ending::DbError || ending == Ending::Finished) << ToText(ending);
        }
        scope.reset();
        EXPECT_EQ(Scalar(*c, "SELECT 6 * 7").ToString(), "42") << how;
    }
}

TEST_P(OdbcLiveTest, ACancelBeforeOrRightAfterTheStartIsNotLost) {
    auto c = Open(E());
    // Before the start: the statement does not run at all.
    auto cmd = Command(*c, E().Sleep(10));
    // A Cancel issued before execution must make the next execution fail with a DbError within 500
    // ms, without sleeping 10 s.
    cmd->Cancel();
    auto start = Clock::now();
    EXPECT_EQ(RunToEnd(*cmd), Ending::DbError);
    EXPECT_LT(MillisecondsSince(start), 500);
    // The cancel belonged to that execution only.
    cmd->SetCommandText("SELECT 1");
    // The cancel is used up by that one execution. The next execution of the same command finishes
    // normally.
    EXPECT_EQ(RunToEnd(*cmd), Ending::Finished);

    // Right after the start, while the driver may not have sent the
    // statement yet: the canceller repeats until it takes.
    for (int delay : {0, 1, 3, 10, 30}) {
        auto sleeper = Command(*c, E().Sleep(10));
        auto worker = std::async(std::launch::async, [&] { return RunToEnd(*sleeper); });
        std::this_thread::sleep_for(milliseconds(delay));
        start = Clock::now();
        sleeper->Cancel();
        worker.get();
        EXPECT_LT(MillisecondsSince(start), 2000) << "delay " << delay;
        EXPECT_EQ(Scalar(*c, "SELECT 2").ToString(), "2") << "delay " << delay;
    }
}

TEST_P(OdbcLiveTest, AQueryTimeOutEndsTheStatementAsADatabaseError) {
    auto c = Open(E());
    auto cmd = Command(*c, E().Sleep(10));
    // A 1 s time-out on a 10 s sleep. The statement must end as a DbError after 900 to 3000 ms,
    // with "timeout" in its lower-cased message.
    cmd->SetTimeout(1);
    std::string message;
    const auto start = Clock::now();
    const Ending ending = RunToEnd(*cmd, {}, &message);
    const auto took = MillisecondsSince(start);
    ASSERT_EQ(ending, Ending::DbError) << ToText(ending);
    // The driver's own time-out (psqlODBC) or ours (MariaDB's driver keeps
    // none), never a plain "cancelled".
    EXPECT_NE(dorvane::core::util::ToLowerInvariant(message).find("timeout"), std::string::npos) << message;
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 3000);
    EXPECT_EQ(Scalar(*c, "SELECT 3").ToString(), "3");
    // Without a time-out the same command runs to its end.
    cmd->SetTimeout(0);
    cmd->SetCommandText(E().Sleep(2));
    EXPECT_EQ(RunToEnd(*cmd), Ending::Finished);
}

TEST_P(OdbcLiveTest, ClosingACutOffResultIsQuick) {
    auto c = Open(E());
    // 300000 rows, of which only 100 are read. Close must take less than 1 s instead of reading
    // the rest.
    auto cmd = Command(*c, E().Rows(300000));
    auto reader = cmd->ExecuteReader({});
    for (int i = 1; i <= 100; ++i) {
        ASSERT_TRUE(reader->Read({}));
        ASSERT_EQ(reader->GetValue(0).ToString(), std::to_string(i));
    }
    const auto start = Clock::now();
    reader->Close();
    EXPECT_LT(MillisecondsSince(start), 1000);
    EXPECT_TRUE(reader->IsClosed());
    // A closed reader refuses Read. Its connection and command stay usable.
    EXPECT_THROW(reader->Read({}), util::InvalidOperationError);
    EXPECT_EQ(Scalar(*c, "SELECT 4").ToString(), "4");
    // The command runs again after its reader was closed.
    EXPECT_NO_THROW(cmd->ExecuteReader({})->Close());
}

TEST_P(OdbcLiveTest, ClosingTheConnectionDuringAQueryStopsItAndWaits) {
    // Named, so that the count below sees only this test's statements (other
    // tests leave a pg_sleep(30) of a dropped client running on the server).
    const std::string sleep = E().Sleep(30) + " AS odbc_close_probe";
    // Several delays, so the close meets the worker before, during and after
    // it enters the driver; a missing wait shows under ASan.
    for (int delay : {0, 1, 2, 5, 20, 300}) {
        // Each round uses a new connection, which Close ends for good. The command is destroyed
        // before the connection it came from.
        auto c = Open(E());
        auto cmd = Command(*c, sleep);
        std::string message;
        auto worker = std::async(std::launch::async, [&] { return RunToEnd(*cmd, {}, &message); });
        std::this_thread::sleep_for(milliseconds(delay));
        const auto start = Clock::now();
        // Close is called from this thread while the worker may be inside the driver. It must
        // return within 2 s.
        c->Close();
        EXPECT_LT(MillisecondsSince(start), 2000) << "delay " << delay;
        const Ending ending = worker.get();
        // Stopped by the close, or refused because the connection was gone.
        EXPECT_TRUE(ending == Ending::InvalidOperation || ending == Ending::DbError)
            << ToText(ending) << message;
        EXPECT_EQ(c->State(), ConnectionState::Closed);
        cmd.reset();
        c.reset();
    }
    // No statement is left running on the server.
    auto observer = Open(E());
    // PostgreSQL counts active backends whose query is exactly this text. MariaDB counts processes
    // whose INFO is exactly this text.
    const std::string running =
        &E() == &kPostgres
            ? "SELECT COUNT(*) FROM pg_stat_activity WHERE query = '" + sleep + "' AND state = 'active'"
            : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = '" + sleep + "'";
    // The driver's cancel reaches the server at once, but a loaded machine
    // may take a while to show the backend idle.
    std::string left;
    // Polls every 50 ms for up to 10 s until no matching statement is left.
    for (int i = 0; i < 200; ++i) {
        left = Scalar(*observer, running).ToString();
        if (left == "0") {
            break;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_EQ(left, "0");
}

TEST_P(OdbcLiveTest, TypedParametersFillTypedColumnsAndNulls) {
    // What saving edited rows does: typed values, or nulls, into typed columns.
    auto c = Open(E());
    const bool pg = &E() == &kPostgres;
    // Same columns on both engines. MariaDB has no UUID type, so it gets CHAR(36) and BIT(1)
    // stands in for the boolean.
    Command(*c, pg ? "CREATE TEMPORARY TABLE edits (i INT, n NUMERIC(12,3), t TIMESTAMP, b BYTEA, f BOOLEAN, "
                     "s TEXT, u UUID)"
                   : "CREATE TEMPORARY TABLE edits (i INT, n DECIMAL(12,3), t DATETIME(6), b BLOB, f BIT(1), "
                     "s TEXT, u CHAR(36))")
        ->ExecuteNonQuery({});
    const util::Guid guid = util::Guid::NewGuid();
    const std::vector<DbValue> row = {DbValue(std::int32_t{-12}),
                                      DbValue(*Decimal::Parse("123456789.125")),
                                      DbValue(At(2001, 2, 3, 4, 5, 6, 7000)),
                                      DbValue(Bytes{0, 1, 254}),
                                      DbValue(true),
                                      DbValue("it's 表"),
                                      DbValue(guid)};
    // The first insert binds the typed values, and the second binds a null for every column.
    for (const bool nulls : {false, true}) {
        auto insert = Command(*c, "INSERT INTO edits VALUES (@p0, @p1, @p2, @p3, @p4, @p5, @p6)");
        for (std::size_t i = 0; i < row.size(); ++i) {
            insert->AddParameter("@p" + std::to_string(i), nulls ? DbValue() : row[i]);
        }
        EXPECT_EQ(insert->ExecuteNonQuery({}), 1) << (nulls ? "nulls" : "values");
    }
    auto select = Command(*c, "SELECT i, n, t, b, f, s, u FROM edits");
    auto reader = select->ExecuteReader({});
    ASSERT_TRUE(reader->Read({}));
    for (int i = 0; i < 7; ++i) {
        // The GUID sent into MariaDB's CHAR(36) column reads back as its text.
        if (i == 6 && !pg) {
            EXPECT_EQ(reader->GetValue(i), DbValue(guid.ToString())); // CHAR(36) stays text
        } else {
            EXPECT_EQ(reader->GetValue(i), row[static_cast<std::size_t>(i)]) << reader->GetName(i);
        }
    }
    // The second row, inserted with nulls, must be null in every column.
    ASSERT_TRUE(reader->Read({}));
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(reader->IsDBNull(i)) << reader->GetName(i);
    }
    // An update that finds its row by typed parameters counts it.
    auto update = Command(*c, "UPDATE edits SET s = @s WHERE i = @i AND n = @n");
    update->AddParameter("@s", "changed");
    update->AddParameter("@i", row[0]);
    update->AddParameter("@n", row[1]);
    EXPECT_EQ(update->ExecuteNonQuery({}), 1);
}
