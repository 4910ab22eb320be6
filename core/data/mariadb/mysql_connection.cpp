#include "core/data/mariadb/mysql_connection.hpp"

#include "core/data/mariadb/mysql_command.hpp"
#include "core/data/mariadb/mysql_handle.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <chrono>

namespace dorvane::core::data {

namespace util = core::util;
using mysql_detail::Handle;

namespace {

// How often a connect that is waiting looks at its stop token.
constexpr std::chrono::milliseconds kConnectSlice{50};

struct Endpoint {
    std::optional<std::string> host; // nullopt: the local socket
    unsigned int port = 0;
    std::string user;
    std::string password;
    unsigned int timeout = 0;
};

// A handle with the options every connection of ours uses.
MYSQL* NewHandle(const Endpoint& e, bool non_blocking) {
    mysql_detail::InitLibrary();
    MYSQL* m = mysql_init(nullptr);
    if (m == nullptr) {
        throw std::bad_alloc();
    }
    if (non_blocking) {
        mysql_optionsv(m, MYSQL_OPT_NONBLOCK, 0);
    }
    if (e.host) {
        const unsigned int tcp = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &tcp);
    }
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (e.timeout > 0) {
        mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &e.timeout);
    }
    const unsigned int no_local_files = 0;
    mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
    return m;
}

// KILL QUERY for the connection's thread, on a connection of its own to the
// same endpoint (an SSH tunnel's local port too). Runs on the delivery
// thread; failures leave the statement running, which is all one can do.
void Kill(const Endpoint& e, unsigned long thread_id) noexcept {
    try {
        MYSQL* k = NewHandle(e, false);
        const unsigned int io_timeout = e.timeout > 0 ? e.timeout : 15;
        mysql_optionsv(k, MYSQL_OPT_READ_TIMEOUT, &io_timeout);
        mysql_optionsv(k, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout);
        if (mysql_real_connect(k, e.host ? e.host->c_str() : nullptr, e.user.c_str(), e.password.c_str(),
                               nullptr, e.port, nullptr, 0) != nullptr) {
            const std::string sql = "KILL QUERY " + std::to_string(thread_id);
            mysql_real_query(k, sql.data(), static_cast<unsigned long>(sql.size()));
        }
        mysql_close(k);
    } catch (...) {
    }
}

} // namespace

MySqlConnection::MySqlConnection(std::string connection_string)
    : settings_(connection_string), handle_(std::make_shared<Handle>()) {
    // Typed reads check the values now rather than at Open.
    (void)settings_.GetInt("Port");
    (void)settings_.GetInt("Connection Timeout");
    allow_user_variables_ = settings_.GetBool("Allow User Variables").value_or(false);
    convert_zero_date_time_ = settings_.GetBool("Convert Zero DateTime").value_or(false);
    SetConnectionStringText(std::move(connection_string));
}

MySqlConnection::~MySqlConnection() {
    MySqlConnection::Close();
}

ConnectionState MySqlConnection::State() const noexcept {
    return handle_->guard.IsOpen() ? ConnectionState::Open : ConnectionState::Closed;
}

bool MySqlConnection::IsBroken() const noexcept {
    return State() == ConnectionState::Open && handle_->lost.load();
}

