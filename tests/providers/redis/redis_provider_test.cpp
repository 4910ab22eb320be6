// Command-line handling of the Redis adapter without a server: tokens, key
// quoting through the script splitter, reply tables and the configuration.

#include "core/connections/connection_profile.hpp"
#include "core/query/sql_script_splitter.hpp"
#include "core/util/errors.hpp"
#include "providers/redis/redis_config.hpp"
#include "providers/redis/redis_provider.hpp"

#include <gtest/gtest.h>

namespace {

using dorvane::core::connections::ConnectionProfile;
using dorvane::core::query::SqlScriptSplitter;
using dorvane::providers::RedisConfig;
using dorvane::providers::RedisProvider;
using dorvane::providers::RedisReply;
namespace util = dorvane::core::util;
using Tokens = std::vector<std::string>;

TEST(RedisTokenize, Table) {
    struct Case {
        std::string line;
        Tokens tokens;
    };
    const std::vector<Case> cases = {
        {"SET a b", {"SET", "a", "b"}},
        {"  SET \t a   b  ", {"SET", "a", "b"}},
        {R"(SET "my key" "a value")", {"SET", "my key", "a value"}},
        {R"(SET k "line\nnext\ttab\rcr")", {"SET", "k", "line\nnext\ttab\rcr"}},
        {R"(SET k "q\"uote\\back\x")", {"SET", "k", "q\"uote\\backx"}},
        {R"(SET k 'C:\dir\n')", {"SET", "k", R"(C:\dir\n)"}},
        {R"(SET k 'it"s')", {"SET", "k", "it\"s"}},
        {R"(GET "")", {"GET", ""}},
        {R"(GET '')", {"GET", ""}},
        {R"(GET ab"c d"'e f'g)", {"GET", "abc de fg"}},
        {"GET 键\u3000值", {"GET", "键", "值"}}, // an ideographic space separates too
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RedisProvider::Tokenize(c.line), c.tokens) << c.line;
    }
}

TEST(RedisTokenize, UnterminatedQuoteNamesTheLine) {
    // The message repeats the whole line, not just the token; in "a\" the backslash escapes the
    // would-be closing quote, so the quote stays open.
    for (const std::string line : {R"(SET "a b)", "SET 'a", R"(SET "a\")", R"(GET "ok" 'no)"}) {
        try {
            RedisProvider::Tokenize(line);
            ADD_FAILURE() << line;
        } catch (const util::FormatError& e) {
            EXPECT_EQ(std::string(e.what()), "Unterminated quote in: " + line);
        }
    }
}

// A key quoted for a SHOW line must survive the script splitter (no
// backslash escapes outside MySQL), the line split and the tokenizer.
TEST(RedisQuote, RoundTripsThroughSplitterAndTokenizer) {
    // The set covers quotes of both kinds, semicolons, newlines, comment markers, the empty key, a
    // trailing backslash and a key that looks like a second command.
    const std::vector<std::string> keys = {
        "plain",    "with space",       "a\";b",      "\"",        "\"\"",        "'",
        "a'b\"c;d", "semi;colon;",      "line\nfeed", "cr\rtab\t", "back\\slash", "\\\"",
        "中文键",   "-- not a comment", "# nor this", "",          "trailing\\",  "x\";SHOW y",
    };
    for (const std::string& key : keys) {
        const std::string line = "SHOW " + RedisProvider::Quote(key);
        // Quote must not emit a raw newline, since the line split would then cut the SHOW line in
        // two.
        EXPECT_EQ(line.find('\n'), std::string::npos) << key;
        // The ";\nGET other" tail checks that the splitter ends the statement only at the
        // semicolon outside the quotes and leaves the quoted text byte for byte.
        const std::vector<std::string> statements = SqlScriptSplitter::Split(line + ";\nGET other");
        ASSERT_EQ(statements.size(), 2U) << line;
        EXPECT_EQ(statements[0], line);
        EXPECT_EQ(RedisProvider::Tokenize(statements[0]), (Tokens{"SHOW", key})) << line;
    }
}

