// The Redis adapter against the private server of tests/servers/redis.sh.
// Each test works in a database of its own, so the tests may run in parallel.

#include "core/connections/connection_profile.hpp"
#include "core/data/data_table.hpp"
#include "core/query/query_executor.hpp"
#include "core/query/sql_script_splitter.hpp"
#include "core/util/errors.hpp"
#include "providers/redis/redis_client.hpp"
#include "providers/redis/redis_db_command.hpp"
#include "providers/redis/redis_db_connection.hpp"
#include "providers/redis/redis_errors.hpp"
#include "providers/redis/redis_provider.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using dorvane::core::connections::ConnectionProfile;
using dorvane::core::data::DataTable;
using dorvane::core::data::DbObjectInfo;
using dorvane::core::data::DbObjectType;
using dorvane::core::query::QueryExecutor;
using dorvane::core::query::SqlScriptSplitter;
using namespace dorvane::providers;
namespace util = dorvane::core::util;
using dorvane::tests::RequireEnv;

int Port() {
    return std::stoi(RequireEnv("DORVANE_TEST_REDIS_PORT"));
}

// The profile carries only host, database and raw options text; the port goes separately to
// CreateConnection in Open, and db is stored as its decimal text, e.g. 5 becomes "5".
ConnectionProfile Profile(int db, std::optional<std::string> options = std::nullopt) {
    ConnectionProfile p;
    p.Kind = dorvane::core::connections::DbKind::Redis;
    p.Host = "127.0.0.1";
    p.Database = std::to_string(db);
    p.Options = std::move(options);
    return p;
}

// The default password is read from the environment at each call that omits it, while an explicit
// std::nullopt opens without a login; the connection comes back already open.
std::unique_ptr<RedisDbConnection>
Open(const ConnectionProfile& profile,
     std::optional<std::string> password = RequireEnv("DORVANE_TEST_REDIS_PASSWORD")) {
    auto c = RedisProvider().CreateConnection(profile, password, profile.Host, Port());
    std::unique_ptr<RedisDbConnection> redis(static_cast<RedisDbConnection*>(c.release()));
    redis->Open({});
    return redis;
}

// Fixtures go in through the client, argument by argument.
struct Seed {
    // conn is declared before db, so it is initialized first and conn->Db() is valid; FLUSHDB
    // empties this database before any fixture goes in, so each test starts from an empty one.
    explicit Seed(int number) : conn(Open(Profile(number))), db(conn->Db()) { db.Execute({"FLUSHDB"}); }
    // Arguments reach the server one by one, so keys with spaces, quotes or newlines need no
    // quoting here, unlike text sent through RunText.
    RedisReply operator()(std::vector<std::string> args) const { return db.Execute(args); }
    std::unique_ptr<RedisDbConnection> conn;
    RedisDatabase db;
};

// Goes through the command's text path, so the text is split and tokenized as a user's script
// would be; the cast assumes CreateCommand yields a RedisDbCommand.
std::shared_ptr<DataTable> RunText(RedisDbConnection& c, const std::string& text) {
    auto command = c.CreateCommand();
    command->SetCommandText(text);
    return static_cast<RedisDbCommand&>(*command).Run();
}

std::string Cell(const DataTable& t, std::size_t row, std::size_t col) {
    return (*t.Rows.at(row)).at(col).ToString();
}

