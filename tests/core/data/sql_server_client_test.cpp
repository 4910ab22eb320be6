// The SQL Server client without a server (none can run here): how the
// client's keys become a freetds.conf section and FreeTDS keywords, what is
// refused, how the section file is kept, and the quoting of driver values.

#include "core/data/odbc/free_tds_config.hpp"
#include "core/data/odbc/odbc_connection_string.hpp"
#include "core/data/odbc/sql_server_client.hpp"
#include "core/data/odbc/sql_server_odbc_connection.hpp"
#include "core/data/sql_server_provider.hpp"
#include "core/util/errors.hpp"
#include "tests/core/data/fake_tds_server.hpp"
#include "tests/support/test_support.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using namespace dorvane::core::data;
namespace util = dorvane::core::util;

namespace {

const SqlServerProvider kProvider;

// Builds a plan from client text alone. The config names a file that does not exist, so these
// cases depend on nothing on disk. The ca_file argument is the config's CA. The "test CA" case
// expects that path back in the section, and the default cases expect "system".
SqlServerOdbcPlan PlanFor(const std::string& client_text, const std::string& ca_file = "system") {
    return PlanSqlServerConnection(SqlServerConnectionStringBuilder(client_text),
                                   FreeTdsConfig("/nonexistent/freetds.conf", ca_file));
}

// The provider's text for a profile, as the session builds it.
std::string ProviderText(const std::string& host, int port, const std::optional<std::string>& options,
                         const std::string& password = "pw", bool integrated = false) {
    // Only the fields the provider reads for SQL Server are set. Host and port are passed
    // separately to BuildConnectionString. Port 0 is the case that leaves the port to the plan,
    // which then expects 1433.
    ConnectionProfile p;
    p.Kind = DbKind::SqlServer;
    p.Host = host;
    p.Database = "app";
    p.User = "sa";
    p.IntegratedSecurity = integrated;
    p.Options = options;
    return kProvider.BuildConnectionString(p, password, host, port);
}

// FreeTDS reads the section file FREETDSCONF names: each test gets its own.
// TDSPORT and TDSVER would override the section; the tests must not see them.
class SqlServerClientTest : public testing::Test {
protected:
    // The two variables are cleared first, so values inherited from the shell cannot change the
    // port or TDS version FreeTDS uses against the section. The overwrite flag 1 replaces any
    // earlier FREETDSCONF with this test's own file.
    void SetUp() override {
        ::unsetenv("TDSPORT");
        ::unsetenv("TDSVER");
        ::setenv("FREETDSCONF", conf_.c_str(), 1);
    }
    // Leaves FREETDSCONF unset, and the next test's SetUp points it at that test's own file.
    void TearDown() override { ::unsetenv("FREETDSCONF"); }

    // The path lies inside the test's temporary folder. No file exists there until a connection is
    // opened or a test writes one.
    const std::filesystem::path& Conf() const { return conf_; }

private:
    // Declared before conf_ so that it is constructed first: conf_'s initializer reads dir_, and
    // members are initialized in declaration order.
    dorvane::tests::TempDir dir_;
    std::filesystem::path conf_ = dir_ / "freetds.conf";
};

} // namespace

