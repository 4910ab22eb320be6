#include "core/data/odbc/odbc_data_reader.hpp"

#include "core/data/odbc/odbc_command.hpp"
#include "core/util/errors.hpp"

namespace dorvane::core::data {

namespace util = core::util;
using odbc_detail::Call;
using odbc_detail::Ok;

namespace {

// Lets a stop token cancel the command for as long as a call runs.
class TokenCancel {
public:
    TokenCancel(const std::stop_token& token, OdbcCommand& command) {
        if (token.stop_possible()) {
            callback_.emplace(token, [&command] { command.Cancel(); });
        }
    }

private:
    std::optional<std::stop_callback<std::function<void()>>> callback_;
};

} // namespace

OdbcDataReader::OdbcDataReader(OdbcCommand& command, SQLHSTMT statement, std::uint64_t generation,
                               std::uint64_t execution, odbc_detail::ParameterBuffers parameters,
                               Deadline deadline) noexcept
    : command_(&command), handle_(command.handle_), statement_(statement), generation_(generation),
      execution_(execution), parameters_(std::move(parameters)), deadline_(deadline) {}

OdbcDataReader::~OdbcDataReader() {
    Finish(FinishMode::Enter);
}

bool OdbcDataReader::StatementAlive() const noexcept {
    return statement_ != SQL_NULL_HSTMT && handle_->dbc != SQL_NULL_HDBC &&
           handle_->generation == generation_;
}

SQLRETURN OdbcDataReader::DriverCall(const std::stop_token& token, const Deadline& deadline,
                                     const std::function<SQLRETURN(SQLHSTMT)>& f) {
    const TokenCancel cancel_on_stop(token, *command_);
    odbc_detail::Canceller& canceller = handle_->canceller;
    if (!canceller.BeginCall(execution_, statement_, command_->cancel_, deadline)) {
        FailCancelled(token);
    }
    SQLRETURN rc = SQL_ERROR;
    try {
        rc = f(statement_);
    } catch (...) {
        canceller.EndCall();
        throw;
    }
    canceller.EndCall();
    if (!Ok(rc) && rc != SQL_NO_DATA) {
        Fail(token);
    }
    return rc;
}

void OdbcDataReader::FailCancelled(const std::stop_token& token) const {
    if (handle_->canceller.IsShut()) {
        throw util::InvalidOperationError("The connection was closed.");
    }
    if (token.stop_requested()) {
        throw util::OperationCanceledError();
    }
    if (handle_->canceller.TimedOut(execution_)) {
        throw util::DbException("Query timeout expired.", "HYT00");
    }
    throw util::DbException("Operation canceled.", "HY008");
}

void OdbcDataReader::Fail(const std::stop_token& token) const {
    util::DbException error = odbc_detail::ErrorOf(SQL_HANDLE_STMT, statement_, "The statement failed.");
    if (handle_->canceller.IsShut()) {
        // Close() stopped it.
        throw util::InvalidOperationError("The connection was closed.");
    }
    if (handle_->canceller.TimedOut(execution_)) {
        // Our own deadline stopped it; say so rather than "cancelled".
        throw util::DbException("Query timeout expired.", "HYT00");
    }
    if (token.stop_requested()) {
        throw util::OperationCanceledError();
    }
    throw error;
}

bool OdbcDataReader::Advance(const std::stop_token& token, const Deadline& deadline) {
    columns_.clear();
    cell_errors_.clear();
    has_result_ = false;
    result_done_ = false;
    on_row_ = false;
    for (;;) {
        SQLSMALLINT count = 0;
        if (!Ok(SQLNumResultCols(statement_, &count))) {
            Fail(token);
        }
        if (count > 0) {
            columns_ = odbc_detail::DescribeColumns(statement_, count);
            row_.assign(columns_.size(), DbValue());
            cell_errors_.assign(columns_.size(), std::string());
            has_result_ = true;
            return true;
        }
        SQLLEN changed = -1;
        if (Ok(SQLRowCount(statement_, &changed)) && changed >= 0) {
            records_affected_ = (records_affected_ < 0 ? 0 : records_affected_) + changed;
        }
        if (DriverCall(token, deadline, [](SQLHSTMT st) { return SQLMoreResults(st); }) == SQL_NO_DATA) {
            return false;
        }
    }
}

void OdbcDataReader::CaptureRow() {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        std::string error;
        std::optional<DbValue> value =
            odbc_detail::ReadCell(statement_, static_cast<SQLUSMALLINT>(i + 1), columns_[i], error);
        if (value) {
            row_[i] = std::move(*value);
            cell_errors_[i].clear();
        } else {
            row_[i] = DbValue();
            cell_errors_[i] = error.empty() ? std::string("The value could not be read.") : error;
        }
    }
}

