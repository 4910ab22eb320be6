#include "core/data/odbc/odbc_connection.hpp"

#include "core/data/odbc/odbc_command.hpp"
#include "core/data/odbc/odbc_handle.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace dorvane::core::data {

namespace util = core::util;
using odbc_detail::Call;
using odbc_detail::Ok;

namespace {

// One SQLDriverConnect on a thread of its own. Whoever finishes last frees
// what is left: the waiting Open, or the thread when Open gave up.
struct ConnectJob {
    std::mutex mutex;
    std::condition_variable done_changed;
    SQLHDBC dbc = SQL_NULL_HDBC;
    std::vector<SQLWCHAR> text;
    SQLRETURN rc = SQL_ERROR;
    bool done = false;
    bool abandoned = false;
};

void RunConnect(const std::shared_ptr<ConnectJob>& job) {
    const SQLRETURN rc = SQLDriverConnectW(job->dbc, nullptr, job->text.data(), SQL_NTS, nullptr, 0, nullptr,
                                           SQL_DRIVER_NOPROMPT);
    // The text holds the password.
    std::fill(job->text.begin(), job->text.end(), SQLWCHAR{0});
    std::lock_guard lock(job->mutex);
    job->rc = rc;
    job->done = true;
    if (job->abandoned) {
        if (Ok(rc)) {
            SQLDisconnect(job->dbc);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, job->dbc);
        job->dbc = SQL_NULL_HDBC;
    }
    job->done_changed.notify_all();
}

// True when the driver manager could not find or load the driver.
bool IsMissingDriver(const std::vector<odbc_detail::DiagnosticRecord>& records) {
    for (const auto& r : records) {
        if (r.SqlState == "IM002" || r.SqlState == "IM003" ||
            r.Message.find("Can't open lib") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string WideAttribute(SQLHDBC dbc, SQLINTEGER attribute) {
    std::array<SQLWCHAR, 512> text{};
    SQLINTEGER length = 0;
    if (!Ok(SQLGetConnectAttrW(dbc, attribute, text.data(), static_cast<SQLINTEGER>(sizeof(text)),
                               &length)) ||
        length < 0) {
        return {};
    }
    return odbc_detail::FromWide(
        text.data(),
        std::min<std::size_t>(static_cast<std::size_t>(length) / sizeof(SQLWCHAR), text.size() - 1));
}

std::mutex& DatabaseMutex() {
    static std::mutex m;
    return m;
}

} // namespace

OdbcConnection::OdbcConnection(std::string connection_string, OdbcConnectSettings settings)
    : settings_(std::move(settings)), handle_(std::make_shared<odbc_detail::Handle>()) {
    SetConnectionStringText(std::move(connection_string));
}

OdbcConnection::~OdbcConnection() {
    OdbcConnection::Close();
}

ConnectionState OdbcConnection::State() const noexcept {
    return handle_->guard.IsOpen() ? ConnectionState::Open : ConnectionState::Closed;
}

void OdbcConnection::Open(std::stop_token token) {
    if (State() == ConnectionState::Open) {
        throw util::InvalidOperationError("The connection is already open.");
    }
    if (token.stop_requested()) {
        throw util::OperationCanceledError();
    }
    const SQLHENV env = odbc_detail::Environment();
    auto job = std::make_shared<ConnectJob>();
    if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &job->dbc))) {
        throw odbc_detail::ErrorOf(SQL_HANDLE_ENV, env, "The ODBC connection could not be created.");
    }
    if (settings_.LoginTimeoutSeconds > 0) {
        SQLSetConnectAttrW(job->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(settings_.LoginTimeoutSeconds)),
                           0);
    }
    job->text = odbc_detail::ToWide(settings_.DriverConnectionString);
    try {
        std::thread(RunConnect, job).detach();
    } catch (...) {
        SQLFreeHandle(SQL_HANDLE_DBC, job->dbc);
        throw;
    }
    {
        // Made before the lock: it runs at once when the token stops now.
        std::stop_callback wake(token, [&job] {
            std::lock_guard inner(job->mutex);
            job->done_changed.notify_all();
        });
        std::unique_lock lock(job->mutex);
        job->done_changed.wait(lock, [&] { return job->done || token.stop_requested(); });
        if (!job->done) {
            // The driver has no way to stop a connect; the thread frees it.
            job->abandoned = true;
            throw util::OperationCanceledError();
        }
    }
    SQLHDBC dbc = job->dbc;
    if (!Ok(job->rc)) {
        const auto records = odbc_detail::ReadDiagnostics(SQL_HANDLE_DBC, dbc);
        const bool missing = IsMissingDriver(records);
        util::DbException error = odbc_detail::ErrorOf(SQL_HANDLE_DBC, dbc, "The connection failed.");
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (missing) {
            throw util::NotSupportedError(settings_.MissingDriverMessage);
        }
        throw error;
    }
    std::array<SQLWCHAR, 256> version{};
    SQLSMALLINT length = 0;
    server_version_.clear();
    if (Ok(SQLGetInfoW(dbc, SQL_DBMS_VER, version.data(), static_cast<SQLSMALLINT>(sizeof(version)),
                       &length))) {
        server_version_ = odbc_detail::FromWide(
            version.data(),
            std::min<std::size_t>(static_cast<std::size_t>(length) / sizeof(SQLWCHAR), version.size() - 1));
    }
    {
        std::lock_guard lock(DatabaseMutex());
        database_ = WideAttribute(dbc, SQL_ATTR_CURRENT_CATALOG);
    }
    odbc_detail::Handle& h = *handle_;
    h.guard.WithLock([&](const void*) {
        h.dbc = dbc;
        ++h.generation;
        h.in_transaction = false;
        h.canceller.Reopen();
    });
    h.guard.Open();
    try {
        for (const auto& sql : settings_.SessionStatements) {
            auto command = CreateCommand();
            command->SetCommandText(sql);
            command->ExecuteNonQuery(token);
        }
    } catch (...) {
        Close();
        throw;
    }
}