TEST_F(SqlServerClientTest, ProfilesBecomeASectionAndDriverKeywords) {
    // Each case pairs client text with the plan it must yield. port and ca are optional because a
    // named instance carries no port and a trusted certificate carries no CA file.
    const struct {
        const char* why;
        std::string client;
        std::string host;
        std::optional<int> port;
        std::string instance;
        bool require;
        std::optional<std::string> ca;
        std::string driver_tail; // after DRIVER, SERVERNAME, TDS_Version and ClientCharset
        // Comes from Connect Timeout. It is 15 where the text sets none and 0 where "Connect
        // Timeout=0" is given.
        int login_timeout;
    } cases[] = {
        {"the provider's default: encryption required, certificate checked",
         ProviderText("db.example.org", 0, std::nullopt), "db.example.org", 1433, "", true, "system",
         "Database=app;UID=sa;PWD=pw", 15},
        {"another port", ProviderText("db.example.org", 1434, std::nullopt), "db.example.org", 1434, "", true,
         "system", "Database=app;UID=sa;PWD=pw", 15},
        {"options opt into trusting the certificate (later keys win)",
         ProviderText("db.example.org", 0, "Trust Server Certificate=True"), "db.example.org", 1433, "", true,
         std::nullopt, "Database=app;UID=sa;PWD=pw", 15},
        {"options opt into optional encryption", ProviderText("db.example.org", 0, "Encrypt=Optional"),
         "db.example.org", 1433, "", false, "system", "Database=app;UID=sa;PWD=pw", 15},
        {"both, with the synonyms",
         ProviderText("db.example.org", 0, "TrustServerCertificate=yes;Encrypt=no"), "db.example.org", 1433,
         "", false, std::nullopt, "Database=app;UID=sa;PWD=pw", 15},
        {"a named instance is looked up, no port", ProviderText("db\\SQLEXPRESS", 0, std::nullopt), "db",
         std::nullopt, "SQLEXPRESS", true, "system", "Database=app;UID=sa;PWD=pw", 15},
        {"a port wins over the instance", ProviderText("db\\SQLEXPRESS", 1500, std::nullopt), "db", 1500, "",
         true, "system", "Database=app;UID=sa;PWD=pw", 15},
        {"integrated security sends no password", ProviderText("db", 0, std::nullopt, "pw", true), "db", 1433,
         "", true, "system", "Database=app;Trusted_Connection=Yes", 15},
        {"a password with ; = { } is braced, '}}' left as it is",
         ProviderText("db", 0, std::nullopt, "p;w=d}}x"), "db", 1433, "", true, "system",
         "Database=app;UID=sa;PWD={p;w=d}}x}", 15},
        {"the test CA of the config", "Data Source=127.0.0.1,1433;User ID=u;Password=p", "127.0.0.1", 1433,
         "", true, "/tmp/test-ca.pem", "UID=u;PWD=p", 15},
        {"bare keys: safe defaults, no database", "Server=h;Connect Timeout=0;UID=u;PWD=", "h", 1433, "",
         true, "system", "UID=u;PWD=", 0},
        {"a file attached on a real server", "Data Source=h;AttachDbFilename=/data/x.mdf;UID=u;PWD=p", "h",
         1433, "", true, "system", "UID=u;PWD=p;AttachDbFilename=/data/x.mdf", 15},
    };
    for (const auto& tc : cases) {
        // Adds the case's why to every failure reported in this iteration.
        SCOPED_TRACE(tc.why);
        // Trusting cases (ca unset) still pass "system", because they expect the section to carry
        // no CA whatever the config holds. The test-CA case passes "/tmp/test-ca.pem" and expects
        // it back.
        const SqlServerOdbcPlan plan =
            PlanFor(tc.client, tc.ca.value_or("system") == "system" ? "system" : *tc.ca);
        EXPECT_EQ(plan.Section.Host, tc.host);
        EXPECT_EQ(plan.Section.Port, tc.port);
        EXPECT_EQ(plan.Section.Instance, tc.instance);
        EXPECT_EQ(plan.Section.RequireEncryption, tc.require);
        EXPECT_EQ(plan.Section.CaFile, tc.ca);
        // The driver text always starts with the four fixed keywords, and each pair ends in ";".
        // SERVERNAME is the section's name, so host, port and encryption reach the driver only
        // through the section file; no tail holds them.
        EXPECT_EQ(plan.Settings.DriverConnectionString, "DRIVER=FreeTDS;SERVERNAME=" + plan.Section.Name() +
                                                            ";TDS_Version=7.4;ClientCharset=UTF-8;" +
                                                            tc.driver_tail + ";");
        EXPECT_EQ(plan.Settings.LoginTimeoutSeconds, tc.login_timeout);
        EXPECT_EQ(plan.Settings.Dialect, SqlDialect::SqlServer);
        EXPECT_TRUE(plan.Settings.WideTextParameters);
    }
}

