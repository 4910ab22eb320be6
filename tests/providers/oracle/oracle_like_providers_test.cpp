#include "core/connections/connection_profile.hpp"
#include "core/util/errors.hpp"
#include "providers/firebird/firebird_connection_string_builder.hpp"
#include "providers/firebird/firebird_provider.hpp"
#include "providers/oracle/dameng_provider.hpp"
#include "providers/oracle/oracle_provider.hpp"
#include "providers/oracle/vendor_odbc_connection.hpp"

#include <gtest/gtest.h>

using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using dorvane::core::data::ConnectionStringBuilder;
using dorvane::core::data::DbObjectInfo;
using dorvane::core::data::DbObjectType;
using namespace dorvane::providers;
namespace util = dorvane::core::util;

namespace {

const FirebirdProvider kFirebird;
const OracleProvider kOracle;
const DamengProvider kDameng;

using Keys = std::vector<std::pair<std::string, std::string>>;

ConnectionProfile Profile(std::optional<std::string> user, std::optional<std::string> database,
                          std::optional<std::string> options = std::nullopt) {
    ConnectionProfile p;
    p.User = std::move(user);
    p.Database = std::move(database);
    p.Options = std::move(options);
    return p;
}

// The pairs as a reader of the text sees them, in order.
Keys Read(ConnectionStringBuilder builder, const std::string& text) {
    builder.Parse(text);
    return builder.Entries();
}

} // namespace

TEST(ExtensionProviders, FixedPropertiesAndStatements) {
    EXPECT_EQ(kFirebird.Kind(), DbKind::Firebird);
    EXPECT_EQ(kOracle.Kind(), DbKind::Oracle);
    EXPECT_EQ(kDameng.Kind(), DbKind::Dameng);
    EXPECT_EQ(kFirebird.DisplayName(), "Firebird");
    EXPECT_EQ(kOracle.DisplayName(), "Oracle");
    EXPECT_EQ(kDameng.DisplayName(), "Dameng 达梦 (CDM)");
    EXPECT_EQ(kFirebird.DefaultPort(), 3050);
    EXPECT_EQ(kOracle.DefaultPort(), 1521);
    EXPECT_EQ(kDameng.DefaultPort(), 5236);
    for (const dorvane::core::data::IDbProvider* p :
         std::initializer_list<const dorvane::core::data::IDbProvider*>{&kFirebird, &kOracle, &kDameng}) {
        EXPECT_FALSE(p->IsFileBased());
        EXPECT_TRUE(p->SupportsSsh());
        EXPECT_TRUE(p->SupportsEditing());
        EXPECT_FALSE(p->BatchSeparator().has_value());
        EXPECT_EQ(p->QuoteIdentifier("a\"b"), "\"a\"\"b\"");
    }
    // ":p10" is one marker, not ":p1" and "0".
    EXPECT_EQ(kOracle.ParameterMarker(10), ":p10");
    EXPECT_EQ(kDameng.ParameterMarker(0), ":p0");
    EXPECT_EQ(kFirebird.ParameterMarker(3), "@p3");

    const DbObjectInfo qualified{"HR", "EMP", std::nullopt, DbObjectType::Table};
    const DbObjectInfo plain{std::nullopt, "Items", std::nullopt, DbObjectType::Table};
    EXPECT_EQ(kOracle.SelectTopSql(qualified, 50), "SELECT * FROM \"HR\".\"EMP\" FETCH FIRST 50 ROWS ONLY");
    EXPECT_EQ(kDameng.SelectTopSql(qualified, 50), "SELECT * FROM \"HR\".\"EMP\" LIMIT 50");
    EXPECT_EQ(kFirebird.SelectTopSql(plain, 7), "SELECT * FROM \"Items\" ROWS 7");
}