// Every big key holds more entries than the 10000 rows SHOW returns: 20000 list items, 12000 set,
// hash and sorted set members, and 10005 stream entries.
TEST(RedisLive, ShowPerKeyTypeWithCaps) {
    Seed seed(1);
    seed({"SET", "s", "text"});
    std::vector<std::string> push{"RPUSH", "big"};
    for (int i = 0; i < 20000; ++i) {
        push.push_back("v" + std::to_string(i));
    }
    seed(push);
    std::vector<std::string> sadd{"SADD", "bigset"}, hset{"HSET", "bighash"}, zadd{"ZADD", "bigz"};
    for (int i = 0; i < 12000; ++i) {
        sadd.push_back("m" + std::to_string(i));
        hset.push_back("f" + std::to_string(i));
        hset.push_back("x");
        // Member zi gets score 12000 - i, so z11999 has score 1, the lowest, and must be the first
        // row when SHOW orders by score.
        zadd.push_back(std::to_string(12000 - i));
        zadd.push_back("z" + std::to_string(i));
    }
    seed(sadd);
    seed(hset);
    seed(zadd);
    for (int i = 0; i < 10005; ++i) {
        // Each entry is its own XADD with a server-chosen id, so ids rise in insertion order and
        // row 9999 holds n=9999.
        seed({"XADD", "bigstream", "*", "n", std::to_string(i), "k", "v"});
    }
    seed({"HSET", "h", "a", "1"});
    seed({"ZADD", "z", "2.5", "two", "-inf", "low"});
    seed({"XADD", "st", "1-1", "a", "1", "b", "2"});

    auto c = Open(Profile(1));
    auto t = RunText(*c, "SHOW s");
    EXPECT_EQ(t->TableName, "s");
    ASSERT_EQ(t->Columns.size(), 1U);
    EXPECT_EQ(t->Columns[0].Name, "value");
    EXPECT_EQ(Cell(*t, 0, 0), "text");

    // The command word is matched regardless of case; list rows carry a zero-based index beside
    // each element.
    t = RunText(*c, "show big");
    ASSERT_EQ(t->Columns.size(), 2U);
    EXPECT_EQ(t->Columns[0].Name, "index");
    ASSERT_EQ(t->Rows.size(), 10000U);
    EXPECT_EQ(Cell(*t, 0, 0), "0");
    EXPECT_EQ(Cell(*t, 9999, 0), "9999");
    EXPECT_EQ(Cell(*t, 9999, 1), "v9999");

    EXPECT_EQ(RunText(*c, "SHOW bigset")->Rows.size(), 10000U);
    t = RunText(*c, "SHOW bighash");
    EXPECT_EQ(t->Columns[0].Name, "field");
    EXPECT_EQ(t->Rows.size(), 10000U);
    t = RunText(*c, "SHOW bigz");
    ASSERT_EQ(t->Rows.size(), 10000U);
    EXPECT_EQ(Cell(*t, 0, 0), "z11999"); // lowest score first
    EXPECT_EQ(Cell(*t, 0, 1), "1");
    t = RunText(*c, "SHOW bigstream");
    ASSERT_EQ(t->Rows.size(), 10000U);
    EXPECT_EQ(Cell(*t, 0, 1), "n=0, k=v");
    EXPECT_EQ(Cell(*t, 9999, 1), "n=9999, k=v");

    t = RunText(*c, "SHOW z");
    ASSERT_EQ(t->Rows.size(), 2U);
    EXPECT_EQ(Cell(*t, 0, 0), "low");
    EXPECT_EQ(Cell(*t, 1, 0), "two");
    EXPECT_EQ((*t->Rows[1])[1].Get<double>(), 2.5);
    t = RunText(*c, "SHOW st");
    EXPECT_EQ(Cell(*t, 0, 0), "1-1");
    EXPECT_EQ(Cell(*t, 0, 1), "a=1, b=2");
    EXPECT_EQ(Cell(*RunText(*c, "SHOW h"), 0, 1), "1");

    // A missing key is reported by throwing, with the key in the message, rather than as an empty
    // table.
    try {
        RunText(*c, "SHOW nokey");
        ADD_FAILURE();
    } catch (const RedisCommandException& e) {
        EXPECT_STREQ(e.what(), "Key not found: nokey");
    }

    // Key details as the tree shows them.
    const RedisProvider provider;
    // Each key becomes one column entry with the key in Schema, its type name in Name and its
    // expiry in Detail; a missing key reads "none".
    const struct {
        std::string key, type;
    } types[] = {{"s", "string"}, {"big", "list"},  {"bigset", "set"}, {"z", "sortedset"},
                 {"h", "hash"},   {"st", "stream"}, {"nokey", "none"}};
    for (const auto& [key, type] : types) {
        const auto cols = provider.GetColumnsAsync(*c, {std::nullopt, key, std::nullopt}, {});
        ASSERT_EQ(cols.size(), 1U);
        EXPECT_EQ(cols[0].Schema, key);
        EXPECT_EQ(cols[0].Name, type);
        EXPECT_EQ(cols[0].Detail, "no TTL");
        EXPECT_EQ(cols[0].Type, DbObjectType::Column);
    }
    // At most 59.9 s is left when Detail is read, and it shows "59s", so the remaining time is not
    // rounded up to 60.
    seed({"PEXPIRE", "s", "59900"});
    EXPECT_EQ(provider.GetColumnsAsync(*c, {std::nullopt, "s", std::nullopt}, {})[0].Detail, "59s");
}