TEST_F(SqlServerClientTest, SectionsAreNamedByEndpointAndSecurityMode) {
    FreeTdsSection a;
    a.Host = "db";
    a.Port = 1433;
    a.CaFile = "system";
    // The name must be "dorvane-" followed by 32 lowercase hex digits, 40 characters in all, as
    // the next three checks require.
    const std::string name = a.Name();
    EXPECT_EQ(name.rfind("dorvane-", 0), 0u);
    EXPECT_EQ(name.size(), 8u + 32u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 8), std::string::npos);
    // Only the CA path differs, and the name stays the same, so a new CA for one endpoint and mode
    // rewrites that endpoint's section.
    FreeTdsSection other_ca = a;
    other_ca.CaFile = "/tmp/ca.pem"; // same mode: the section is rewritten, not added
    EXPECT_EQ(other_ca.Name(), name);
    // Each lambda changes one input, and every change must give a new name. This includes dropping
    // the CA file, which turns a checked certificate into a trusted one.
    for (auto change : std::vector<void (*)(FreeTdsSection&)>{
             [](FreeTdsSection& s) { s.Host = "db2"; }, [](FreeTdsSection& s) { s.Port = 1434; },
             [](FreeTdsSection& s) {
                 // Port is reset where Instance is set, since a section carries one or the other,
                 // as in the planning cases.
                 s.Port.reset();
                 s.Instance = "X";
             },
             [](FreeTdsSection& s) { s.RequireEncryption = false; },
             [](FreeTdsSection& s) { s.CaFile.reset(); }}) {
        FreeTdsSection b = a;
        change(b);
        EXPECT_NE(b.Name(), name);
    }
    // The lines are host, port, tds version, encryption and ca file in that order, each
    // tab-indented. RequireEncryption true gives "require".
    EXPECT_EQ(a.Text(),
              "[" + name +
                  "]\n\thost = db\n\tport = 1433\n\ttds version = 7.4\n\tencryption = require\n\tca file = "
                  "system\n");
    // With no port and no CA, those lines are left out and instance follows host.
    // RequireEncryption false gives "request".
    FreeTdsSection trusting;
    trusting.Host = "db";
    trusting.Instance = "SQLEXPRESS";
    trusting.RequireEncryption = false;
    EXPECT_EQ(trusting.Text(),
              "[" + trusting.Name() +
                  "]\n\thost = db\n\tinstance = SQLEXPRESS\n\ttds version = 7.4\n\tencryption = "
                  "request\n");
}

TEST_F(SqlServerClientTest, WhatCannotBeReachedSafelyIsRefusedClearly) {
    const struct {
        std::string client;
        const char* kind; // "argument" or "not supported"
        // Compared with find, so a fragment of the message suffices.
        const char* message_part;
    } cases[] = {
        {ProviderText("", 0, std::nullopt), "argument", "data source is empty"},
        {"Data Source=(LocalDB)\\MSSQLLocalDB;AttachDbFilename=C:\\x.mdf;Integrated Security=True",
         "not supported", "SQL Server LocalDB is not available on this platform."},
        {"Data Source=(localdb)\\v11.0", "not supported", "LocalDB"},
        {"Data Source=db host", "argument", "host name"},
        {"Data Source=\"db;x\"", "argument", "host name"},
        {"Data Source=\"db#x\"", "argument", "host name"},
        {"Data Source=\"a=b\"", "argument", "host name"},
        {"Data Source=[::1]", "argument", "host name"},
        {std::string("Data Source=db\x01x"), "argument", "host name"},
        {"Data Source=db\\", "argument", "instance name"},
        {"Data Source=db\\in stance", "argument", "instance name"},
        {"Data Source=db,0", "argument", "port"},
        {"Data Source=db,65536", "argument", "port"},
        {"Data Source=db,abc", "argument", "port"},
        {"Data Source=db;Encrypt=Strict", "not supported", "Strict"},
        {"Data Source=db;Encrypt=Maybe", "argument", "Encrypt"},
        {"Data Source=db;Trust Server Certificate=perhaps", "argument", "Trust Server Certificate"},
        {"Data Source=db;Connect Timeout=-1", "argument", "Connect Timeout"},
        {ProviderText("db", 0, std::nullopt, "sec};ret"), "argument", "\"};\""},
        {ProviderText("db", 0, std::nullopt, "sec\nret"), "argument", "control character"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.client);
        try {
            PlanFor(tc.client);
            // Reached only if the text was planned without a refusal.
            ADD_FAILURE() << "accepted";
        } catch (const util::NotSupportedError& e) {
            EXPECT_STREQ(tc.kind, "not supported") << e.what();
            EXPECT_NE(std::string(e.what()).find(tc.message_part), std::string::npos) << e.what();
        } catch (const util::ArgumentError& e) {
            EXPECT_STREQ(tc.kind, "argument") << e.what();
            // The "sec" check runs for every argument error. Only the password cases contain "sec"
            // in their input, so only they can fail it.
            EXPECT_NE(std::string(e.what()).find(tc.message_part), std::string::npos) << e.what();
            // A refused password is named, never shown.
            EXPECT_EQ(std::string(e.what()).find("sec"), std::string::npos) << e.what();
        }
    }
}

