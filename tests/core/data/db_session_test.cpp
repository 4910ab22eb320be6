/*
 * These tests check how DbSession opens, reports on and disposes of a connection, and how it sets
 * up an SSH tunnel for engines that use one. SQLite tests use real files. Server tests use a fake
 * engine registered under the Firebird kind, which hands out in-memory SQLite connections, and a
 * fake tunnel installed through SetSshTunnelOpener. The fake provider, its connections, the fake
 * tunnel and the test all share one Seen record by reference. That record holds what the session
 * passed and switches that make steps fail. Each test declares FakeServer before its sessions, so
 * the sessions are destroyed first and the default opener is restored last.
 */
#include "core/data/db_provider_base.hpp"
#include "core/data/db_session.hpp"
#include "core/data/provider_registry.hpp"
#include "core/data/sqlite/sqlite_connection.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::ConnectionSecrets;
using dorvane::core::connections::DbKind;
using dorvane::core::connections::ProfilePtr;
using namespace dorvane::core::data;
namespace util = dorvane::core::util;

namespace {

ProfilePtr SqliteProfile(const std::filesystem::path& file) {
    auto p = std::make_shared<ConnectionProfile>();
    p->Kind = DbKind::Sqlite;
    p->FilePath = file.string();
    return p;
}

// What the fake server engine and the fake tunnel saw.
struct Seen {
    // These three fields hold the host, port and password that CreateConnection last received.
    // Each call overwrites them.
    std::optional<std::string> host;
    int port = -1;
    std::optional<std::string> password;
    int connections = 0;
    // These two switches are read when a call is made, so a test can flip them between opens.
    bool fail_open = false;
    bool fail_version = false;
    // This stays empty until the opener runs, so has_value tells whether a tunnel was attempted.
    std::optional<dorvane::core::ssh::SshTunnelSettings> settings;
    std::string remote_host;
    int remote_port = -1;
    int timeout = -1;
    // FakeTunnel counts this up when it is built and down once when it is disposed. Zero after a
    // failure means the session released the tunnel.
    int tunnels_open = 0;
};

// A connection to an in-memory SQLite database standing in for a server.
class FakeServerConnection final : public SqliteConnection {
public:
    // Every fake connection gets its own empty in-memory database.
    explicit FakeServerConnection(Seen& seen) : SqliteConnection("Data Source=:memory:"), seen_(seen) {}
    void Open(std::stop_token token) override {
        if (seen_.fail_open) {
            // The error carries an SQL state, and the failure test checks that the caller receives
            // that state unchanged.
            throw util::DbException("password authentication failed", "28P01", 1);
        }
        SqliteConnection::Open(token);
    }
    std::string ServerVersion() const override {
        if (seen_.fail_version) {
            throw util::InvalidOperationError("no version");
        }
        return "fake 1.0";
    }

private:
    Seen& seen_;
};

// Registered under the Firebird kind with default port 3050, so profiles of that kind reach this
// fake.
class FakeServerProvider final : public DbProviderBase {
public:
    explicit FakeServerProvider(Seen& seen) : seen_(seen) {}
    DbKind Kind() const override { return DbKind::Firebird; }
    std::string DisplayName() const override { return "fake server"; }
    int DefaultPort() const override { return 3050; }
    // The provider records the arguments and counts the call before building the connection, so a
    // test can read them even when Open later throws.
    std::unique_ptr<DbConnection> CreateConnection(const ConnectionProfile&,
                                                   const std::optional<std::string>& password,
                                                   const std::optional<std::string>& host,
                                                   int port) const override {
        seen_.host = host;
        seen_.port = port;
        seen_.password = password;
        ++seen_.connections;
        return std::make_unique<FakeServerConnection>(seen_);
    }
    std::optional<std::string> ObjectsSql(DbObjectType) const override { return std::nullopt; }
    std::string ColumnsSql(const DbObjectInfo&) const override { return "SELECT 1"; }

private:
    Seen& seen_;
};

class FakeTunnel final : public ISshTunnel {
public:
    explicit FakeTunnel(Seen& seen) : seen_(seen) { ++seen_.tunnels_open; }
    // The disposed_ flag makes the count drop once, whether Dispose is called explicitly and the
    // destructor runs afterwards, or only the destructor runs.
    ~FakeTunnel() override { FakeTunnel::Dispose(); }
    int LocalPort() const override { return 40123; }
    void Dispose() override {
        if (!disposed_) {
            disposed_ = true;
            --seen_.tunnels_open;
        }
    }

private:
    Seen& seen_;
    bool disposed_ = false;
};

// Installs the fake engine and tunnel for one test; puts the default opener back.
class FakeServer {
public:
    FakeServer() {
        ProviderRegistry::Register(std::make_shared<FakeServerProvider>(seen));
        // The opener stores its arguments before checking fail_tunnel, so a refused tunnel still
        // shows what it was asked for.
        SetSshTunnelOpener([this](const dorvane::core::ssh::SshTunnelSettings& s, const std::string& remote_host,
                                  int remote_port, int timeout) -> std::unique_ptr<ISshTunnel> {
            seen.settings = s;
            seen.remote_host = remote_host;
            seen.remote_port = remote_port;
            seen.timeout = timeout;
            if (fail_tunnel) {
                throw util::Error("SSH host key for h:22 was not trusted (SHA256:x). Connection aborted.");
            }
            return std::make_unique<FakeTunnel>(seen);
        });
    }
    ~FakeServer() { SetSshTunnelOpener(nullptr); }

