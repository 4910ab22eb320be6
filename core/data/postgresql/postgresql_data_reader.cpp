#include "core/data/postgresql/postgresql_data_reader.hpp"

#include "core/data/postgresql/postgresql_command.hpp"
#include "core/util/errors.hpp"

namespace dorvane::core::data {

namespace util = core::util;
using postgresql_detail::Call;

namespace {

bool IsError(ExecStatusType status) {
    return status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR;
}

std::int64_t AffectedRows(const PGresult* result) {
    const char* text = PQcmdTuples(const_cast<PGresult*>(result));
    if (text == nullptr || *text == '\0') {
        return -1;
    }
    std::int64_t n = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
    }
    return n;
}

} // namespace

PostgreSqlDataReader::PostgreSqlDataReader(PostgreSqlCommand& command) noexcept
    : command_(&command), generation_(command.handle_->generation) {}

PostgreSqlDataReader::~PostgreSqlDataReader() {
    Close();
}

bool PostgreSqlDataReader::StreamAlive() const noexcept {
    return command_ != nullptr && command_->handle_->conn != nullptr &&
           command_->handle_->generation == generation_;
}

Call PostgreSqlDataReader::EnterCall(std::stop_token token) {
    Call call(*command_->handle_, command_, &command_->flags_, std::move(token), command_->Timeout());
    if (!StreamAlive()) {
        throw util::InvalidOperationError("The connection was closed.");
    }
    return call;
}

void PostgreSqlDataReader::Finished() noexcept {
    finished_ = true;
    result_done_ = true;
    if (command_ != nullptr && command_->handle_->stream_owner == this) {
        command_->handle_->stream_owner = nullptr;
    }
}

bool PostgreSqlDataReader::Advance(Call& call) {
    names_.clear();
    types_.clear();
    plans_.clear();
    row_pending_ = false;
    on_row_ = false;
    result_done_ = false;
    while (PGresult* result = call.Next()) {
        const ExecStatusType status = PQresultStatus(result);
        switch (status) {
        case PGRES_SINGLE_TUPLE:
            StartResult(result);
            row_ = result;
            row_pending_ = true;
            return true;
        case PGRES_TUPLES_OK:
            StartResult(result);
            PQclear(result);
            result_done_ = true;
            return true;
        case PGRES_COMMAND_OK: {
            const std::int64_t n = AffectedRows(result);
            if (n >= 0) {
                records_affected_ = (records_affected_ < 0 ? 0 : records_affected_) + n;
            }
            PQclear(result);
            break;
        }
        case PGRES_COPY_IN:
        case PGRES_COPY_OUT:
        case PGRES_COPY_BOTH:
            RefuseCopy(call, result);
            break;
        default:
            if (IsError(status)) {
                Finished();
                call.Fail(result);
            }
            PQclear(result);
            break;
        }
    }
    Finished();
    return false;
}

void PostgreSqlDataReader::RefuseCopy(Call& call, PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    PGconn* c = call.Conn();
    if (status == PGRES_COPY_OUT) {
        // The rows have nowhere to go: read them away, let the statement
        // end, and say so rather than report a COPY that delivered nothing.
        for (;;) {
            char* buffer = nullptr;
            const int n = PQgetCopyData(c, &buffer, 0);
            if (buffer != nullptr) {
                PQfreemem(buffer);
            }
            if (n < 0) {
                break;
            }
        }
        call.Drain();
        Finished();
        throw util::DbException("COPY to the client is not supported; use COPY with a file on the server.",
                                "0A000");
    } else {
        // The server then answers with an error that carries this text.
        PQputCopyEnd(c, "COPY from the client is not supported; use a file on the server.");
    }
}

void PostgreSqlDataReader::StartResult(const PGresult* result) {
    const int n = PQnfields(result);
    names_.reserve(static_cast<std::size_t>(n));
    types_.reserve(static_cast<std::size_t>(n));
    plans_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const char* name = PQfname(result, i);
        names_.emplace_back(name != nullptr ? name : "");
        const postgresql_detail::Oid type = PQftype(result, i);
        types_.push_back(type);
        const ValueKind kind = postgresql_detail::FieldKind(type);
        const ValueKind kept = postgresql_detail::KeptTextKind(type);
        CellPlan plan = CellPlan::Parse;
        if (kept == ValueKind::Double) {
            plan = CellPlan::Double;
        } else if (kept != ValueKind::Null) {
            plan = CellPlan::Number;
        } else if (kind == ValueKind::String) {
            // Every type without a parser of its own (ParseValue's default).
            plan = CellPlan::Text;
        }
        plans_.push_back({plan, kept});
    }
}

std::size_t PostgreSqlDataReader::Index(int ordinal) const {
    return CheckedOrdinal(ordinal, names_.size());
}

std::string PostgreSqlDataReader::GetName(int ordinal) const {
    return names_[Index(ordinal)];
}

std::string PostgreSqlDataReader::GetDataTypeName(int ordinal) const {
    return postgresql_detail::TypeName(types_[Index(ordinal)]);
}

ValueKind PostgreSqlDataReader::GetFieldType(int ordinal) const {
    return postgresql_detail::FieldKind(types_[Index(ordinal)]);
}

bool PostgreSqlDataReader::Read(std::stop_token token) {
    if (command_ == nullptr) {
        throw util::InvalidOperationError("The reader is closed.");
    }
    if (row_pending_) {
        row_pending_ = false;
        on_row_ = true;
        return true;
    }
    on_row_ = false;
    if (row_ != nullptr) {
        PQclear(row_);
        row_ = nullptr;
    }
    if (result_done_ || finished_) {
        return false;
    }
    Call call = EnterCall(std::move(token));
    row_ = NextRow(call);
    on_row_ = row_ != nullptr;
    return on_row_;
}

