#include "core/data/odbc/odbc_command.hpp"

#include "core/data/odbc/odbc_data_reader.hpp"
#include "core/util/errors.hpp"

namespace dorvane::core::data {

namespace util = core::util;
using odbc_detail::Call;
using odbc_detail::Ok;

OdbcCommand::OdbcCommand(std::shared_ptr<odbc_detail::Handle> handle, SqlDialect dialect,
                         bool wide_text_parameters)
    : ClientCommand(std::move(handle)), dialect_(dialect), wide_text_parameters_(wide_text_parameters) {}

OdbcCommand::~OdbcCommand() {
    if (reader_ != nullptr) {
        reader_->Finish(OdbcDataReader::FinishMode::Enter);
    }
}

std::unique_ptr<DbDataReader> OdbcCommand::ExecuteReader(std::stop_token token) {
    ThrowIfReaderOpen();
    // Markers become "?" in binding order; the values never enter the text.
    std::string sql = CommandText();
    std::vector<std::size_t> order;
    if (!Parameters().empty()) {
        RewrittenSql rewritten =
            NamedParameterRewriter::Rewrite(sql, dialect_, MarkerStyle::Positional, Parameters());
        sql = std::move(rewritten.Sql);
        order = std::move(rewritten.Bindings);
    }
    const std::vector<SQLWCHAR> text = odbc_detail::ToWide(sql);

    const std::uint64_t execution = handle_->canceller.NewExecution();
    execution_.store(execution);
    try {
        const Call call(*handle_, this, token);
        SQLHSTMT statement = SQL_NULL_HSTMT;
        if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, call.Dbc(), &statement))) {
            throw odbc_detail::ErrorOf(SQL_HANDLE_DBC, call.Dbc(), "The statement could not be created.");
        }
        std::unique_ptr<OdbcDataReader> reader;
        std::optional<odbc_detail::Canceller::Clock::time_point> deadline;
        try {
            if (Timeout() > 0) {
                const auto seconds = static_cast<SQLULEN>(Timeout());
                SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
                SQLULEN taken = 0;
                // A driver that keeps no time-out (MariaDB's answers "changed
                // to default") gets ours: the canceller stops the statement.
                if (!Ok(SQLGetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, &taken, 0, nullptr)) ||
                    taken != seconds) {
                    deadline = odbc_detail::Canceller::Clock::now() + std::chrono::seconds(Timeout());
                }
            }
            odbc_detail::ParameterBuffers parameters;
            parameters.Bind(statement, Parameters(), order,
                            wide_text_parameters_ ? odbc_detail::TextParameterType::Wide
                                                  : odbc_detail::TextParameterType::Narrow);
            reader.reset(new OdbcDataReader(*this, statement, handle_->generation, execution,
                                            std::move(parameters), deadline));
        } catch (...) {
            // Freed inside the call, so a Close cannot free the connection
            // under it.
            auto lock = handle_->canceller.LockForFree();
            SQLFreeHandle(SQL_HANDLE_STMT, statement);
            throw;
        }
        // The reader frees the statement from here on.
        reader_ = reader.get();
        try {
            const SQLRETURN rc = reader->DriverCall(token, deadline, [&](SQLHSTMT st) {
                return SQLExecDirectW(st, const_cast<SQLWCHAR*>(text.data()), SQL_NTS);
            });
            if (rc == SQL_NO_DATA) {
                // An UPDATE or DELETE that matched no row.
                reader->records_affected_ = 0;
            }
            reader->Advance(token, deadline);
        } catch (...) {
            // Still inside the engine call: the reader closes its statement.
            reader->Finish(OdbcDataReader::FinishMode::Inside);
            throw;
        }
        return reader;
    } catch (...) {
        EndExecution();
        throw;
    }
}

void OdbcCommand::Cancel() noexcept {
    cancel_.store(true);
    handle_->canceller.Request(execution_.load());
}

void OdbcCommand::EndExecution() noexcept {
    const std::uint64_t execution = execution_.exchange(0);
    cancel_.store(false);
    handle_->canceller.Forget(execution);
}

OdbcTransaction::OdbcTransaction(std::shared_ptr<odbc_detail::Handle> handle, std::uint64_t generation)
    : handle_(std::move(handle)), generation_(generation) {}

OdbcTransaction::~OdbcTransaction() {
    if (!completed_) {
        try {
            Rollback();
        } catch (...) {
        }
    }
}

void OdbcTransaction::End(SQLSMALLINT completion) {
    odbc_detail::Handle& h = *handle_;
    if (!Ok(SQLEndTran(SQL_HANDLE_DBC, h.dbc, completion))) {
        throw odbc_detail::ErrorOf(SQL_HANDLE_DBC, h.dbc,
                                   completion == SQL_COMMIT ? "The transaction could not be committed."
                                                            : "The transaction could not be rolled back.");
    }
    h.in_transaction = false;
    SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

void OdbcTransaction::Commit(std::stop_token token) {
    if (completed_) {
        throw util::InvalidOperationError("This transaction has completed; it is no longer usable.");
    }
    const Call call(*handle_, this, token);
    if (generation_ != handle_->generation) {
        completed_ = true;
        throw util::InvalidOperationError("The connection was closed; the transaction was rolled back.");
    }
    End(SQL_COMMIT);
    completed_ = true;
}

void OdbcTransaction::Rollback() {
    if (completed_) {
        throw util::InvalidOperationError("This transaction has completed; it is no longer usable.");
    }
    completed_ = true;
    auto entry = handle_->guard.TryEnter(this);
    // Closing the connection rolled it back.
    if (!entry || generation_ != handle_->generation || handle_->dbc == SQL_NULL_HDBC) {
        return;
    }
    End(SQL_ROLLBACK);
}

} // namespace dorvane::core::data
