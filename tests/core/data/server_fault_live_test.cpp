// Servers that die under a running statement: a PostgreSQL or MariaDB server
// killed outright (each test starts its own, so the shared servers stay up),
// and the SSH server of a tunnelled session. The statement must end with a
// clear error instead of hanging, the dead connection must say so at once,
// and a new session must work once a server is back.
#include "core/data/db_session.hpp"
#include "core/data/ssh_tunnel_seam.hpp"
#include "tests/core/data/live_servers.hpp"
#include "tests/core/data/private_server.hpp"
#include "tests/core/ssh/ssh_live_support.hpp"

#include <future>

namespace live = dorvane::tests::live;
using dorvane::core::connections::ConnectionSecrets;
using dorvane::core::connections::DbKind;
using dorvane::core::data::DbSession;
using live::Ending;
using std::chrono::milliseconds;

namespace {

struct Engine {
    const char* name;
    const char* script;
    const char* prefix; // of the env file's variables
    DbKind kind;
    const char* database;
    const char* sleep;
    // Five million rows, produced as they are read.
    const char* many_rows;
    // What the client says of a connection that vanished mid-statement.
    const char* lost;
};

const Engine kEngines[] = {
    {"PostgreSQL", "postgres", "DORVANE_TEST_PG", DbKind::PostgreSql, "postgres", "SELECT pg_sleep(30)",
     "SELECT g, repeat('x', 40) FROM generate_series(1, 5000000) g",
     "server closed the connection unexpectedly"},
    {"MariaDB", "mariadb", "DORVANE_TEST_MARIADB", DbKind::MySql, "dorvane_test", "SELECT SLEEP(30)",
     "SELECT seq, REPEAT('x', 40) FROM seq_1_to_5000000", "Lost connection to server during query"},
};

std::unique_ptr<DbSession> Open(const Engine& e, const live::PrivateServer& server) {
    live::ClearPgEnvironment();
    auto p = std::make_shared<dorvane::core::connections::ConnectionProfile>();
    p->Kind = e.kind;
    p->Host = "127.0.0.1";
    p->Port = std::atoi(server.Var(std::string(e.prefix) + "_PORT").c_str());
    p->User = server.Var(std::string(e.prefix) + "_USER");
    p->Database = e.database;
    ConnectionSecrets s;
    s.Password = server.Var(std::string(e.prefix) + "_PASSWORD");
    return DbSession::OpenAsync(p, s, {});
}

} // namespace

TEST(ServerFaultLiveTest, AServerKilledDuringAQueryGivesAClearErrorAndANewSessionWorksAfterwards) {
    for (const Engine& e : kEngines) {
        SCOPED_TRACE(e.name);
        {
            // Killed while the statement waits on the server.
            live::PrivateServer server(e.script, 41);
            ASSERT_FALSE(::testing::Test::HasFailure());
            auto session = Open(e, server);
            EXPECT_FALSE(session->IsBroken());
            auto command = live::Command(*session->Connection(), e.sleep);
            auto worker = std::async(std::launch::async, [&] {
                std::string message;
                const Ending ending = live::RunToEnd(*command, {}, &message);
                return std::make_pair(ending, message);
            });
            std::this_thread::sleep_for(milliseconds(500));
            const auto killed = live::Clock::now();
            server.Kill(std::string(e.prefix) + "_PID");
            ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "hangs";
            const auto [ending, message] = worker.get();
            EXPECT_LT(live::MillisSince(killed), 5000);
            EXPECT_EQ(ending, Ending::DbError) << message;
            EXPECT_NE(message.find(e.lost), std::string::npos) << message;

            // The dead connection fails at once, and closing it is quick.
            std::string again;
            const auto start = live::Clock::now();
            EXPECT_NE(live::RunToEnd(*live::Command(*session->Connection(), "SELECT 1"), {}, &again),
                      Ending::Finished);
            EXPECT_FALSE(again.empty());
            // And says that it is gone for good, so its owner opens a new one.
            EXPECT_TRUE(session->IsBroken());
            session->Dispose();
            EXPECT_LT(live::MillisSince(start), 3000);
        }
        // A server on the same port again: the client library holds nothing
        // over from the dead connection, and a new session works. Then the
        // kill comes while rows stream in: the reader must fail, never end as
        // if the rows were all there.
        live::PrivateServer server(e.script, 41);
        ASSERT_FALSE(::testing::Test::HasFailure());
        auto session = Open(e, server);
        EXPECT_EQ(live::Scalar(*session->Connection(), "SELECT 7").ToString(), "7");
        auto command = live::Command(*session->Connection(), e.many_rows);
        auto reader = command->ExecuteReader({});
        std::int64_t rows = 0;
        std::string message;
        try {
            while (reader->Read({})) {
                if (++rows == 1000) {
                    server.Kill(std::string(e.prefix) + "_PID");
                }
            }
        } catch (const dorvane::core::util::DbException& x) {
            message = x.what();
        }
        EXPECT_LT(rows, 5000000) << "the reader read past the kill";
        EXPECT_NE(message.find(e.lost), std::string::npos) << "rows: " << rows << ", message: " << message;
        reader.reset();
        const auto start = live::Clock::now();
        session->Dispose();
        EXPECT_LT(live::MillisSince(start), 3000);
    }
}

// The SSH server's side of a tunnelled PostgreSQL session killed mid-query
// (only the process holding this test's connection: the shared sshd stays).
class SshFaultLiveTest : public dorvane::tests::ssh::SshLiveTest {
protected:
    void TearDown() override {
        dorvane::core::data::SetSshTunnelOpener(nullptr);
        SshLiveTest::TearDown();
    }
};

TEST_F(SshFaultLiveTest, TheSshServerDyingMidQueryEndsTheStatementWithAnErrorAndNoHang) {
    TrustTestServers();
    auto p = live::PostgresProfile();
    p->Host = "127.0.0.1";
    p->Ssh->Enabled = true;
    p->Ssh->Host = "127.0.0.1";
    p->Ssh->Port = port_;
    p->Ssh->User = user_;
    p->Ssh->PrivateKeyPath = (keys_ / "user_ed25519_enc").string();
    ConnectionSecrets s = live::PostgresSecrets();
    s.SshPassphrase = passphrase_;
    auto session = DbSession::OpenAsync(p, s, {});
    ASSERT_NE(session->Tunnel(), nullptr);

    auto command = live::Command(*session->Connection(), "SELECT pg_sleep(30)");
    auto worker = std::async(std::launch::async, [&] {
        std::string message;
        const Ending ending = live::RunToEnd(*command, {}, &message);
        return std::make_pair(ending, message);
    });
    std::this_thread::sleep_for(milliseconds(500));
    const auto ssh = dorvane::tests::ssh::OwnConnectionsTo(port_);
    ASSERT_EQ(ssh.size(), 1u);
    const auto killed = live::Clock::now();
    ASSERT_GT(dorvane::tests::ssh::KillServerSide(port_, ssh.front()), 0);
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "hangs";
    const auto [ending, message] = worker.get();
    EXPECT_LT(live::MillisSince(killed), 5000);
    EXPECT_EQ(ending, Ending::DbError) << message;
    EXPECT_NE(message.find("server closed the connection unexpectedly"), std::string::npos) << message;

    const auto start = live::Clock::now();
    session->Dispose();
    EXPECT_LT(live::MillisSince(start), 5000);
    EXPECT_TRUE(dorvane::tests::ssh::OwnConnectionsTo(port_).empty());
}
