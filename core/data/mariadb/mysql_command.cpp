#include "core/data/mariadb/mysql_command.hpp"

#include "core/data/mariadb/mysql_data_reader.hpp"
#include "core/data/mariadb/mysql_values.hpp"
#include "core/data/named_parameter_rewriter.hpp"
#include "core/util/errors.hpp"

namespace dorvane::core::data {

namespace util = core::util;
using mysql_detail::Call;

MySqlCommand::MySqlCommand(std::shared_ptr<mysql_detail::Handle> handle)
    : ClientCommand(std::move(handle)) {}

MySqlCommand::~MySqlCommand() {
    if (reader_ != nullptr) {
        reader_->Close();
    }
}

std::unique_ptr<DbDataReader> MySqlCommand::ExecuteReader(std::stop_token token) {
    ThrowIfReaderOpen();
    try {
        Call call(*handle_, this, &flags_, std::move(token), Timeout());
        if (handle_->stream_owner != nullptr) {
            throw util::InvalidOperationError(
                "Another reader is open on this connection; close it before running a command.");
        }
        MYSQL* m = call.Mysql();
        const auto escape = [m](std::string_view text) {
            std::string out(text.size() * 2 + 1, '\0');
            const unsigned long n =
                mysql_real_escape_string(m, out.data(), text.data(), static_cast<unsigned long>(text.size()));
            out.resize(n);
            return out;
        };
        const RewrittenSql sql = NamedParameterRewriter::Rewrite(
            CommandText(), SqlDialect::MySql, MarkerStyle::Literal, Parameters(),
            [&escape](const DbValue& v) { return mysql_detail::Literal(v, escape); });
        if (!handle_->allow_user_variables && !sql.Unmatched.empty()) {
            throw util::InvalidOperationError("Parameter '" + sql.Unmatched.front() +
                                              "' must be defined. To use this as a variable, set 'Allow User "
                                              "Variables=true' in the connection string.");
        }
        call.BeforeSend();
        std::unique_ptr<MySqlDataReader> reader(new MySqlDataReader(*this));
        reader_ = reader.get();
        try {
            if (!call.Run(sql.Sql)) {
                call.Fail();
            }
            handle_->stream_owner = reader.get();
            reader->Advance(call);
        } catch (...) {
            reader->Finished();
            reader->command_ = nullptr;
            reader_ = nullptr;
            throw;
        }
        return reader;
    } catch (...) {
        EndExecution();
        throw;
    }
}

void MySqlCommand::Cancel() noexcept {
    flags_.cancel.store(true);
    handle_->delivery.Request(this);
}

MySqlTransaction::MySqlTransaction(std::shared_ptr<mysql_detail::Handle> handle, std::uint64_t generation)
    : handle_(std::move(handle)), generation_(generation) {}

MySqlTransaction::~MySqlTransaction() {
    if (!completed_) {
        try {
            Rollback();
        } catch (...) {
        }
    }
}

void MySqlTransaction::Commit(std::stop_token token) {
    if (completed_) {
        throw util::InvalidOperationError("This transaction has completed; it is no longer usable.");
    }
    Call call(*handle_, this, nullptr, std::move(token), DbCommand::kDefaultTimeoutSeconds);
    if (generation_ != handle_->generation) {
        completed_ = true;
        throw util::InvalidOperationError("The connection was closed; the transaction was rolled back.");
    }
    if (handle_->stream_owner != nullptr) {
        throw util::InvalidOperationError("A reader is open on this connection; close it first.");
    }
    mysql_detail::Exec(call, "COMMIT");
    completed_ = true;
}

void MySqlTransaction::Rollback() {
    if (completed_) {
        throw util::InvalidOperationError("This transaction has completed; it is no longer usable.");
    }
    completed_ = true;
    auto call = Call::TryEnter(*handle_, this);
    if (!call || generation_ != handle_->generation) {
        return;
    }
    // The server ended it already (an implicit commit, a deadlock, a lost
    // connection): nothing to roll back.
    unsigned int status = 0;
    if (mariadb_get_infov(call->Mysql(), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0 ||
        (status & SERVER_STATUS_IN_TRANS) == 0) {
        return;
    }
    if (handle_->stream_owner != nullptr) {
        throw util::InvalidOperationError("A reader is open on this connection; close it first.");
    }
    mysql_detail::Exec(*call, "ROLLBACK");
}

} // namespace dorvane::core::data
