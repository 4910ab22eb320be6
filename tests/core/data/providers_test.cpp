/*
 * Checks, through tables of expected outputs, which fixed properties the four built-in database
 * providers report, how each turns a connection profile plus a password, host and port into a
 * connection string, and how each quotes identifiers and builds a first-rows query. A probe
 * provider derived from DbProviderBase runs the base class's column listing against an in-memory
 * SQLite connection, to show which parameters the base binds and how result cells become object
 * infos. The registry test works on the global registry, relies on the order of its first four
 * entries, and registers the original MySQL provider again at its end.
 */
#include "core/data/mysql_provider.hpp"
#include "core/data/postgresql_provider.hpp"
#include "core/data/provider_registry.hpp"
#include "core/data/sql_server_provider.hpp"
#include "core/data/sqlite/sqlite_connection.hpp"
#include "core/data/sqlite_provider.hpp"
#include "core/util/errors.hpp"

#include <gtest/gtest.h>

using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using namespace dorvane::core::data;
namespace util = dorvane::core::util;

namespace {

// One instance of each provider, shared by the tests below through references held in their case
// tables.
const SqliteProvider kSqlite;
const MySqlProvider kMySql;
const PostgreSqlProvider kPostgres;
const SqlServerProvider kSqlServer;

// Only Kind is set; every other field keeps its default, which the connection-string cases rely on
// when they expect missing values to come out empty or left out.
ConnectionProfile Profile(DbKind kind) {
    ConnectionProfile p;
    p.Kind = kind;
    return p;
}

} // namespace

// One row per provider; only SQL Server has a batch separator ("GO"), only SQLite is file based
// with port 0 and no SSH, and all four share the marker form and editing support checked below.
TEST(ProvidersTest, FixedProperties) {
    const struct {
        const IDbProvider& p;
        DbKind kind;
        const char* name;
        bool file;
        int port;
        bool ssh;
        std::optional<std::string> batch;
    } cases[] = {
        {kSqlite, DbKind::Sqlite, "SQLite", true, 0, false, std::nullopt},
        {kMySql, DbKind::MySql, "MySQL / MariaDB / OceanBase", false, 3306, true, std::nullopt},
        {kPostgres, DbKind::PostgreSql, "PostgreSQL", false, 5432, true, std::nullopt},
        {kSqlServer, DbKind::SqlServer, "SQL Server", false, 1433, true, "GO"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.p.Kind(), c.kind) << c.name;
        // No extra message here: a mismatch already prints both names.
        EXPECT_EQ(c.p.DisplayName(), c.name);
        EXPECT_EQ(c.p.IsFileBased(), c.file) << c.name;
        EXPECT_EQ(c.p.DefaultPort(), c.port) << c.name;
        EXPECT_EQ(c.p.SupportsSsh(), c.ssh) << c.name;
        EXPECT_EQ(c.p.BatchSeparator(), c.batch) << c.name;
        // Marker 12 becomes "@p12" for every provider, so one parameter naming serves all four
        // dialects.
        EXPECT_EQ(c.p.ParameterMarker(12), "@p12") << c.name;
        EXPECT_TRUE(c.p.SupportsEditing()) << c.name;
    }
}