TEST(RedisQuote, Forms) {
    EXPECT_EQ(RedisProvider::Quote("a b"), "\"a b\"");
    EXPECT_EQ(RedisProvider::Quote("a\\b"), R"("a\\b")");
    // A double quote closes the double-quoted part, appears inside single quotes and reopens,
    // relying on the tokenizer joining adjacent parts: a"b becomes "a"'"'"b".
    EXPECT_EQ(RedisProvider::Quote("a\"b"), R"("a"'"'"b")");
    // The row limit, 5 here, is not written into the SHOW line.
    EXPECT_EQ(RedisProvider().SelectTopSql({std::nullopt, "k 1", std::nullopt}, 5), "SHOW \"k 1\"");
}

TEST(RedisReplyTable, ScalarsAndArrays) {
    // A scalar reply becomes one row in one value column; nil becomes a null cell, and integers
    // and status replies become their text.
    const auto nil = RedisProvider::ToTable(RedisReply::Nil());
    EXPECT_EQ(nil->TableName, "reply");
    ASSERT_EQ(nil->Columns.size(), 1U);
    EXPECT_EQ(nil->Columns[0].Name, "value");
    ASSERT_EQ(nil->Rows.size(), 1U);
    EXPECT_TRUE((*nil->Rows[0])[0].IsNull());

    EXPECT_EQ((*RedisProvider::ToTable(RedisReply::OfInteger(-42))->Rows[0])[0].ToString(), "-42");
    EXPECT_EQ(
        (*RedisProvider::ToTable(RedisReply::Of("OK", RedisReply::Kind::Status))->Rows[0])[0].ToString(),
        "OK");

    // [a, (nil), [1, [2, (nil), b]]] as EVAL can answer.
    const RedisReply nested = RedisReply::OfArray(
        {RedisReply::Of("a"), RedisReply::Nil(),
         RedisReply::OfArray(
             {RedisReply::OfInteger(1),
              RedisReply::OfArray({RedisReply::OfInteger(2), RedisReply::Nil(), RedisReply::Of("b")})})});
    // An array gives one row per element with a one-based "#" column; a top-level nil is a null
    // cell, while nested arrays are flattened to bracketed text with "(nil)" for nils.
    const auto table = RedisProvider::ToTable(nested);
    ASSERT_EQ(table->Columns.size(), 2U);
    EXPECT_EQ(table->Columns[0].Name, "#");
    EXPECT_EQ(table->Columns[1].Name, "value");
    ASSERT_EQ(table->Rows.size(), 3U);
    EXPECT_EQ((*table->Rows[0])[0].ToString(), "1");
    EXPECT_EQ((*table->Rows[0])[1].ToString(), "a");
    EXPECT_TRUE((*table->Rows[1])[1].IsNull());
    EXPECT_EQ((*table->Rows[2])[0].ToString(), "3");
    EXPECT_EQ((*table->Rows[2])[1].ToString(), "[1, [2, (nil), b]]");

    // An empty array yields no rows, though Text still renders it as "[]".
    EXPECT_TRUE(RedisProvider::ToTable(RedisReply::OfArray({}))->Rows.empty());
    EXPECT_EQ(RedisProvider::Text(RedisReply::OfArray({})), "[]");
}

TEST(RedisConfigParse, EndPointsAndOptions) {
    // Entries without '=' are endpoints, trimmed, with port 6379 added when absent; keyword case
    // is ignored; a value is split only at the first '=', so "password=p=w" keeps "p=w".
    const RedisConfig c = RedisConfig::Parse(
        "a.example:7000, b , User=u1,password=p=w,defaultDatabase=4,SYNCTIMEOUT=250,connectTimeout=9,name=n,"
        "keepAlive=60,abortConnect=false,allowAdmin=true,ssl=false");
    ASSERT_EQ(c.EndPoints.size(), 2U);
    EXPECT_EQ(c.EndPoints[0].ToString(), "a.example:7000");
    EXPECT_EQ(c.EndPoints[1].ToString(), "b:6379");
    EXPECT_EQ(c.User, "u1");
    EXPECT_EQ(c.Password, "p=w");
    EXPECT_EQ(c.DefaultDatabase, 4);
    EXPECT_EQ(c.SyncTimeoutMs, 250);
    EXPECT_EQ(c.ConnectTimeoutMs, 9);
    EXPECT_EQ(c.Name, "n");
    EXPECT_EQ(c.KeepAliveSeconds, 60);
    EXPECT_FALSE(c.AbortConnect);
    EXPECT_TRUE(c.AllowAdmin);
    // Empty text still yields the defaults, e.g. a 5000 ms sync timeout.
    EXPECT_EQ(RedisConfig::Parse("").SyncTimeoutMs, 5000);
}

TEST(RedisConfigParse, BadTextIsRefusedWithoutShowingValues) {
    struct Case {
        std::string text;
        std::string message_part;
    };
    // Each message names the keyword or problem but never echoes the value, which the TopSecret1
    // check below enforces even for a misspelled password keyword.
    const std::vector<Case> cases = {
        {"host,ssl=true", "ssl=true is not supported"},
        {"host,SSL=True", "ssl=true is not supported"},
        {"pasword=TopSecret1", "Keyword 'pasword' is not supported"},
        {"syncTimeout=soon", "needs a whole number"},
        {"abortConnect=maybe", "needs true or false"},
        {"host:notaport", "whole number"},
        {"host:0", "is not host:port"},
        {"syncTimeout=-1", "cannot be negative"},
    };
    for (const Case& c : cases) {
        try {
            RedisConfig::Parse(c.text);
            ADD_FAILURE() << c.text;
        } catch (const util::ArgumentError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
            EXPECT_EQ(message.find("TopSecret1"), std::string::npos) << message;
        }
    }
}

TEST(RedisBuildOptions, ProfileOverridesOptionsText) {
    ConnectionProfile profile;
    profile.Options =
        "other:1,elsewhere:2,user=ou,password=op,defaultDatabase=2,connectTimeout=1,syncTimeout=700";
    profile.Database = " -0 ";
    // The host argument replaces both endpoints of the options text and port 0 falls back to 6379;
    // user and password come from the options since the profile sets none; " -0 " trims to 0 and
    // overrides defaultDatabase=2.
    RedisConfig c = RedisProvider::BuildOptions(profile, std::nullopt, std::string("db.host"), 0);
    ASSERT_EQ(c.EndPoints.size(), 1U);
    EXPECT_EQ(c.EndPoints[0].ToString(), "db.host:6379");
    EXPECT_EQ(c.User, "ou");
    EXPECT_EQ(c.Password, "op");
    EXPECT_EQ(c.DefaultDatabase, 0);
    // The connectTimeout=1 from the options does not survive: the result holds 10000.
    EXPECT_EQ(c.ConnectTimeoutMs, 10000);
    EXPECT_EQ(c.SyncTimeoutMs, 700);
    EXPECT_TRUE(c.AbortConnect);
    EXPECT_TRUE(c.AllowAdmin);

    // Values that look like options stay values: nothing is parsed out of them.
    profile.User = "u,defaultDatabase=9";
    profile.Database = "three";
    // A blank host falls back to localhost with the given port; the user and password strings are
    // taken whole, commas and equals signs included.
    c = RedisProvider::BuildOptions(profile, std::string("p,ssl=true,x=y"), std::string(" "), 7001);
    EXPECT_EQ(c.EndPoints[0].ToString(), "localhost:7001");
    EXPECT_EQ(c.User, "u,defaultDatabase=9");
    EXPECT_EQ(c.Password, "p,ssl=true,x=y");
    EXPECT_EQ(c.DefaultDatabase, 2); // a non-numeric database leaves the setting alone

    ConnectionProfile bare;
    bare.Database = "+3";
    // An empty password string leaves no password, a missing host gives localhost, a negative port
    // gives 6379, and "+3" reads as database 3.
    c = RedisProvider::BuildOptions(bare, std::string(), std::nullopt, -5);
    EXPECT_EQ(c.EndPoints[0].ToString(), "localhost:6379");
    EXPECT_FALSE(c.Password.has_value());
    EXPECT_EQ(c.DefaultDatabase, 3);
    EXPECT_EQ(c.SyncTimeoutMs, 5000);
}

TEST(RedisProviderConnection, ClosedConnectionRefusesWork) {
    const RedisProvider provider;
    ConnectionProfile profile;
    profile.Database = "5";
    const auto connection = provider.CreateConnection(profile, std::string("pw"), std::string("h"), 0);
    // Database and DataSource are answered from the configuration before any Open, and the
    // connection string omits the password.
    EXPECT_EQ(connection->Database(), "5");
    EXPECT_EQ(connection->DataSource(), "h:6379");
    EXPECT_EQ(connection->ConnectionString().find("pw"), std::string::npos);
    EXPECT_EQ(connection->ServerVersion(), "");
    EXPECT_EQ(connection->State(), dorvane::core::data::ConnectionState::Closed);
    auto command = connection->CreateCommand();
    command->SetCommandText("PING");
    try {
        command->ExecuteReader({});
        ADD_FAILURE();
    } catch (const util::InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "Not connected.");
    }
    try {
        connection->BeginTransaction({});
        ADD_FAILURE();
    } catch (const util::NotSupportedError& e) {
        EXPECT_STREQ(e.what(), "Redis results are read-only here; use MULTI/EXEC commands.");
    }
    // ExecuteNonQuery with a parameter throws NotSupportedError, not the InvalidOperationError
    // that ExecuteReader gave on this same closed connection.
    command->AddParameter("@p0", 1);
    EXPECT_THROW(command->ExecuteNonQuery({}), util::NotSupportedError);
}

} // namespace