    // Port is left unset, which the tests treat as 0, meaning the engine's default of 3050.
    ProfilePtr Profile() const {
        auto p = std::make_shared<ConnectionProfile>();
        p->Kind = DbKind::Firebird;
        p->Host = "db.internal";
        return p;
    }

    Seen seen;
    bool fail_tunnel = false;
};

} // namespace

TEST(DbSessionTest, SqliteSessionOpensListsTheSchemaAndCloses) {
    dorvane::tests::TempDir dir;
    const auto file = dir / "shop.db";
    {
        // The setup connection lives in its own scope, so it is closed before the session opens
        // the same file.
        SqliteConnection setup("Data Source=" + file.string());
        setup.Open({});
        auto cmd = setup.CreateCommand();
        // The schema includes a table whose name needs quoting, a column name with embedded
        // quotes, an untyped column and a view. These are the cases the column listing must
        // report.
        cmd->SetCommandText(
            "CREATE TABLE \"order\"(id INTEGER PRIMARY KEY AUTOINCREMENT, \"the \"\"note\"\"\" TEXT, "
            "amount DECIMAL(10,2), raw);"
            "CREATE TABLE customer(name VARCHAR(40));"
            "CREATE VIEW big_orders AS SELECT id, amount FROM \"order\" WHERE amount > 100;"
            "INSERT INTO \"order\"(amount) VALUES (5);");
        cmd->ExecuteNonQuery({});
    }
    auto profile = SqliteProfile(file);
    // An engine without SSH ignores the profile's enabled tunnel.
    profile->Ssh->Enabled = true;
    // If the opener is called at all, the test fails. SQLite must never reach it, even with
    // Ssh->Enabled set.
    SetSshTunnelOpener([](auto&&...) -> std::unique_ptr<ISshTunnel> {
        ADD_FAILURE() << "a tunnel was opened for SQLite";
        return nullptr;
    });
    auto session = DbSession::OpenAsync(profile, std::nullopt, {});
    SetSshTunnelOpener(nullptr);

    EXPECT_EQ(session->ServerVersion(), std::string(sqlite3_libversion()));
    EXPECT_EQ(session->Provider()->Kind(), DbKind::Sqlite);
    EXPECT_EQ(session->Profile(), profile);
    EXPECT_EQ(session->Tunnel(), nullptr);
    auto connection = session->Connection();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->State(), ConnectionState::Open);

    const IDbProvider& p = *session->Provider();
    // Each name is turned into "qualified name" plus a space and the detail, when there is one.
    // For columns the detail is the declared type, so the untyped column "raw" becomes "order.raw
    // " with a trailing space.
    auto names = [](const std::vector<DbObjectInfo>& list) {
        std::vector<std::string> out;
        for (const auto& o : list) {
            out.push_back(o.QualifiedName() + (o.Detail ? " " + *o.Detail : ""));
        }
        return out;
    };
    // sqlite_sequence (from AUTOINCREMENT) is the engine's own and not listed.
    EXPECT_EQ(names(p.GetObjectsAsync(*connection, DbObjectType::Table, {})),
              (std::vector<std::string>{"customer", "order"}));
    EXPECT_EQ(names(p.GetObjectsAsync(*connection, DbObjectType::View, {})),
              (std::vector<std::string>{"big_orders"}));
    EXPECT_TRUE(p.GetObjectsAsync(*connection, DbObjectType::Routine, {}).empty());
    EXPECT_TRUE(p.GetObjectsAsync(*connection, DbObjectType::Column, {}).empty());
    const auto tables = p.GetObjectsAsync(*connection, DbObjectType::Table, {});
    // tables[1] is "order", given the order checked above. SQLite objects carry no schema.
    EXPECT_FALSE(tables[1].Schema.has_value());
    EXPECT_EQ(tables[1].Type, DbObjectType::Table);
    EXPECT_EQ(names(p.GetColumnsAsync(*connection, tables[1], {})),
              (std::vector<std::string>{"order.id INTEGER", "order.the \"note\" TEXT",
                                        "order.amount DECIMAL(10,2)", "order.raw "}));
    const auto view = p.GetObjectsAsync(*connection, DbObjectType::View, {})[0];
    EXPECT_EQ(names(p.GetColumnsAsync(*connection, view, {})),
              (std::vector<std::string>{"big_orders.id INTEGER", "big_orders.amount DECIMAL(10,2)"}));
    EXPECT_EQ(p.GetColumnsAsync(*connection, tables[0], {})[0].Type, DbObjectType::Column);

    // The first-rows statement runs on the engine.
    auto top = connection->CreateCommand();
    top->SetCommandText(p.SelectTopSql(tables[1], 1));
    // The only inserted row has id 1, and SQLite returns it as a 64-bit integer.
    EXPECT_EQ(top->ExecuteScalar({}), DbValue(std::int64_t{1}));
    // The command is released before Dispose, so nothing is still open on the connection when it
    // closes.
    top.reset();

    session->Dispose();
    EXPECT_EQ(session->Connection(), nullptr);
    EXPECT_EQ(connection->State(), ConnectionState::Closed);
    // A second Dispose is accepted without throwing.
    EXPECT_NO_THROW(session->Dispose());

    // TestAsync opens, reads the version and returns it, here the library version again.
    EXPECT_EQ(DbSession::TestAsync(profile, std::nullopt, {}), std::string(sqlite3_libversion()));
}

