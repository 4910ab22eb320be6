#include "core/data/postgresql/postgresql_command.hpp"

#include "core/data/named_parameter_rewriter.hpp"
#include "core/data/postgresql/postgresql_data_reader.hpp"
#include "core/data/postgresql/postgresql_values.hpp"
#include "core/util/errors.hpp"

#include <climits>

namespace dorvane::core::data {

namespace util = core::util;
using postgresql_detail::Call;

PostgreSqlCommand::PostgreSqlCommand(std::shared_ptr<postgresql_detail::Handle> handle)
    : ClientCommand(std::move(handle)) {}

PostgreSqlCommand::~PostgreSqlCommand() {
    if (reader_ != nullptr) {
        reader_->Close();
    }
}

std::unique_ptr<DbDataReader> PostgreSqlCommand::ExecuteReader(std::stop_token token) {
    ThrowIfReaderOpen();
    try {
        Call call(*handle_, this, &flags_, std::move(token), Timeout());
        if (handle_->stream_owner != nullptr) {
            throw util::InvalidOperationError(
                "Another reader is open on this connection; close it before running a command.");
        }
        const RewrittenSql sql = NamedParameterRewriter::Rewrite(CommandText(), SqlDialect::PostgreSql,
                                                                 MarkerStyle::Numbered, Parameters());
        if (sql.Bindings.size() > 65535) {
            throw util::ArgumentError("PostgreSQL takes at most 65535 parameters in one statement.");
        }
        std::vector<postgresql_detail::WireParameter> wire;
        wire.reserve(sql.Bindings.size());
        for (const std::size_t index : sql.Bindings) {
            wire.push_back(postgresql_detail::ToWire(Parameters()[index].Value));
        }
        call.BeforeSend();
        int sent = 0;
        if (wire.empty()) {
            // The simple protocol: the text may hold several statements.
            sent = PQsendQuery(call.Conn(), sql.Sql.c_str());
        } else {
            std::vector<Oid> types;
            std::vector<const char*> values;
            std::vector<int> lengths;
            std::vector<int> formats;
            for (const auto& p : wire) {
                if (p.Data.size() > static_cast<std::size_t>(INT_MAX)) {
                    throw util::ArgumentError("A parameter value is too long for PostgreSQL.");
                }
                types.push_back(p.Type);
                values.push_back(p.IsNull ? nullptr : p.Data.c_str());
                lengths.push_back(static_cast<int>(p.Data.size()));
                formats.push_back(p.Format);
            }
            sent = PQsendQueryParams(call.Conn(), sql.Sql.c_str(), static_cast<int>(wire.size()),
                                     types.data(), values.data(), lengths.data(), formats.data(), 0);
        }
        if (sent == 0) {
            call.FailConnection();
        }
        call.Sent();
        // Rows one at a time, so a reader that stops after a few does not
        // wait for the whole result.
        PQsetSingleRowMode(call.Conn());
        std::unique_ptr<PostgreSqlDataReader> reader(new PostgreSqlDataReader(*this));
        reader_ = reader.get();
        handle_->stream_owner = reader.get();
        try {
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

void PostgreSqlCommand::Cancel() noexcept {
    flags_.cancel.store(true);
    handle_->delivery.Request(this);
}

PostgreSqlTransaction::PostgreSqlTransaction(std::shared_ptr<postgresql_detail::Handle> handle,
                                             std::uint64_t generation)
    : handle_(std::move(handle)), generation_(generation) {}

PostgreSqlTransaction::~PostgreSqlTransaction() {
    if (!completed_) {
        try {
            Rollback();
        } catch (...) {
        }
    }
}

void PostgreSqlTransaction::Commit(std::stop_token token) {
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
    const std::string tag = postgresql_detail::Exec(call, "COMMIT");
    completed_ = true;
    if (tag == "ROLLBACK") {
        throw util::DbException("The transaction was rolled back: a statement in it had failed.", "25P02");
    }
}

void PostgreSqlTransaction::Rollback() {
    if (completed_) {
        throw util::InvalidOperationError("This transaction has completed; it is no longer usable.");
    }
    completed_ = true;
    auto call = Call::TryEnter(*handle_, this);
    // Closing the connection rolled it back, and so does a lost server.
    if (!call || generation_ != handle_->generation || PQtransactionStatus(call->Conn()) == PQTRANS_IDLE ||
        PQtransactionStatus(call->Conn()) == PQTRANS_UNKNOWN) {
        return;
    }
    if (handle_->stream_owner != nullptr) {
        throw util::InvalidOperationError("A reader is open on this connection; close it first.");
    }
    postgresql_detail::Exec(*call, "ROLLBACK");
}

} // namespace dorvane::core::data