TEST(ExtensionProviders, FirebirdConnectionString) {
    // Blank host, port 0, no user: the defaults, with the fixed settings.
    EXPECT_EQ(
        Read(FirebirdConnectionStringBuilder(),
             kFirebird.BuildConnectionString(Profile(std::nullopt, "/data/a.fdb"), std::nullopt, "  ", 0)),
        (Keys{{"data source", "localhost"},
              {"port number", "3050"},
              {"initial catalog", "/data/a.fdb"},
              {"user id", "SYSDBA"},
              {"password", ""},
              {"character set", "UTF8"},
              {"dialect", "3"},
              {"connection timeout", "15"}}));
    // An empty user is SYSDBA too; a password holding ";" and "=" stays one
    // value, and the options follow after one ";".
    const Keys keys = Read(FirebirdConnectionStringBuilder(),
                           kFirebird.BuildConnectionString(Profile("", std::nullopt, ";role=READER"),
                                                           "p;initial catalog=/x.fdb", "db", 3051));
    EXPECT_EQ(keys[0], (std::pair<std::string, std::string>{"data source", "db"}));
    EXPECT_EQ(keys[1].second, "3051");
    EXPECT_EQ(keys[2].second, "");
    EXPECT_EQ(keys[3].second, "SYSDBA");
    EXPECT_EQ(keys[4].second, "p;initial catalog=/x.fdb");
    EXPECT_EQ(keys.back(), (std::pair<std::string, std::string>{"role", "READER"}));
    EXPECT_THROW(FirebirdConnectionStringBuilder("timeout=3"), util::ArgumentError);
}

TEST(ExtensionProviders, OracleConnectionString) {
    const struct {
        std::optional<std::string> host;
        int port;
        std::optional<std::string> database;
        std::string source;
    } cases[] = {
        {"db.example", 0, "ORCLPDB1", "db.example:1521/ORCLPDB1"},
        {"db.example", 1522, "svc", "db.example:1522/svc"},
        {"db.example", 0, std::nullopt, "db.example:1521/"},
        {std::nullopt, 0, "svc", "localhost:1521/svc"},
        {" ", -1, "svc", "localhost:1521/svc"},
    };
    for (const auto& c : cases) {
        const Keys keys =
            Read(OracleConnectionStringBuilder(),
                 kOracle.BuildConnectionString(Profile(std::nullopt, c.database), "pw", c.host, c.port));
        EXPECT_EQ(keys, (Keys{{"Data Source", c.source},
                              {"User ID", ""},
                              {"Password", "pw"},
                              {"Connection Timeout", "15"}}))
            << c.source;
    }
}