TEST(RedisLive, ScriptsAndReplies) {
    Seed seed(2);
    auto c = Open(Profile(2));
    // Lines starting with # or -- and blank lines are skipped, double quotes group words, single
    // quotes keep the backslash as written, and the table holds the reply of the last statement,
    // GET.
    auto t = RunText(*c, "# comment\n-- another\n\nSET \"my key\" 'a \\ value'\n  GET \"my key\"  \n");
    EXPECT_EQ(t->TableName, "reply");
    EXPECT_EQ(Cell(*t, 0, 0), "a \\ value");
    EXPECT_EQ(seed({"GET", "my key"}).Str, "a \\ value");

    // Inside double quotes \n becomes a real newline byte.
    RunText(*c, "SET nl \"a\\nb\"");
    EXPECT_EQ(seed({"GET", "nl"}).Str, "a\nb");

    EXPECT_TRUE(RunText(*c, "# only\n-- comments\n")->Columns.empty());

    // The Lua false reaches the client as a nil reply, shown as (nil); the nested array is the
    // second element, so row 1 has # 2 and the array rendered as text.
    t = RunText(*c, "EVAL \"return {1, {2, false, 'a'}}\" 0");
    ASSERT_EQ(t->Rows.size(), 2U);
    EXPECT_EQ(Cell(*t, 1, 0), "2");
    EXPECT_EQ(Cell(*t, 1, 1), "[2, (nil), a]");

    // An error reply is the statement's error; SHOW with two keys goes to the server.
    seed({"RPUSH", "l", "x"});
    // Through ExecuteOneAsync a server error reply comes back word for word in Error rather than
    // being thrown.
    EXPECT_EQ(QueryExecutor::ExecuteOneAsync(*c, "GET l", 100, 0, {}).Error,
              "WRONGTYPE Operation against a key holding the wrong kind of value");
    // Only SHOW with a single key is handled locally; with two the line is sent as is and the
    // server rejects the unknown command.
    EXPECT_TRUE(QueryExecutor::ExecuteOneAsync(*c, "SHOW a b", 100, 0, {})
                    .Error.value_or("")
                    .starts_with("ERR unknown command 'SHOW'"));
    EXPECT_THROW(RunText(*c, "GET \"open"), util::FormatError);

    // A raw SELECT does not move later commands off the profile's database.
    seed({"SET", "here", "2"});
    // After the SELECT, the next command still reads database 2, where "here" was set.
    RunText(*c, "SELECT 9");
    EXPECT_EQ(Cell(*RunText(*c, "GET here"), 0, 0), "2");
}

TEST(RedisLive, KeyListingIsCappedAndOrdinal) {
    Seed seed(5);
    // Fifteen MSET calls of 100 keys make 1500 keys, odd numbers prefixed "B" and even ones "a",
    // so the listing's cap of 1000 is exceeded.
    for (int i = 0; i < 1500; i += 100) {
        std::vector<std::string> mset{"MSET"};
        for (int j = i; j < i + 100; ++j) {
            mset.push_back((j % 2 ? "B" : "a") + std::to_string(j));
            mset.push_back("v");
        }
        seed(mset);
    }
    auto c = Open(Profile(5));
    const auto objects = RedisProvider().GetObjectsAsync(*c, DbObjectType::Table, {});
    ASSERT_EQ(objects.size(), 1000U);
    for (std::size_t i = 1; i < objects.size(); ++i) {
        // Names compare by byte, and 'B' precedes 'a' in that order, so a B key comes first.
        EXPECT_LT(objects[i - 1].Name, objects[i].Name); // upper case before lower case
    }
    EXPECT_EQ(objects.front().Name.front(), 'B');
    EXPECT_FALSE(objects.front().Schema.has_value());
    EXPECT_TRUE(RedisProvider().GetObjectsAsync(*c, DbObjectType::View, {}).empty());
}

TEST(RedisLive, DatabaseFromProfile) {
    Seed seed3(3);
    Seed seed0(0);
    seed3({"SET", "in3", "x"});
    // Deleting in3 from database 0 makes the GET below prove that database 3 is the one in use.
    seed0({"DEL", "in3"});
    auto c = Open(Profile(3, "127.0.0.1:1,syncTimeout=3000"));
    EXPECT_EQ(c->Database(), "3");
    EXPECT_EQ(c->DataSource(), "127.0.0.1:" + std::to_string(Port()));
    EXPECT_EQ(Cell(*RunText(*c, "GET in3"), 0, 0), "x");
    const auto keys = c->ScanKeys(10);
    EXPECT_EQ(keys, std::vector<std::string>{"in3"});
    EXPECT_EQ(c->ServerVersion().substr(0, 2), "7.");
}