TEST(DbSessionTest, MissingProviderAndEngineErrorsReachTheCaller) {
    auto access = std::make_shared<ConnectionProfile>();
    access->Kind = DbKind::Access;
    try {
        DbSession::OpenAsync(access, std::nullopt, {});
        ADD_FAILURE();
    } catch (const util::NotSupportedError& e) {
        // The provider lookup fails with this exact message.
        EXPECT_STREQ(e.what(), "No provider for Access on this platform.");
    }
    EXPECT_THROW(DbSession::OpenAsync(nullptr, std::nullopt, {}), util::ArgumentNullError);

    dorvane::tests::TempDir dir;
    auto locked = SqliteProfile(dir / "x.db");
    ConnectionSecrets secrets;
    secrets.Password = "pw";
    // SQLite refuses a password. Because the file does not exist afterwards, the refusal happens
    // before anything is created.
    EXPECT_THROW(DbSession::OpenAsync(locked, secrets, {}), util::NotSupportedError);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.db"));

    auto read_only = SqliteProfile(dir / "absent.db");
    // A read-only open of an absent file fails, and SQLite's own message reaches the caller
    // unchanged.
    read_only->Options = "Mode=ReadOnly";
    try {
        DbSession::OpenAsync(read_only, std::nullopt, {});
        ADD_FAILURE();
    } catch (const util::DbException& e) {
        EXPECT_STREQ(e.what(), "unable to open database file");
    }
}