TEST(OdbcConnectionStringTest, ValuesAreBracedTheWayFreeTdsReadsThem) {
    // What FreeTDS received for a braced value, measured with a fake
    // server: a braced value ends at the first "}" followed by ";" or by
    // the end, and "}}" is kept as it is.
    const struct {
        const char* value;
        const char* written;
    } cases[] = {
        {"plain", "plain"},     {"", ""},
        {"é表", "é表"},         {"p;w=d}}x", "{p;w=d}}x}"},
        {"abc}", "{abc}}"},     {"a{b", "{a{b}"},
        {"}", "{}}"},           {"a=b", "{a=b}"},
        {" lead", "{ lead}"},   {"trail ", "{trail }"},
        {"in side", "in side"}, {"'\"\\", "'\"\\"},
    };
    // The cases show the braces are added only for a value with ;, =, {, } or a leading or
    // trailing space. Inner spaces, quotes, backslashes and non-ASCII text pass bare, and an empty
    // value stays empty. For example, "abc}" becomes "{abc}}": the value's own "}" followed by the
    // closing brace.
    for (const auto& tc : cases) {
        EXPECT_EQ(OdbcConnectionStringWriter::QuoteValue("PWD", tc.value), tc.written) << tc.value;
    }
    // Add quotes each value the way QuoteValue does, and Text writes every pair followed by ";".
    OdbcConnectionStringWriter w;
    w.Add("UID", "u");
    w.Add("PWD", "abc}");
    w.Add("Database", "d;b");
    // Every pair ends in ";": at the very end FreeTDS keeps a closing brace.
    EXPECT_EQ(w.Text(), "UID=u;PWD={abc}};Database={d;b};");
    // "x};y" would reach FreeTDS as "x" and lose the rest: refused.
    for (const char* bad : {"x};y", "};", "a\tb", "a\rb"}) {
        // Each of these contains "};", where FreeTDS ends a braced value, or a control character,
        // like the newline refused in the planning cases.
        EXPECT_THROW(OdbcConnectionStringWriter::QuoteValue("PWD", bad), util::ArgumentError) << bad;
    }
    // Built with an explicit length of 3 so the NUL stays inside the value; the literal alone
    // would stop at "a".
    EXPECT_THROW(OdbcConnectionStringWriter::QuoteValue("PWD", std::string("a\0b", 3)), util::ArgumentError);
}

TEST(OdbcConnectionStringTest, KeywordMapsRenameTheKeysThatAreSet) {
    // The output follows the order of these pairs, not the order of the keys in the client text.
    const OdbcKeywordMap map({{"User ID", "UID"}, {"Password", "PWD"}, {"Initial Catalog", "DATABASE"}});
    // "User" is written, not "User ID", yet it becomes UID, so a synonym still finds its map
    // entry.
    SqlServerConnectionStringBuilder client("Password=p;User=u");
    OdbcConnectionStringWriter w;
    map.Apply(client, w);
    // The map's order, only the keys present, values quoted.
    EXPECT_EQ(w.Text(), "UID=u;PWD=p;");
    // The double quotes are client syntax. Apply receives p;w, and the writer braces it for the
    // driver.
    SqlServerConnectionStringBuilder quoted("Password=\"p;w\"");
    OdbcConnectionStringWriter w2;
    map.Apply(quoted, w2);
    EXPECT_EQ(w2.Text(), "PWD={p;w};");
    // The lookup ignores case. A key absent from the map gives an empty string.
    EXPECT_EQ(map.DriverKey("password"), "PWD");
    EXPECT_EQ(map.DriverKey("Data Source"), "");
}