TEST(ProvidersTest, ConnectionStringTable) {
    // Builds a profile of the given kind and lets the lambda set its fields, so each case states
    // only what differs from the defaults.
    auto with = [](DbKind kind, auto&& edit) {
        ConnectionProfile p = Profile(kind);
        edit(p);
        return p;
    };
    // An absent password, unlike the empty string "" of the first SQLite case: for SQLite both
    // write no Password key, while MySQL and SQL Server still write an empty "Password=".
    const std::optional<std::string> no_pw;
    const struct {
        std::string got;
        const char* want;
    } cases[] = {
        // SQLite: host and port unused; an empty password writes no key.
        {kSqlite.BuildConnectionString(with(DbKind::Sqlite, [](auto& p) { p.FilePath = "/d/x.db"; }), "", "h",
                                       9),
         "Data Source=/d/x.db;Mode=ReadWriteCreate"},
        {kSqlite.BuildConnectionString(with(DbKind::Sqlite, [](auto& p) { p.FilePath = "/d/a;b.db"; }), "pw"),
         "Data Source=\"/d/a;b.db\";Mode=ReadWriteCreate;Password=pw"},
        {kSqlite.BuildConnectionString(with(DbKind::Sqlite, [](auto& p) { p.Options = "Mode=ReadOnly"; }),
                                       no_pw),
         "Data Source=;Mode=ReadWriteCreate;Mode=ReadOnly"},
        // MySQL: port 0 means 3306; missing values are empty.
        {kMySql.BuildConnectionString(Profile(DbKind::MySql), no_pw, "db.local", 0),
         "Server=db.local;Port=3306;User ID=;Password=;Database=;Allow User Variables=True;Convert Zero "
         "DateTime=True;Connection Timeout=15"},
        {kMySql.BuildConnectionString(with(DbKind::MySql,
                                           [](auto& p) {
                                               // The expected string shows the password quoted in
                                               // double quotes, with its inner double quote doubled
                                               // ("p;w='d""x"), so its semicolon stays inside the
                                               // value.
                                               p.User = "root";
                                               p.Database = "shop";
                                               // Blanks and the leading semicolon are trimmed and
                                               // the trailing one kept, giving ";SslMode=None;"
                                               // after the fixed keys, as AppendOptions below does.
                                               p.Options = " ;SslMode=None; ";
                                           }),
                                      "p;w='d\"x", "10.0.0.2", 3307),
         "Server=10.0.0.2;Port=3307;User ID=root;Password=\"p;w='d\"\"x\";Database=shop;Allow User "
         "Variables=True;"
         "Convert Zero DateTime=True;Connection Timeout=15;SslMode=None;"},
        // PostgreSQL: a blank database means "postgres"; absent values are left out.
        {kPostgres.BuildConnectionString(with(DbKind::PostgreSql, [](auto& p) { p.Database = "  "; }), no_pw,
                                         "pg", 0),
         "Host=pg;Port=5432;Database=postgres;Timeout=15"},
        {kPostgres.BuildConnectionString(with(DbKind::PostgreSql,
                                              [](auto& p) {
                                                  p.User = "u";
                                                  // A database name that looks like key/value pairs is
                                                  // quoted as one value, so it cannot add a second
                                                  // host.
                                                  p.Database = "dbname=x host=127.0.0.2";
                                              }),
                                         "pw", "127.0.0.1", 55432),
         "Host=127.0.0.1;Port=55432;Username=u;Password=pw;Database=\"dbname=x host=127.0.0.2\";Timeout=15"},
        // SQL Server: 1433 and 0 give the bare host, other ports "host,port".
        {kSqlServer.BuildConnectionString(with(DbKind::SqlServer,
                                               [](auto& p) {
                                                   // Port 1434 is neither 1433 nor 0, so Data Source
                                                   // becomes "sql,1434"; a SQL login puts User ID and
                                                   // Password at the end.
                                                   p.User = "sa";
                                                   p.Database = "db";
                                               }),
                                          "pw", "sql", 1434),
         "Data Source=sql,1434;Initial Catalog=db;Integrated Security=False;Trust Server "
         "Certificate=False;Connect "
         "Timeout=15;Encrypt=Mandatory;User ID=sa;Password=pw"},
        {kSqlServer.BuildConnectionString(Profile(DbKind::SqlServer), no_pw, "sql", 1433),
         "Data Source=sql;Initial Catalog=;Integrated Security=False;Trust Server Certificate=False;Connect "
         "Timeout=15;Encrypt=Mandatory;User ID=;Password="},
        {kSqlServer.BuildConnectionString(
             with(DbKind::SqlServer, [](auto& p) { p.IntegratedSecurity = true; }), "pw", "sql", 0),
         "Data Source=sql;Initial Catalog=;Integrated Security=True;Trust Server Certificate=False;Connect "
         "Timeout=15;Encrypt=Mandatory"},
        // A blank host with a file attaches it to LocalDB (refused by the client on this platform).
        {kSqlServer.BuildConnectionString(with(DbKind::SqlServer,
                                               [](auto& p) {
                                                   // A blank host, both in the profile and as the host
                                                   // argument, together with a file path picks LocalDB
                                                   // with AttachDbFilename; with integrated security no
                                                   // user or password keys are written.
                                                   p.Host = " ";
                                                   p.FilePath = "C:\\data\\x.mdf";
                                                   p.IntegratedSecurity = true;
                                               }),
                                          no_pw, " ", 1433),
         "Data Source=(LocalDB)\\MSSQLLocalDB;Initial Catalog=;Integrated Security=True;Trust Server "
         "Certificate=False;Connect Timeout=15;Encrypt=Mandatory;AttachDbFilename=C:\\data\\x.mdf"},
        {kSqlServer.BuildConnectionString(Profile(DbKind::SqlServer), no_pw, std::nullopt, 0),
         "Data Source=;Initial Catalog=;Integrated Security=False;Trust Server Certificate=False;Connect "
         "Timeout=15;Encrypt=Mandatory;User ID=;Password="},
    };
    // Each string was built when the table was built; the loop only compares.
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

// An absent or blank option string leaves the base as it is; otherwise runs of semicolons at the
// join collapse to one ("A=1;;" and " ;B=2; " give "A=1;B=2;"), and even an empty base gets the
// separator (";B=2").
TEST(ProvidersTest, AppendOptionsKeepsOneSemicolonBetween) {
    EXPECT_EQ(DbProviderBase::AppendOptions("A=1", std::nullopt), "A=1");
    EXPECT_EQ(DbProviderBase::AppendOptions("A=1;", " \t "), "A=1;");
    EXPECT_EQ(DbProviderBase::AppendOptions("A=1;;", " ;B=2; "), "A=1;B=2;");
    EXPECT_EQ(DbProviderBase::AppendOptions("", "B=2"), ";B=2");
}

// MySQL and PostgreSQL hand back a Closed connection for host "h" and port 1, yet an unknown
// keyword in Options already throws ArgumentError from CreateConnection.
TEST(ProvidersTest, ServerClientsCheckOptionsWhenTheConnectionIsMade) {
    for (const IDbProvider* p :
         {static_cast<const IDbProvider*>(&kMySql), static_cast<const IDbProvider*>(&kPostgres)}) {
        ConnectionProfile profile = Profile(p->Kind());
        EXPECT_EQ(p->CreateConnection(profile, "pw", "h", 1)->State(), ConnectionState::Closed)
            << p->DisplayName();
        profile.Options = "No Such Key=1";
        try {
            // Must throw; reaching ADD_FAILURE means the bad keyword went through.
            p->CreateConnection(profile, "pw", "h", 1);
            ADD_FAILURE() << p->DisplayName();
        } catch (const util::ArgumentError& e) {
            EXPECT_STREQ(e.what(), "Keyword not supported: 'No Such Key'.");
        }
    }
    // The SQLite client parses its string at once too.
    ConnectionProfile sqlite = Profile(DbKind::Sqlite);
    sqlite.Options = "Mode=ReadOnly";
    // The built string is "Data Source=;Mode=ReadWriteCreate;Mode=ReadOnly"; the parsed settings
    // report ReadOnly, so the later Mode from Options wins.
    auto connection = kSqlite.CreateConnection(sqlite, std::nullopt, std::nullopt, 0);
    EXPECT_EQ(dynamic_cast<SqliteConnection&>(*connection).Settings().Mode(), SqliteOpenMode::ReadOnly);
}

// Each dialect doubles only its own closing quote (double quote for SQLite and PostgreSQL,
// backtick for MySQL, "]" for SQL Server) and passes the others through; an empty schema is
// written like no schema.
TEST(ProvidersTest, QuotingAndFirstRowsTable) {
    const DbObjectInfo bare{std::nullopt, "t", std::nullopt, DbObjectType::Table};
    const DbObjectInfo empty_schema{std::string(), "t", std::nullopt, DbObjectType::Table};
    // Schema and name hold the quote characters of all four dialects at once.
    const DbObjectInfo odd{std::string("my\"s`]"), "a\"b`c]d[", std::nullopt, DbObjectType::View};
    const struct {
        const DbProviderBase& p;
        const char* quoted_odd;
        const char* quoted_empty;
        const char* top_bare;
        const char* top_empty_schema;
        const char* top_odd;
    } cases[] = {
        {kSqlite, "\"a\"\"b`c]d[\"", "\"\"", "SELECT * FROM \"t\" LIMIT 10", "SELECT * FROM \"t\" LIMIT 10",
         "SELECT * FROM \"my\"\"s`]\".\"a\"\"b`c]d[\" LIMIT 10"},
        {kPostgres, "\"a\"\"b`c]d[\"", "\"\"", "SELECT * FROM \"t\" LIMIT 10", "SELECT * FROM \"t\" LIMIT 10",
         "SELECT * FROM \"my\"\"s`]\".\"a\"\"b`c]d[\" LIMIT 10"},
        {kMySql, "`a\"b``c]d[`", "``", "SELECT * FROM `t` LIMIT 10", "SELECT * FROM `t` LIMIT 10",
         "SELECT * FROM `my\"s``]`.`a\"b``c]d[` LIMIT 10"},
        {kSqlServer, "[a\"b`c]]d[]", "[]", "SELECT TOP (10) * FROM [t]", "SELECT TOP (10) * FROM [t]",
         "SELECT TOP (10) * FROM [my\"s`]]].[a\"b`c]]d[]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.p.QuoteIdentifier(odd.Name), c.quoted_odd) << c.p.DisplayName();
        EXPECT_EQ(c.p.QuoteIdentifier(""), c.quoted_empty) << c.p.DisplayName();
        EXPECT_EQ(c.p.SelectTopSql(bare, 10), c.top_bare) << c.p.DisplayName();
        EXPECT_EQ(c.p.SelectTopSql(empty_schema, 10), c.top_empty_schema) << c.p.DisplayName();
        EXPECT_EQ(c.p.SelectTopSql(odd, 10), c.top_odd) << c.p.DisplayName();
        EXPECT_FALSE(c.p.ObjectsSql(DbObjectType::Column)) << c.p.DisplayName();
        // An out-of-range kind gets no query, just as Column does.
        EXPECT_FALSE(c.p.ObjectsSql(static_cast<DbObjectType>(42))) << c.p.DisplayName();
    }
    EXPECT_FALSE(kSqlite.ObjectsSql(DbObjectType::Routine));
    // QualifiedName joins the raw, unquoted parts with a dot; with an empty schema ToString is
    // just the name.
    EXPECT_EQ(odd.QualifiedName(), "my\"s`].a\"b`c]d[");
    EXPECT_EQ(empty_schema.ToString(), "t");
}

namespace {

// A provider whose column query shows what the base binds.
class ProbeProvider final : public DbProviderBase {
public:
    // ColumnsSql returns this text for every object, so each test chooses the query the base class
    // runs and can read back what it bound.
    explicit ProbeProvider(std::string columns_sql) : columns_sql_(std::move(columns_sql)) {}
    DbKind Kind() const override { return DbKind::Firebird; }
    std::string DisplayName() const override { return "probe"; }
    std::unique_ptr<DbConnection> CreateConnection(const ConnectionProfile&,
                                                   const std::optional<std::string>&,
                                                   const std::optional<std::string>&, int) const override {
        // An in-memory SQLite connection, returned unopened.
        return std::make_unique<SqliteConnection>("Data Source=:memory:");
    }
    // No objects query for any kind, which makes GetObjectsAsync return at once.
    std::optional<std::string> ObjectsSql(DbObjectType) const override { return std::nullopt; }
    std::string ColumnsSql(const DbObjectInfo&) const override { return columns_sql_; }

private:
    std::string columns_sql_;
};

} // namespace

TEST(ProvidersTest, BaseListingBindsSchemaAndNameOnlyWhenAsked) {
    SqliteConnection never_opened("Data Source=:memory:");
    // No objects SQL: empty, and the closed connection is never touched.
    EXPECT_TRUE(ProbeProvider("").GetObjectsAsync(never_opened, DbObjectType::Table, {}).empty());

    SqliteConnection c("Data Source=:memory:");
    // Opened, unlike never_opened above, because the column queries really run.
    c.Open({});
    const DbObjectInfo in_schema{std::string("s"), "tbl", std::nullopt, DbObjectType::Table};
    const DbObjectInfo no_schema{std::nullopt, "tbl", std::nullopt, DbObjectType::Table};
    const DbObjectInfo empty_schema{std::string(), "tbl", std::nullopt, DbObjectType::Table};

    // The query names @s and @t, so the base binds schema and name; coalesce turns a null schema
    // into "(null)".
    const ProbeProvider binds("SELECT coalesce(@s, '(null)'), @t");
    const auto a = binds.GetColumnsAsync(c, in_schema, {});
    ASSERT_EQ(a.size(), 1u);
    // One result row becomes a column whose Schema field holds the owner's qualified name "s.tbl",
    // whose Name is the first cell and whose Detail is the second.
    EXPECT_EQ(a[0], (DbObjectInfo{std::string("s.tbl"), "s", std::string("tbl"), DbObjectType::Column}));
    EXPECT_EQ(binds.GetColumnsAsync(c, no_schema, {})[0].Name, "(null)");
    // An empty schema is bound as empty text, not as null, unlike SelectTopSql, which treats it as
    // no schema.
    EXPECT_EQ(binds.GetColumnsAsync(c, empty_schema, {})[0].Name, "");

    // Without markers nothing is bound (SQLite would refuse an unknown one);
    // a single column leaves Detail unset; cells become invariant text.
    const ProbeProvider plain("SELECT 1.5 UNION ALL SELECT NULL");
    const auto b = plain.GetColumnsAsync(c, no_schema, {});
    ASSERT_EQ(b.size(), 2u);
    // Without a schema the owner is just "tbl"; 1.5 comes back as its invariant text, and with one
    // column Detail stays unset.
    EXPECT_EQ(b[0], (DbObjectInfo{std::string("tbl"), "1.5", std::nullopt, DbObjectType::Column}));
    // A NULL cell becomes an empty name.
    EXPECT_EQ(b[1].Name, "");
}

TEST(ProviderRegistryTest, BuiltInsUnknownKindsAndReplacement) {
    const auto all = ProviderRegistry::All();
    // At least four: further providers may follow the fixed first four.
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[0]->Kind(), DbKind::Sqlite);
    EXPECT_EQ(all[1]->Kind(), DbKind::MySql);
    EXPECT_EQ(all[2]->Kind(), DbKind::PostgreSql);
    EXPECT_EQ(all[3]->Kind(), DbKind::SqlServer);
    for (const DbKind kind : {DbKind::Sqlite, DbKind::MySql, DbKind::PostgreSql, DbKind::SqlServer}) {
        EXPECT_TRUE(ProviderRegistry::IsAvailable(kind));
    }

    const struct {
        DbKind kind;
        const char* message;
    } missing[] = {
        {DbKind::Access, "No provider for Access on this platform."},
        {DbKind::SqlCe, "No provider for SqlCe on this platform."},
        {static_cast<DbKind>(9), "No provider for 9 on this platform."},
    };
    for (const auto& m : missing) {
        EXPECT_FALSE(ProviderRegistry::IsAvailable(m.kind));
        try {
            ProviderRegistry::Get(m.kind);
            ADD_FAILURE() << m.message;
        } catch (const util::NotSupportedError& e) {
            EXPECT_STREQ(e.what(), m.message);
        }
    }
    // Registering null is refused with ArgumentNullError.
    EXPECT_THROW(ProviderRegistry::Register(nullptr), util::ArgumentNullError);

    // Replacing keeps the kind's place; the replaced provider stays usable.
    const ProviderPtr original = ProviderRegistry::Get(DbKind::MySql);
    ProviderRegistry::Register(std::make_shared<MySqlProvider>());
    const auto after = ProviderRegistry::All();
    EXPECT_EQ(after.size(), all.size());
    EXPECT_EQ(after[1]->Kind(), DbKind::MySql);
    EXPECT_NE(after[1], original);
    EXPECT_EQ(ProviderRegistry::Get(DbKind::MySql), after[1]);
    EXPECT_EQ(original->DefaultPort(), 3306);
    // Puts the original back, so later tests in the same process see the provider they saw before.
    ProviderRegistry::Register(original);
}