TEST(ExtensionProviders, DamengConnectionString) {
    const struct {
        std::optional<std::string> user;
        std::optional<std::string> database;
        Keys want;
    } cases[] = {
        // An empty user name is sent as it is; only a missing one is SYSDBA.
        {"", "APP", {{"Server", "dm"}, {"Port", "5236"}, {"User Id", ""}, {"PWD", "x"}, {"Schema", "APP"}}},
        {std::nullopt,
         std::nullopt,
         {{"Server", "dm"}, {"Port", "5236"}, {"User Id", "SYSDBA"}, {"PWD", "x"}}},
        {"u", "  ", {{"Server", "dm"}, {"Port", "5236"}, {"User Id", "u"}, {"PWD", "x"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(DamengConnectionStringBuilder(),
                       kDameng.BuildConnectionString(Profile(c.user, c.database), "x", "dm", 0)),
                  c.want);
    }
}

TEST(ExtensionProviders, OracleLikeCatalogueText) {
    const std::string cs = "SYS_CONTEXT('USERENV','CURRENT_SCHEMA')";
    EXPECT_EQ(kOracle.ObjectsSql(DbObjectType::Table),
              "SELECT OWNER, TABLE_NAME FROM ALL_TABLES WHERE OWNER = " + cs + " ORDER BY 2");
    EXPECT_EQ(kDameng.ObjectsSql(DbObjectType::View),
              "SELECT OWNER, VIEW_NAME FROM ALL_VIEWS WHERE OWNER = " + cs + " ORDER BY 2");
    EXPECT_EQ(kOracle.ObjectsSql(DbObjectType::Routine),
              "SELECT OWNER, OBJECT_NAME FROM ALL_OBJECTS WHERE OWNER = " + cs +
                  " AND OBJECT_TYPE IN ('PROCEDURE','FUNCTION','PACKAGE') ORDER BY 2");
    for (const DbObjectType t : {DbObjectType::Column, static_cast<DbObjectType>(9)}) {
        EXPECT_FALSE(kOracle.ObjectsSql(t).has_value());
        EXPECT_FALSE(kFirebird.ObjectsSql(t).has_value());
    }

    // The names are literals in the text (the stand-in test runs it).
    const auto tail = [](const std::string& sql) { return sql.substr(sql.find(" FROM ALL_TAB_COLUMNS C")); };
    EXPECT_EQ(tail(kOracle.ColumnsSql({std::nullopt, "EMP", std::nullopt, DbObjectType::Table})),
              " FROM ALL_TAB_COLUMNS C WHERE C.OWNER = " + cs + " AND C.TABLE_NAME = 'EMP' ORDER BY C.COLUMN_ID");
    EXPECT_EQ(tail(kDameng.ColumnsSql({"", "EMP", std::nullopt, DbObjectType::Table})),
              " FROM ALL_TAB_COLUMNS C WHERE C.OWNER = " + cs + " AND C.TABLE_NAME = 'EMP' ORDER BY C.COLUMN_ID");
    EXPECT_EQ(tail(kOracle.ColumnsSql({"O'B", "it's", std::nullopt, DbObjectType::Table})),
              " FROM ALL_TAB_COLUMNS C WHERE C.OWNER = 'O''B' AND C.TABLE_NAME = 'it''s' ORDER BY C.COLUMN_ID");
    EXPECT_EQ(OracleLikeProvider::Lit(""), "''");
    EXPECT_EQ(OracleLikeProvider::Lit("''"), "''''''");
}

TEST(ExtensionProviders, FirebirdCatalogueBindsTheTableOnly) {
    const std::string sql = kFirebird.ColumnsSql({std::nullopt, "T", std::nullopt, DbObjectType::Table});
    EXPECT_NE(sql.find("RF.RDB$RELATION_NAME = @t ORDER BY RF.RDB$FIELD_POSITION"), std::string::npos);
    EXPECT_EQ(sql.find("@s"), std::string::npos);
    EXPECT_EQ(*kFirebird.ObjectsSql(DbObjectType::Table),
              "SELECT NULL, TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$VIEW_BLR IS NULL AND "
              "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 2");
}

TEST(VendorOdbcPlan, DriverKeywordsAndDriverChoice) {
    const std::vector<std::string> installed = {"FreeTDS", "Oracle 21 ODBC driver", "DM8 ODBC DRIVER"};
    const auto oracle =
        PlanOracleOdbc(OracleConnectionStringBuilder(
                           "Data Source=h:1521/svc;User ID=scott;Password=\"ti;ger\";Connection Timeout=9"),
                       installed);
    EXPECT_EQ(oracle.DriverConnectionString,
              "DRIVER=Oracle 21 ODBC driver;DBQ=h:1521/svc;UID=scott;PWD={ti;ger};");
    EXPECT_EQ(oracle.LoginTimeoutSeconds, 9);
    EXPECT_EQ(oracle.DataSource, "h:1521/svc");

    const auto dameng = PlanDamengOdbc(
        DamengConnectionStringBuilder("Server=dm;Port=5236;User Id=SYSDBA;PWD=\"a;b\";Schema=\"A\"\"B\""),
        installed);
    EXPECT_EQ(dameng.DriverConnectionString,
              "DRIVER=DM8 ODBC DRIVER;SERVER=dm;TCP_PORT=5236;UID=SYSDBA;PWD={a;b};");
    EXPECT_EQ(dameng.SessionStatements, (std::vector<std::string>{"SET SCHEMA \"A\"\"B\""}));

    // A Driver key names the driver; without a vendor driver the error says
    // which one is missing.
    EXPECT_EQ(PlanOracleOdbc(OracleConnectionStringBuilder("Data Source=h:1/s;Driver=My Oracle"), {})
                  .DriverConnectionString.substr(0, 17),
              "DRIVER=My Oracle;");
    try {
        PlanDamengOdbc(DamengConnectionStringBuilder("Server=dm"), {"FreeTDS", "Oracle 21"});
        FAIL() << "no DM driver";
    } catch (const util::NotSupportedError& e) {
        EXPECT_STREQ(e.what(), kDamengDriverMissing);
    }
}

TEST(VendorOdbcPlan, OpeningWithoutTheVendorDriverNamesIt) {
    // No Oracle or DM driver is registered on this machine (only FreeTDS,
    // PostgreSQL and MariaDB are packaged).
    const ConnectionProfile profile = Profile("scott", "svc");
    for (const auto& [provider, message] :
         std::initializer_list<std::pair<const dorvane::core::data::IDbProvider*, const char*>>{
             {&kOracle, kOracleDriverMissing}, {&kDameng, kDamengDriverMissing}}) {
        auto connection = provider->CreateConnection(profile, "pw", "127.0.0.1", 0);
        try {
            connection->Open({});
            FAIL() << message;
        } catch (const util::NotSupportedError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}
