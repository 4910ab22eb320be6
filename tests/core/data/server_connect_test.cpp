// Opening PostgreSQL and MariaDB connections against endpoints that never
// answer or refuse: the connect time-out, the stop token and the engine's
// own message, without a server.

#include "core/data/mariadb/mysql_client.hpp"
#include "core/data/postgresql/postgresql_client.hpp"
#include "core/util/errors.hpp"

#include <arpa/inet.h>
#include <chrono>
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

// A loopback port that completes the TCP handshake (the kernel does) and
// then never says a word: the client waits for the server's greeting.
class SilentListener {
public:
    // sin_port is left at 0, so the kernel picks a free loopback port; getsockname reads it back.
    // The listen backlog lets the kernel finish handshakes, and accept is never called.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port nothing listens on.
int ClosedPort() {
    // The probe's socket closes when probe goes out of scope. The caller then holds a port that,
    // for now, nothing listens on.
    SilentListener probe;
    return probe.Port();
}

struct Engine {
    const char* name;
    std::function<std::unique_ptr<DbConnection>(int port, int timeout)> make;
};

const Engine kEngines[] = {
    {"PostgreSQL",
     [](int port, int timeout) {
         return CreatePostgreSqlConnection(
             "Host=127.0.0.1;Port=" + std::to_string(port) +
             ";Username=u;Password=p;Database=d;Timeout=" + std::to_string(timeout));
     }},
    {"MariaDB",
     [](int port, int timeout) {
         return CreateMySqlConnection("Server=127.0.0.1;Port=" + std::to_string(port) +
                                      ";User ID=u;Password=p;Connection Timeout=" + std::to_string(timeout));
     }},
};

long long MillisSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

} // namespace

// A 1 s connect time-out against a server that never greets. The test needs this exact message, a
// wait of 900 to 3000 ms, and a connection left Closed.
TEST(ServerConnectTest, ASilentServerEndsAtTheConnectTimeout) {
    for (const auto& engine : kEngines) {
        SilentListener listener;
        auto c = engine.make(listener.Port(), 1);
        const auto start = Clock::now();
        try {
            c->Open({});
            ADD_FAILURE() << engine.name << ": opened";
        } catch (const util::DbException& e) {
            EXPECT_STREQ(e.what(), "The server did not answer within the connect time-out of 1 s.")
                << engine.name;
        }
        const auto took = MillisSince(start);
        EXPECT_GE(took, 900) << engine.name;
        EXPECT_LT(took, 3000) << engine.name;
        EXPECT_EQ(c->State(), ConnectionState::Closed) << engine.name;
    }
}

TEST(ServerConnectTest, AStopTokenEndsAConnectThatWaits) {
    for (const auto& engine : kEngines) {
        SilentListener listener;
        // A 60 s time-out, so only the stop token can end the open within the test's bounds.
        auto c = engine.make(listener.Port(), 60);
        std::stop_source source;
        // The lambda captures c and source by reference; opening.get() below joins it before they
        // leave scope.
        auto opening = std::async(std::launch::async, [&] { c->Open(source.get_token()); });
        std::this_thread::sleep_for(milliseconds(300));
        const auto start = Clock::now();
        source.request_stop();
        // The stop must surface as OperationCanceledError within 1000 ms and leave the connection
        // Closed.
        EXPECT_THROW(opening.get(), util::OperationCanceledError) << engine.name;
        EXPECT_LT(MillisSince(start), 1000) << engine.name;
        EXPECT_EQ(c->State(), ConnectionState::Closed) << engine.name;
    }
}

// A refused port must fail well inside the 15 s time-out: under 2000 ms, with the client library's
// own text in the message.
TEST(ServerConnectTest, ARefusedPortGivesTheEnginesMessageAtOnce) {
    const int port = ClosedPort();
    const struct {
        const Engine& engine;
        const char* expected; // part of the client library's own text
    } cases[] = {{kEngines[0], "Connection refused"},
                 {kEngines[1], "Can't connect to server on '127.0.0.1'"}};
    for (const auto& c : cases) {
        auto connection = c.engine.make(port, 15);
        const auto start = Clock::now();
        try {
            connection->Open({});
            ADD_FAILURE() << c.engine.name << ": opened";
        } catch (const util::DbException& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        EXPECT_LT(MillisSince(start), 2000) << c.engine.name;
    }
}