TEST(RedisLive, AclUserAndWrongPassword) {
    ConnectionProfile p = Profile(6);
    p.User = RequireEnv("DORVANE_TEST_REDIS_USER");
    auto c = Open(p, RequireEnv("DORVANE_TEST_REDIS_USER_PASSWORD"));
    EXPECT_EQ(Cell(*RunText(*c, "ACL WHOAMI"), 0, 0), "tester");

    // Both without and with a user name, a wrong password throws RedisConnectionError whose text
    // carries the server's WRONGPASS reply but never the password.
    for (const auto& user : {std::optional<std::string>(), p.User}) {
        ConnectionProfile bad = Profile(6);
        bad.User = user;
        try {
            Open(bad, std::string("wrong-password"));
            ADD_FAILURE();
        } catch (const RedisConnectionError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("WRONGPASS invalid username-password pair or user is disabled."),
                      std::string::npos)
                << message;
            EXPECT_EQ(message.find("wrong-password"), std::string::npos);
        }
    }
    // Without a login the link opens (database 0 needs no SELECT) and the
    // server refuses each command.
    ConnectionProfile nopass = Profile(0);
    auto anonymous = Open(nopass, std::nullopt);
    EXPECT_NE(QueryExecutor::ExecuteOneAsync(*anonymous, "PING", 10, 0, {}).Error.value_or("").find("NOAUTH"),
              std::string::npos);
}

TEST(RedisLive, RefusedSslAndClosedPort) {
    // ssl=true in the options text is refused with ArgumentError.
    EXPECT_THROW(Open(Profile(0, "ssl=true")), util::ArgumentError);
    ConnectionProfile closed = Profile(0);
    auto c = RedisProvider().CreateConnection(closed, std::nullopt, closed.Host, 1);
    // Nothing listens on port 1, so Open throws and the connection stays Closed.
    EXPECT_THROW(c->Open({}), RedisConnectionError);
    EXPECT_EQ(c->State(), dorvane::core::data::ConnectionState::Closed);
}

TEST(RedisLive, BlockingCommandTimesOutAndTheNextOneWorks) {
    Seed seed(7);
    seed({"SET", "after", "ok"});
    auto c = Open(Profile(7, "syncTimeout=1000"));
    const auto started = std::chrono::steady_clock::now();
    // BLPOP with timeout 0 blocks on the server indefinitely; the one-second syncTimeout turns it
    // into TimeoutError well inside five seconds.
    EXPECT_THROW(RunText(*c, "BLPOP k 0"), util::TimeoutError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A fresh link, logged in again and in database 7 again.
    EXPECT_EQ(Cell(*RunText(*c, "GET after"), 0, 0), "ok");
    EXPECT_EQ(c->State(), dorvane::core::data::ConnectionState::Open);
}

TEST(RedisLive, AwkwardKeysRoundTripThroughShowQuoteAndSplitter) {
    Seed seed(8);
    const std::vector<std::string> keys = {"a\";b",  "it's", "semi;colon", "line\nfeed", "back\\slash",
                                           "中文键", "\"\"", "tab\tcr\r",  "-- dash"};
    for (const std::string& key : keys) {
        seed({"SET", key, "value of " + key});
    }
    auto c = Open(Profile(8));
    const RedisProvider provider;
    const auto objects = provider.GetObjectsAsync(*c, DbObjectType::Table, {});
    ASSERT_EQ(objects.size(), keys.size());
    for (const DbObjectInfo& obj : objects) {
        // Each listed name is quoted by SelectTopSql; a script of two copies must split into
        // exactly two statements, and running the second must read that key's value.
        const std::string script =
            provider.SelectTopSql(obj, 1000) + ";\n" + provider.SelectTopSql(obj, 1000);
        const auto statements = SqlScriptSplitter::Split(script, provider.BatchSeparator());
        ASSERT_EQ(statements.size(), 2U) << script;
        const auto r = QueryExecutor::ExecuteOneAsync(*c, statements[1], 100, 0, {});
        ASSERT_FALSE(r.Error.has_value()) << *r.Error;
        ASSERT_EQ(r.Rows.size(), 1U);
        EXPECT_EQ(r.Rows[0][0].ToString(), "value of " + obj.Name);
    }
}

TEST(RedisLive, CommandOutlivingItsConnection) {
    auto c = Open(Profile(0));
    auto command = c->CreateCommand();
    command->SetCommandText("PING");
    EXPECT_EQ(command->ExecuteScalar({}).ToString(), "PONG");
    // Destroying the connection leaves the command alive; using it afterwards throws
    // InvalidOperationError, as a command on a never-opened connection does.
    c.reset();
    try {
        command->ExecuteReader({});
        ADD_FAILURE();
    } catch (const util::InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "Not connected.");
    }
}

} // namespace