TEST(DbSessionTest, DefaultPortAndDirectConnection) {
    FakeServer server;
    auto profile = server.Profile();
    ConnectionSecrets secrets;
    secrets.Password = "db-pw";
    auto session = DbSession::OpenAsync(profile, secrets, {});
    EXPECT_EQ(server.seen.host, std::string("db.internal"));
    EXPECT_EQ(server.seen.port, 3050); // port 0 means the engine's default
    EXPECT_EQ(server.seen.password, std::string("db-pw"));
    EXPECT_EQ(session->ServerVersion(), std::string("fake 1.0"));
    EXPECT_EQ(session->Tunnel(), nullptr);
    EXPECT_FALSE(server.seen.settings.has_value());

    // An explicit port is used as given. A cleared host and missing secrets arrive at the provider
    // as empty optionals.
    profile->Port = 3351;
    profile->Host.reset();
    server.seen.fail_version = true;
    auto second = DbSession::OpenAsync(profile, std::nullopt, {});
    EXPECT_EQ(server.seen.port, 3351);
    EXPECT_FALSE(server.seen.host.has_value());
    EXPECT_FALSE(server.seen.password.has_value());
    EXPECT_FALSE(second->ServerVersion().has_value()); // a failed version read never fails the open
    // When the version read fails, TestAsync returns no version instead of throwing.
    EXPECT_EQ(DbSession::TestAsync(profile, std::nullopt, {}), std::nullopt);
}

TEST(DbSessionTest, TunnelSettingsAndTheLocalEndpoint) {
    FakeServer server;
    auto profile = server.Profile();
    profile->Host = "  "; // forwarded to 127.0.0.1 on the SSH server's side
    profile->Ssh->Enabled = true;
    profile->Ssh->Host = "bastion";
    profile->Ssh->Port = 0; // means 22
    profile->Ssh->User = "tunnelt";
    profile->Ssh->PrivateKeyPath = "/keys/id";
    // The three fields are the database password, the SSH password and the key passphrase, in that
    // order, as the checks below show.
    ConnectionSecrets secrets{std::string("db-pw"), std::string("ssh-pw"), std::string("phrase")};
    auto session = DbSession::OpenAsync(profile, secrets, {});

    ASSERT_TRUE(server.seen.settings.has_value());
    const auto& s = *server.seen.settings;
    EXPECT_EQ(s.SshHost, std::string("bastion"));
    EXPECT_EQ(s.SshPort, 22);
    EXPECT_EQ(s.User, std::string("tunnelt"));
    EXPECT_EQ(s.Password, std::string("ssh-pw"));
    EXPECT_EQ(s.PrivateKeyPath, std::string("/keys/id"));
    EXPECT_EQ(s.Passphrase, std::string("phrase"));
    EXPECT_EQ(s.LocalPort, 0);
    EXPECT_EQ(server.seen.remote_host, "127.0.0.1");
    // The profile's Port is 0, so the forward target is the engine's default.
    EXPECT_EQ(server.seen.remote_port, 3050);
    EXPECT_EQ(server.seen.timeout, 15);
    // The engine connects to the tunnel's end.
    EXPECT_EQ(server.seen.host, std::string("127.0.0.1"));
    // The engine is pointed at the fake tunnel's fixed local port, not at the remote host.
    EXPECT_EQ(server.seen.port, 40123);
    ASSERT_NE(session->Tunnel(), nullptr);
    EXPECT_EQ(session->Tunnel()->LocalPort(), 40123);
    EXPECT_EQ(server.seen.tunnels_open, 1);

    session->Dispose();
    EXPECT_EQ(session->Tunnel(), nullptr);
    // Disposing the session disposes its tunnel, and the count drops back to 0.
    EXPECT_EQ(server.seen.tunnels_open, 0);
}