TEST_F(SqlServerClientTest, TheSectionFileKeepsOneSectionPerEndpoint) {
    // A folder separate from the fixture's file. "sub" does not exist yet, so Ensure must create
    // the parent folder.
    dorvane::tests::TempDir dir;
    const auto file = dir / "sub" / "freetds.conf";
    const FreeTdsConfig config(file, "system");
    FreeTdsSection a;
    a.Host = "a.example";
    a.Port = 1433;
    a.CaFile = "system";
    FreeTdsSection b;
    b.Host = "b.example";
    b.Instance = "X";

    config.Ensure(a);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Masked with 0777 so only the permission bits are compared: owner read and write, nothing for
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string first = dorvane::tests::ReadFile(file);
    EXPECT_NE(first.find(a.Text()), std::string::npos) << first;

    // The same section again: nothing is written (the file is the same inode).
    config.Ensure(a);
    struct stat again {};
    ASSERT_EQ(::stat(file.c_str(), &again), 0);
    // An unchanged inode shows the file was not replaced by a new one.
    EXPECT_EQ(again.st_ino, st.st_ino);

    config.Ensure(b);
    std::string text = dorvane::tests::ReadFile(file);
    ASSERT_NE(text.find(a.Text()), std::string::npos);
    // A section for a new endpoint goes after the sections already there.
    EXPECT_LT(text.find(a.Text()), text.find(b.Text()));

    // A hand-made section survives; a changed one of ours is rewritten in place.
    dorvane::tests::WriteFile(file, text + "[mine]\n\thost = elsewhere\n");
    // a2 has a's name, because a CA change keeps the name. So Ensure finds a's section by name and
    // replaces its text.
    FreeTdsSection a2 = a;
    a2.CaFile = "/etc/ssl/other.pem";
    config.Ensure(a2);
    text = dorvane::tests::ReadFile(file);
    // The old text is gone and a2 keeps a's place before b. The hand-written section survives. The
    // name occurs once, so nothing was appended twice.
    EXPECT_EQ(text.find(a.Text()), std::string::npos);
    EXPECT_LT(text.find(a2.Text()), text.find(b.Text()));
    EXPECT_NE(text.find("[mine]\n\thost = elsewhere\n"), std::string::npos);
    EXPECT_EQ(text.find(a2.Name()), text.rfind(a2.Name()));

    // A CA path containing '#' is refused when the config is constructed.
    EXPECT_THROW(FreeTdsConfig(file, "bad#ca"), util::ArgumentError);
}

TEST_F(SqlServerClientTest, TheDefaultFileIsInTheDataFolderAndNotCreatedByNaming) {
    dorvane::tests::TempDir dir;
    const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
    // Copied into strings, since the next setenv may invalidate the pointers getenv returned.
    const std::string xdg_before = saved_xdg != nullptr ? saved_xdg : "";
    const char* saved_conf = std::getenv("FREETDSCONF");
    const std::string conf_before = saved_conf != nullptr ? saved_conf : "";
    ::setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    // With XDG_CONFIG_HOME set, the default is that folder, then "Dorvane", then "freetds.conf".
    EXPECT_EQ(FreeTdsConfig::DefaultPath(), dir.Path() / "Dorvane" / "freetds.conf");
    // Sets FREETDSCONF to the default path, replacing the fixture's value.
    FreeTdsConfig::InstallEnvironment();
    EXPECT_STREQ(std::getenv("FREETDSCONF"), (dir.Path() / "Dorvane" / "freetds.conf").c_str());
    EXPECT_EQ(FreeTdsConfig::FromEnvironment().File(), dir.Path() / "Dorvane" / "freetds.conf");
    // Naming and installing the path create nothing on disk.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "Dorvane"));
    ::unsetenv("FREETDSCONF");
    // Without FREETDSCONF, FromEnvironment throws rather than falling back to the default path.
    EXPECT_THROW(FreeTdsConfig::FromEnvironment(), util::InvalidOperationError);
    ::setenv("XDG_CONFIG_HOME", xdg_before.c_str(), 1);
    // FREETDSCONF is set again only if it had a value; TearDown unsets it in either case.
    if (!conf_before.empty()) {
        ::setenv("FREETDSCONF", conf_before.c_str(), 1);
    }
}