std::size_t OdbcDataReader::Index(int ordinal) const {
    return CheckedOrdinal(ordinal, columns_.size());
}

std::string OdbcDataReader::GetName(int ordinal) const {
    return columns_[Index(ordinal)].Name;
}

std::string OdbcDataReader::GetDataTypeName(int ordinal) const {
    return columns_[Index(ordinal)].TypeName;
}

ValueKind OdbcDataReader::GetFieldType(int ordinal) const {
    return columns_[Index(ordinal)].Kind;
}

bool OdbcDataReader::Read(std::stop_token token) {
    if (command_ == nullptr) {
        throw util::InvalidOperationError("The reader is closed.");
    }
    on_row_ = false;
    if (!has_result_ || result_done_) {
        return false;
    }
    const Call call(*handle_, command_, token);
    if (!StatementAlive()) {
        throw util::InvalidOperationError("The connection was closed.");
    }
    bool got = false;
    DriverCall(token, std::nullopt, [&](SQLHSTMT st) {
        const SQLRETURN rc = SQLFetch(st);
        if (Ok(rc)) {
            got = true;
            // Inside the same call: reading long values may wait for the
            // server, and a cancel must reach that too.
            CaptureRow();
        }
        return rc;
    });
    if (!got) {
        result_done_ = true;
        return false;
    }
    on_row_ = true;
    return true;
}

bool OdbcDataReader::NextResult(std::stop_token token) {
    if (command_ == nullptr || !has_result_) {
        return false;
    }
    const Call call(*handle_, command_, token);
    if (!StatementAlive()) {
        throw util::InvalidOperationError("The connection was closed.");
    }
    has_result_ = false;
    columns_.clear();
    on_row_ = false;
    // Moving on discards the rows of the current result.
    if (DriverCall(token, deadline_, [](SQLHSTMT st) { return SQLMoreResults(st); }) == SQL_NO_DATA) {
        return false;
    }
    return Advance(token, deadline_);
}

bool OdbcDataReader::IsDBNull(int ordinal) const {
    const std::size_t i = Index(ordinal);
    if (!on_row_) {
        throw util::InvalidOperationError("No data exists for the row or column.");
    }
    return cell_errors_[i].empty() && row_[i].IsNull();
}

DbValue OdbcDataReader::GetValue(int ordinal) const {
    const std::size_t i = Index(ordinal);
    if (!on_row_) {
        throw util::InvalidOperationError("No data exists for the row or column.");
    }
    if (!cell_errors_[i].empty()) {
        throw util::DbException(cell_errors_[i]);
    }
    return row_[i];
}

void OdbcDataReader::Close() noexcept {
    Finish(FinishMode::Enter);
}

void OdbcDataReader::Finish(FinishMode mode) noexcept {
    if (command_ == nullptr) {
        return;
    }
    auto release = [this] {
        if (!StatementAlive()) {
            return; // freed with the connection
        }
        // Closing the cursor stops the statement instead of reading the rest.
        SQLFreeStmt(statement_, SQL_CLOSE);
        auto lock = handle_->canceller.LockForFree();
        SQLFreeHandle(SQL_HANDLE_STMT, statement_);
    };
    try {
        if (mode == FinishMode::Inside) {
            release();
        } else if (auto entry = handle_->guard.TryEnter(command_)) {
            release();
        }
    } catch (...) {
        // Another call is inside the engine; the statement goes with the
        // connection.
    }
    statement_ = SQL_NULL_HSTMT;
    has_result_ = false;
    on_row_ = false;
    command_->reader_ = nullptr;
    command_->EndExecution();
    command_ = nullptr;
}

} // namespace dorvane::core::data