TEST(DbSessionTest, FailuresDisposeWhatWasOpenedAndPassTheErrorOn) {
    FakeServer server;
    auto profile = server.Profile();
    profile->Ssh->Enabled = true;
    profile->Ssh->Host = "bastion";
    // Here the host is set, so db.internal and this port are forwarded unchanged as the remote
    // endpoint, as checked below.
    profile->Port = 6000;

    // A connection failure after a good tunnel leaves no tunnel running.
    server.seen.fail_open = true;
    try {
        DbSession::OpenAsync(profile, std::nullopt, {});
        ADD_FAILURE();
    } catch (const util::DbException& e) {
        EXPECT_STREQ(e.what(), "password authentication failed");
        EXPECT_EQ(e.SqlState(), "28P01");
    }
    EXPECT_EQ(server.seen.remote_host, "db.internal");
    EXPECT_EQ(server.seen.remote_port, 6000);
    // The tunnel opened successfully, then the connection failed, and the session disposed of the
    // tunnel before rethrowing.
    EXPECT_EQ(server.seen.tunnels_open, 0);

    // A refused tunnel: the error unchanged, no connection made.
    server.seen.fail_open = false;
    server.fail_tunnel = true;
    // The counter is reset so the check below shows that no connection was attempted after the
    // refused tunnel.
    server.seen.connections = 0;
    try {
        DbSession::OpenAsync(profile, std::nullopt, {});
        ADD_FAILURE();
    } catch (const util::Error& e) {
        EXPECT_STREQ(e.what(), "SSH host key for h:22 was not trusted (SHA256:x). Connection aborted.");
    }
    EXPECT_EQ(server.seen.connections, 0);

    // A cancelled token stops before the SSH connect.
    server.fail_tunnel = false;
    // The settings are cleared so the check after the cancelled open shows that the opener was
    // never called.
    server.seen.settings.reset();
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(DbSession::OpenAsync(profile, std::nullopt, stopped.get_token()),
                 util::OperationCanceledError);
    EXPECT_FALSE(server.seen.settings.has_value());
    // Without SSH the connection's open sees it.
    profile->Ssh->Enabled = false;
    // FakeServerConnection passes the token to SqliteConnection::Open, which raises the
    // cancellation.
    EXPECT_THROW(DbSession::OpenAsync(profile, std::nullopt, stopped.get_token()),
                 util::OperationCanceledError);
}

TEST(DbSessionTest, DisposingDuringARunningQueryIsClean) {
    dorvane::tests::TempDir dir;
    // The test runs twice: once disposing the session explicitly, and once by dropping the last
    // reference to it.
    for (const bool destroy : {false, true}) {
        auto session = DbSession::OpenAsync(SqliteProfile(dir / "busy.db"), std::nullopt, {});
        std::promise<void> started;
        auto worker = std::async(std::launch::async, [connection = session->Connection(), &started] {
            auto cmd = connection->CreateCommand();
            cmd->SetCommandText(
                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c");
            auto reader = cmd->ExecuteReader({});
            // The worker signals only after the reader exists, so the dispose below happens while
            // a query is running.
            started.set_value();
            try {
                while (reader->Read({})) {
                }
            } catch (const util::DbException&) {
                return true;
            } catch (const util::InvalidOperationError&) {
                return true;
            }
            // Returning false means the reader ended by itself, which the infinite query should
            // never do.
            return false;
        });
        started.get_future().wait();
        // The short wait lets the read loop actually run before the session goes away.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (destroy) {
            session.reset();
        } else {
            session->Dispose();
        }
        EXPECT_TRUE(worker.get()) << destroy;
    }
}