PGresult* PostgreSqlDataReader::NextRow(Call& call) {
    PGresult* result = call.Next();
    if (result == nullptr) {
        Finished();
        return nullptr;
    }
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_SINGLE_TUPLE) {
        return result;
    }
    result_done_ = true;
    if (IsError(status)) {
        Finished();
        call.Fail(result);
    }
    PQclear(result);
    return nullptr;
}

bool PostgreSqlDataReader::NextResult(std::stop_token token) {
    if (command_ == nullptr || finished_) {
        return false;
    }
    row_pending_ = false;
    on_row_ = false;
    if (row_ != nullptr) {
        PQclear(row_);
        row_ = nullptr;
    }
    Call call = EnterCall(std::move(token));
    // The rest of the current result first.
    while (!result_done_) {
        PQclear(NextRow(call));
    }
    if (finished_) {
        return false;
    }
    return Advance(call);
}

void PostgreSqlDataReader::CheckRow() const {
    if (!on_row_ || row_ == nullptr) {
        throw util::InvalidOperationError("No data exists for the row or column.");
    }
}

bool PostgreSqlDataReader::IsDBNull(int ordinal) const {
    const std::size_t i = Index(ordinal);
    CheckRow();
    return PQgetisnull(row_, 0, static_cast<int>(i)) != 0;
}

DbValue PostgreSqlDataReader::GetValue(int ordinal) const {
    const std::size_t i = Index(ordinal);
    CheckRow();
    const int column = static_cast<int>(i);
    if (PQgetisnull(row_, 0, column) != 0) {
        return DbValue();
    }
    const std::string_view text(PQgetvalue(row_, 0, column),
                                static_cast<std::size_t>(PQgetlength(row_, 0, column)));
    return postgresql_detail::ParseValue(types_[i], text);
}

void PostgreSqlDataReader::CopyCell(int ordinal, const ResultRow& row) const {
    const std::size_t i = Index(ordinal);
    CheckRow();
    const int column = static_cast<int>(i);
    if (PQgetisnull(row_, 0, column) != 0) {
        row.SetNull(i);
        return;
    }
    CopyText(i, std::string_view(PQgetvalue(row_, 0, column), static_cast<std::size_t>(PQgetlength(row_, 0, column))),
             row);
}

std::size_t PostgreSqlDataReader::ReadRows(std::stop_token token, ResultRows& rows, std::size_t limit,
                                           std::optional<UnreadCell>& unread) {
    std::size_t read = 0;
    if (limit > 0 && (row_pending_ || command_ == nullptr || result_done_ || finished_)) {
        // The first row (read when the result started), or the end as Read
        // tells it.
        read = DbDataReader::ReadRows(token, rows, 1, unread);
        if (read == 0) {
            return 0;
        }
    }
    if (read == limit || result_done_ || finished_) {
        return read;
    }
    on_row_ = false;
    if (row_ != nullptr) {
        PQclear(row_);
        row_ = nullptr;
    }
    Call call = EnterCall(std::move(token));
    while (read < limit) {
        PGresult* result = NextRow(call);
        if (result == nullptr) {
            break;
        }
        try {
            CopyRow(result, rows, unread);
        } catch (...) {
            PQclear(result);
            throw;
        }
        PQclear(result);
        ++read;
    }
    return read;
}

void PostgreSqlDataReader::CopyRow(const PGresult* result, ResultRows& rows,
                                   std::optional<UnreadCell>& unread) const {
    const std::size_t width = plans_.size();
    const ResultRow row = rows.AddRow(width);
    for (std::size_t i = 0; i < width; ++i) {
        const int column = static_cast<int>(i);
        const int length = PQgetlength(result, 0, column);
        // Only an empty text can be a null: one libpq call less for the rest.
        if (length == 0 && PQgetisnull(result, 0, column) != 0) {
            continue; // a new row's cells are null
        }
        try {
            CopyText(i, std::string_view(PQgetvalue(result, 0, column), static_cast<std::size_t>(length)), row);
        } catch (...) {
            MarkUnread(rows, i, unread);
        }
    }
}

void PostgreSqlDataReader::CopyText(std::size_t i, std::string_view text, const ResultRow& row) const {
    const ColumnPlan& plan = plans_[i];
    switch (plan.Plan) {
    case CellPlan::Text:
        row.SetText(i, text);
        return;
    case CellPlan::Double:
        if (!row.SetNumberText(i, ValueKind::Double, text)) {
            row.SetDouble(i, postgresql_detail::ParseFloat8(text));
        }
        return;
    case CellPlan::Number:
        if (row.SetNumberText(i, plan.Kept, text)) {
            return;
        }
        break;
    case CellPlan::Parse:
        break;
    }
    row.Set(i, postgresql_detail::ParseValue(types_[i], text));
}

void PostgreSqlDataReader::Close() noexcept {
    if (command_ == nullptr) {
        return;
    }
    if (row_ != nullptr) {
        PQclear(row_);
        row_ = nullptr;
    }
    row_pending_ = false;
    on_row_ = false;
    bool done = false;
    if (!finished_) {
        // The handle is looked at only from inside a call: a Close of the
        // connection on another thread may be clearing it right now.
        if (auto call = Call::TryEnter(*command_->handle_, command_)) {
            // What has arrived may hold the end already; otherwise stop the
            // statement rather than read the rest of its rows.
            if (StreamAlive() && !call->DrainArrived()) {
                command_->handle_->delivery.Request(command_);
                call->Drain();
            }
            Finished();
            done = true;
        }
    }
    if (!done) {
        command_->handle_->guard.WithLock([this](const void*) { Finished(); });
    }
    command_->reader_ = nullptr;
    command_->EndExecution();
    command_ = nullptr;
}

} // namespace dorvane::core::data