TEST_F(SqlServerClientTest, OpeningWritesTheSectionAndFreeTdsUsesIt) {
    // The fixture's file, the one SetUp put in FREETDSCONF, where CreateSqlServerConnection looks.
    const auto file = Conf();
    // A port with nothing listening: FreeTDS, reading our section, is
    // refused at once.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero from the value-initialization, which asks the kernel for any free
    // loopback port. getsockname then reports the one chosen.
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // ntohs turns the port from network into host byte order.
    const int port = ntohs(address.sin_port);
    ::close(probe);

    auto c = CreateSqlServerConnection("Data Source=127.0.0.1," + std::to_string(port) +
                                       ";User ID=sa;Password=pw;Connect Timeout=5");
    // DataSource returns the Data Source as given, host and port joined by the comma.
    EXPECT_EQ(c->DataSource(), "127.0.0.1," + std::to_string(port));
    try {
        // The section is written before the connect is tried, so the file can be checked after the
        // failure.
        c->Open({});
        ADD_FAILURE() << "connected to nothing";
    } catch (const util::DbException& e) {
        // The driver was found, read the section and was refused; that is no
        // certificate problem, so no hint about one.
        EXPECT_EQ(e.SqlState(), "08S01") << e.what();
        // 08S01 is the ODBC state for a failed communication link, and the text is what the driver
        // reports on a refused connect.
        EXPECT_NE(std::string(e.what()).find("Adaptive Server is unavailable"), std::string::npos)
            << e.what();
        EXPECT_EQ(std::string(e.what()).find("Trust Server Certificate"), std::string::npos) << e.what();
    }
    // A failed Open leaves the connection Closed.
    EXPECT_EQ(c->State(), ConnectionState::Closed);
    const std::string text = dorvane::tests::ReadFile(file);
    // The port line must follow the host line directly, with this test's port.
    EXPECT_NE(text.find("\thost = 127.0.0.1\n\tport = " + std::to_string(port) + "\n"), std::string::npos)
        << text;

    // Refusals come before anything is written or sent.
    std::filesystem::remove(file);
    auto local = CreateSqlServerConnection(
        "Data Source=(LocalDB)\\MSSQLLocalDB;AttachDbFilename=/x.mdf;Integrated Security=True");
    // The file was removed just before, so its absence afterwards shows the LocalDB refusal wrote
    // nothing.
    EXPECT_THROW(local->Open({}), util::NotSupportedError);
    EXPECT_FALSE(std::filesystem::exists(file));
    // A config file FreeTDS does not read is refused before anything is sent.
    EXPECT_THROW(SqlServerOdbcConnection("Data Source=h", FreeTdsConfig(Conf().string() + ".other")).Open({}),
                 util::InvalidOperationError);
    ::unsetenv("FREETDSCONF");
    // Without FREETDSCONF the client says so rather than writing elsewhere.
    EXPECT_THROW(CreateSqlServerConnection("Data Source=h")->Open({}), util::InvalidOperationError);
    // Unknown keys fail when the connection is made, as for every client.
    EXPECT_THROW(CreateSqlServerConnection("Data Source=h;No Such Key=1"), util::ArgumentError);
}