void MySqlConnection::Open(std::stop_token token) {
    if (State() == ConnectionState::Open) {
        throw util::InvalidOperationError("The connection is already open.");
    }
    if (token.stop_requested()) {
        throw util::OperationCanceledError();
    }
    Endpoint e;
    if (const auto host = settings_.Get("Server"); !util::IsBlank(host)) {
        e.host = *host;
    }
    const int port = settings_.GetInt("Port").value_or(3306);
    if (port < 0 || port > 65535) {
        throw util::ArgumentError("Invalid value for key 'Port': '" + std::to_string(port) + "'.");
    }
    e.port = static_cast<unsigned int>(port);
    e.user = settings_.Get("User ID").value_or("");
    e.password = settings_.Get("Password").value_or("");
    const int timeout = settings_.GetInt("Connection Timeout").value_or(kDefaultConnectTimeoutSeconds);
    e.timeout = timeout > 0 ? static_cast<unsigned int>(timeout) : 0;
    const std::string database = settings_.Get("Database").value_or("");

    MYSQL* m = NewHandle(e, true);
    try {
        MYSQL* connected = nullptr;
        const SteadyTime deadline = DeadlineAfter(timeout);
        int status =
            mysql_real_connect_start(&connected, m, e.host ? e.host->c_str() : nullptr, e.user.c_str(),
                                     e.password.c_str(), database.empty() ? nullptr : database.c_str(),
                                     e.port, nullptr, CLIENT_FOUND_ROWS | CLIENT_MULTI_RESULTS);
        while (status != 0) {
            SteadyTime until = deadline;
            if ((status & MYSQL_WAIT_TIMEOUT) != 0) {
                const SteadyTime library = std::chrono::steady_clock::now() +
                                           std::chrono::milliseconds(mysql_get_timeout_value_ms(m));
                until = library < until ? library : until;
            }
            short events = 0;
            if ((status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT)) != 0) {
                events = static_cast<short>(events | kWaitRead);
            }
            if ((status & MYSQL_WAIT_WRITE) != 0) {
                events = static_cast<short>(events | kWaitWrite);
            }
            short ready = 0;
            while (ready == 0 && std::chrono::steady_clock::now() < until) {
                if (token.stop_requested()) {
                    throw util::OperationCanceledError();
                }
                ready = WaitForSocket(static_cast<int>(mysql_get_socket(m)), events,
                                      SliceEnd(until, kConnectSlice));
            }
            if (ready == 0 && std::chrono::steady_clock::now() >= deadline) {
                throw util::DbException("The server did not answer within the connect time-out of " +
                                            std::to_string(timeout) + " s.",
                                        "08001", 2013);
            }
            int out = 0;
            if (ready == 0) {
                out = MYSQL_WAIT_TIMEOUT;
            }
            if ((ready & kWaitRead) != 0) {
                out |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT);
            }
            if ((ready & kWaitWrite) != 0) {
                out |= status & MYSQL_WAIT_WRITE;
            }
            status = mysql_real_connect_cont(&connected, m, out);
        }
        if (connected == nullptr) {
            throw mysql_detail::Error(m);
        }
    } catch (...) {
        mysql_close(m);
        throw;
    }
    const char* version = mysql_get_server_info(m);
    server_version_ = version != nullptr ? version : "";
    const unsigned long thread_id = mysql_thread_id(m);

    Handle& h = *handle_;
    h.guard.WithLock([&](const void*) {
        h.mysql = m;
        ++h.generation;
        h.result = nullptr;
        h.stream_owner = nullptr;
        h.closing.store(false);
        h.lost.store(false);
        h.allow_user_variables = allow_user_variables_;
        h.convert_zero_date_time = convert_zero_date_time_;
    });
    h.delivery.Enable([e, thread_id] { Kill(e, thread_id); });
    h.guard.Open();
}

void MySqlConnection::Close() noexcept {
    Handle& h = *handle_;
    h.guard.Shut(
        [&h](const void*) {
            h.closing.store(true);
            h.delivery.Request(nullptr);
        },
        [&h] {
            if (h.mysql == nullptr) {
                return;
            }
            // A statement still on the server (a reader left open
            // mid-stream, a SLEEP) keeps its thread busy after the
            // socket closes, and freeing a stream reads all of it:
            // stop it first.
            if (h.delivery.Running()) {
                h.delivery.DeliverNow();
            }
            h.delivery.Disable();
            h.Release();
        });
}

std::string MySqlConnection::ServerVersion() const {
    if (server_version_.empty()) {
        throw util::InvalidOperationError("The server version is not known before the connection opens.");
    }
    return server_version_;
}

std::string MySqlConnection::Database() const {
    return settings_.Get("Database").value_or("");
}

std::string MySqlConnection::DataSource() const {
    return settings_.Get("Server").value_or("");
}

std::unique_ptr<DbCommand> MySqlConnection::CreateCommand() {
    return std::make_unique<MySqlCommand>(handle_);
}

std::unique_ptr<DbTransaction> MySqlConnection::BeginTransaction(std::stop_token token) {
    mysql_detail::Call call(*handle_, this, nullptr, std::move(token), DbCommand::kDefaultTimeoutSeconds);
    if (handle_->stream_owner != nullptr) {
        throw util::InvalidOperationError("A reader is open on this connection; close it first.");
    }
    unsigned int status = 0;
    mariadb_get_infov(call.Mysql(), MARIADB_CONNECTION_SERVER_STATUS, &status);
    if ((status & SERVER_STATUS_IN_TRANS) != 0) {
        throw util::InvalidOperationError("A transaction is already in progress on this connection.");
    }
    mysql_detail::Exec(call, "START TRANSACTION");
    return std::make_unique<MySqlTransaction>(handle_, handle_->generation);
}

} // namespace dorvane::core::data
