#include "core/data/postgresql/postgresql_connection.hpp"

#include "core/data/postgresql/postgresql_command.hpp"
#include "core/data/postgresql/postgresql_handle.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <chrono>
#include <vector>

namespace dorvane::core::data {

namespace util = core::util;
using postgresql_detail::Handle;

namespace {

// How often a connect that is waiting looks at its stop token.
constexpr std::chrono::milliseconds kConnectSlice{50};

void IgnoreNotice(void*, const char*) {}

struct Keywords {
    std::vector<std::string> keys;
    std::vector<std::string> values;
    void Add(const char* key, std::string value) {
        keys.emplace_back(key);
        values.push_back(std::move(value));
    }
};

} // namespace

PostgreSqlConnection::PostgreSqlConnection(std::string connection_string)
    : settings_(connection_string), handle_(std::make_shared<Handle>()) {
    // Typed reads check the values now rather than at Open.
    (void)settings_.GetInt("Port");
    (void)settings_.GetInt("Timeout");
    SetConnectionStringText(std::move(connection_string));
}

PostgreSqlConnection::~PostgreSqlConnection() {
    PostgreSqlConnection::Close();
}

ConnectionState PostgreSqlConnection::State() const noexcept {
    return handle_->guard.IsOpen() ? ConnectionState::Open : ConnectionState::Closed;
}

bool PostgreSqlConnection::IsBroken() const noexcept {
    // libpq marks the connection bad once the server has ended it ("terminating
    // connection due to administrator command", a lost socket); it never
    // comes back. Read only while no call is inside, which may change it.
    bool broken = false;
    handle_->guard.WithLock([&](const void* active) {
        broken = active == nullptr && handle_->conn != nullptr && PQstatus(handle_->conn) == CONNECTION_BAD;
    });
    return broken;
}

void PostgreSqlConnection::Open(std::stop_token token) {
    if (State() == ConnectionState::Open) {
        throw util::InvalidOperationError("The connection is already open.");
    }
    if (token.stop_requested()) {
        throw util::OperationCanceledError();
    }
    Keywords k;
    const auto host = settings_.Get("Host");
    if (!util::IsBlank(host)) {
        k.Add("host", *host);
    }
    if (const auto port = settings_.GetInt("Port")) {
        k.Add("port", std::to_string(*port));
    }
    if (const auto user = settings_.Get("Username"); user && !user->empty()) {
        k.Add("user", *user);
    }
    if (const auto password = settings_.Get("Password"); password && !password->empty()) {
        k.Add("password", *password);
    }
    if (const auto database = settings_.Get("Database"); database && !database->empty()) {
        k.Add("dbname", *database);
    }
    const int timeout = settings_.GetInt("Timeout").value_or(kDefaultConnectTimeoutSeconds);
    if (timeout > 0) {
        k.Add("connect_timeout", std::to_string(timeout));
    }
    // Fixed output forms for the value parser.
    k.Add("client_encoding", "UTF8");
    k.Add("options", "-c DateStyle=ISO -c IntervalStyle=postgres");
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (std::size_t i = 0; i < k.keys.size(); ++i) {
        keys.push_back(k.keys[i].c_str());
        values.push_back(k.values[i].c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    // expand_dbname = 0: the database name is only ever a name.
    PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
    if (conn == nullptr) {
        throw std::bad_alloc();
    }
    try {
        if (PQstatus(conn) == CONNECTION_BAD) {
            throw postgresql_detail::ConnectionError(conn, "08001");
        }
        const SteadyTime deadline = DeadlineAfter(timeout);
        PostgresPollingStatusType status = PGRES_POLLING_WRITING;
        while (status != PGRES_POLLING_OK) {
            if (status == PGRES_POLLING_FAILED) {
                // The server asked for a password and none was given: an
                // authorization error, so that a caller can ask for one.
                throw postgresql_detail::ConnectionError(conn,
                                                         PQconnectionNeedsPassword(conn) ? "28000" : "08001");
            }
            const short events = status == PGRES_POLLING_READING ? kWaitRead : kWaitWrite;
            short ready = 0;
            while (ready == 0) {
                if (token.stop_requested()) {
                    throw util::OperationCanceledError();
                }
                if (std::chrono::steady_clock::now() >= deadline) {
                    throw util::DbException("The server did not answer within the connect time-out of " +
                                                std::to_string(timeout) + " s.",
                                            "08001");
                }
                ready = WaitForSocket(PQsocket(conn), events, SliceEnd(deadline, kConnectSlice));
            }
            status = PQconnectPoll(conn);
        }
    } catch (...) {
        PQfinish(conn);
        throw;
    }
    PQsetNoticeProcessor(conn, &IgnoreNotice, nullptr);
    const char* version = PQparameterStatus(conn, "server_version");
    server_version_ = version != nullptr ? version : "";
    const char* db = PQdb(conn);
    database_ = db != nullptr ? db : "";

    std::shared_ptr<PGcancel> cancel(PQgetCancel(conn), &PQfreeCancel);
    Handle& h = *handle_;
    h.guard.WithLock([&](const void*) {
        h.conn = conn;
        ++h.generation;
        h.stream_owner = nullptr;
        h.closing.store(false);
    });
    h.delivery.Enable([cancel] {
        char error[256];
        if (cancel) {
            PQcancel(cancel.get(), error, sizeof error);
        }
    });
    h.guard.Open();
}

void PostgreSqlConnection::Close() noexcept {
    Handle& h = *handle_;
    h.guard.Shut(
        [&h](const void*) {
            h.closing.store(true);
            h.delivery.Request(nullptr);
        },
        [&h] {
            if (h.conn == nullptr) {
                return;
            }
            // A statement still on the server (a reader left open
            // mid-stream, a pg_sleep) would keep its backend busy
            // after the socket closes; stop it first.
            if (h.delivery.Running()) {
                h.delivery.DeliverNow();
            }
            h.delivery.Disable();
            PQfinish(h.conn);
            h.conn = nullptr;
            h.stream_owner = nullptr;
        });
}

std::string PostgreSqlConnection::ServerVersion() const {
    if (server_version_.empty()) {
        throw util::InvalidOperationError("The server version is not known before the connection opens.");
    }
    return server_version_;
}

std::string PostgreSqlConnection::Database() const {
    return database_.empty() ? settings_.Get("Database").value_or("") : database_;
}

std::string PostgreSqlConnection::DataSource() const {
    return settings_.Get("Host").value_or("");
}

std::unique_ptr<DbCommand> PostgreSqlConnection::CreateCommand() {
    return std::make_unique<PostgreSqlCommand>(handle_);
}

std::unique_ptr<DbTransaction> PostgreSqlConnection::BeginTransaction(std::stop_token token) {
    postgresql_detail::Call call(*handle_, this, nullptr, std::move(token),
                                 DbCommand::kDefaultTimeoutSeconds);
    if (handle_->stream_owner != nullptr) {
        throw util::InvalidOperationError("A reader is open on this connection; close it first.");
    }
    if (PQtransactionStatus(call.Conn()) != PQTRANS_IDLE) {
        throw util::InvalidOperationError("A transaction is already in progress on this connection.");
    }
    postgresql_detail::Exec(call, "BEGIN");
    return std::make_unique<PostgreSqlTransaction>(handle_, handle_->generation);
}

} // namespace dorvane::core::data