namespace {

// Opens a SQL Server connection to the fake server; returns the error text.
std::string OpenAgainst(const dorvane::tests::FakeTdsServer& server, const std::filesystem::path& conf,
                        const std::string& more) {
    // `more` comes after Connect Timeout=5, and later keys win, so a caller's own value for a key
    // would take effect.
    SqlServerOdbcConnection c("Data Source=127.0.0.1," + std::to_string(server.Port()) +
                                  ";Connect Timeout=5;" + more,
                              FreeTdsConfig(conf));
    try {
        c.Open({});
    } catch (const util::DbException& e) {
        // The SQL state is appended in brackets so callers can search for a code such as
        // "[08001]".
        return std::string(e.what()) + " [" + e.SqlState() + "]";
    }
    // Returned only when Open succeeds, which none of the tests below expect.
    return "opened";
}

} // namespace

TEST_F(SqlServerClientTest, AgainstAFakeServerThePasswordGoesOutOnlyAsAllowed) {
    const auto conf = Conf();
    {
        // Encryption required (the default): a server that cannot encrypt
        // never sees the login, so never the password.
        dorvane::tests::FakeTdsServer server(dorvane::tests::FakeTdsServer::kEncryptNotSupported);
        const std::string error = OpenAgainst(server, conf, "User ID=sa;Password=secret");
        // Wait returns what the server saw from this client. PreLogin true shows the client got
        // that far.
        const auto seen = server.Wait();
        EXPECT_TRUE(seen.PreLogin);
        // No LOGIN7 packet arrived, so the password never left the client.
        EXPECT_FALSE(seen.Login7.has_value()) << error;
        // FreeTDS says only "Unable to connect to data source"; we add why.
        EXPECT_NE(error.find("[08001]"), std::string::npos) << error;
        // Both ways to relax the requirement are named, each in quotes.
        EXPECT_NE(error.find("\"Encrypt=Optional\""), std::string::npos) << error;
        EXPECT_NE(error.find("\"Trust Server Certificate=True\""), std::string::npos) << error;
    }
    {
        // A server that will encrypt: the client starts TLS (inside PRELOGIN
        // packets) before any login.
        dorvane::tests::FakeTdsServer server(dorvane::tests::FakeTdsServer::kEncryptOn);
        const std::string error = OpenAgainst(server, conf, "User ID=sa;Password=secret");
        const auto seen = server.Wait();
        // 0x12 is the TDS PRELOGIN packet type. The packet after the server's answer is again
        // PRELOGIN, carrying the TLS handshake rather than a login.
        EXPECT_EQ(seen.NextPacketType, 0x12) << error;
        EXPECT_FALSE(seen.Login7.has_value()) << error;
    }
    // Optional encryption and a trusted certificate, opted into: a plain
    // login, which shows what FreeTDS made of the braced values.
    for (const std::string password : {"p;w=d}}x", "abc}", "a{b", "plain", " blank ", "é表", ""}) {
        dorvane::tests::FakeTdsServer server(dorvane::tests::FakeTdsServer::kEncryptNotSupported);
        ConnectionProfile p;
        p.Kind = DbKind::SqlServer;
        // The user and database hold ";" and braces, so they go through the writer's braces just
        // as the password does.
        p.User = "us;er";
        p.Database = "d{b}";
        // Turns off required encryption and the certificate check, so the login goes unencrypted
        // and the server can read its fields.
        p.Options = "Encrypt=Optional;Trust Server Certificate=True;Connect Timeout=5";
        const std::string text =
            kProvider.BuildConnectionString(p, password, std::string("127.0.0.1"), server.Port());
        SqlServerOdbcConnection c(text, FreeTdsConfig(conf));
        try {
            c.Open({});
            ADD_FAILURE() << "the fake server let it in";
        } catch (const util::DbException& e) {
            // Nothing was required, so there is nothing to hint at.
            EXPECT_EQ(std::string(e.what()).find("Encrypt=Optional"), std::string::npos) << e.what();
        }
        const auto seen = server.Wait();
        // ASSERT_TRUE ends the test on failure, so Login7 is never dereferenced when absent.
        ASSERT_TRUE(seen.Login7.has_value()) << password;
        // The password must match exactly, the empty one included, which shows FreeTDS removed the
        // braces the writer added.
        EXPECT_EQ(seen.Login7->Password, password);
        EXPECT_EQ(seen.Login7->User, "us;er");
        EXPECT_EQ(seen.Login7->Database, "d{b}");
    }
}