void OdbcConnection::Close() noexcept {
    odbc_detail::Handle& h = *handle_;
    h.guard.Shut([&h](const void*) { h.canceller.Shut(); }, [&h] { h.ReleaseConnection(); });
}

std::string OdbcConnection::ServerVersion() const {
    if (server_version_.empty()) {
        throw util::InvalidOperationError("The server did not report its version.");
    }
    return server_version_;
}

std::string OdbcConnection::Database() const {
    try {
        if (auto entry = handle_->guard.TryEnter(this)) {
            if (handle_->dbc != SQL_NULL_HDBC) {
                std::string name = WideAttribute(handle_->dbc, SQL_ATTR_CURRENT_CATALOG);
                std::lock_guard lock(DatabaseMutex());
                database_ = std::move(name);
            }
        }
    } catch (const util::InvalidOperationError&) {
        // A command runs: the name read last is the answer.
    }
    std::lock_guard lock(DatabaseMutex());
    return database_;
}

std::unique_ptr<DbCommand> OdbcConnection::CreateCommand() {
    return std::make_unique<OdbcCommand>(handle_, settings_.Dialect, settings_.WideTextParameters);
}

std::unique_ptr<DbTransaction> OdbcConnection::BeginTransaction(std::stop_token token) {
    const Call call(*handle_, this, token);
    odbc_detail::Handle& h = *handle_;
    if (h.in_transaction) {
        throw util::InvalidOperationError("A transaction is already in progress on this connection.");
    }
    if (!Ok(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                               0))) {
        throw odbc_detail::ErrorOf(SQL_HANDLE_DBC, h.dbc, "The transaction could not be started.");
    }
    h.in_transaction = true;
    return std::make_unique<OdbcTransaction>(handle_, h.generation);
}

std::vector<std::string> InstalledOdbcDrivers() {
    std::vector<std::string> names;
    const SQLHENV env = odbc_detail::Environment();
    std::array<SQLWCHAR, 512> name{};
    std::array<SQLWCHAR, 2048> attributes{};
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLSMALLINT name_length = 0;
        SQLSMALLINT attributes_length = 0;
        const SQLRETURN rc =
            SQLDriversW(env, direction, name.data(), static_cast<SQLSMALLINT>(name.size()), &name_length,
                        attributes.data(), static_cast<SQLSMALLINT>(attributes.size()), &attributes_length);
        if (!Ok(rc)) {
            break;
        }
        names.push_back(odbc_detail::FromWide(
            name.data(), std::min<std::size_t>(static_cast<std::size_t>(name_length), name.size() - 1)));
        direction = SQL_FETCH_NEXT;
    }
    return names;
}

} // namespace dorvane::core::data
