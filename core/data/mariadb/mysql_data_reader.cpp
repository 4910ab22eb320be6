#include "core/data/mariadb/mysql_data_reader.hpp"

#include "core/data/mariadb/mysql_command.hpp"
#include "core/util/errors.hpp"

namespace dorvane::core::data {

namespace util = core::util;
using mysql_detail::Call;

namespace {

// Rows a Close takes from what has arrived before it stops the statement.
constexpr int kArrivedRowsToDrain = 10'000;

mysql_detail::FieldInfo Info(const MYSQL_FIELD& f) {
    mysql_detail::FieldInfo info;
    info.Type = static_cast<int>(f.type);
    info.Flags = f.flags;
    info.Charset = f.charsetnr;
    info.Length = f.length;
    if (const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(f.charsetnr)) {
        info.MaxCharBytes = cs->char_maxlen == 0 ? 1 : cs->char_maxlen;
    }
    return info;
}

} // namespace

MySqlDataReader::MySqlDataReader(MySqlCommand& command) noexcept
    : command_(&command), generation_(command.handle_->generation),
      convert_zero_(command.handle_->convert_zero_date_time) {}

MySqlDataReader::~MySqlDataReader() {
    Close();
}

bool MySqlDataReader::StreamAlive() const noexcept {
    return command_ != nullptr && command_->handle_->mysql != nullptr &&
           command_->handle_->generation == generation_;
}

Call MySqlDataReader::EnterCall(std::stop_token token) {
    Call call(*command_->handle_, command_, &command_->flags_, std::move(token), command_->Timeout());
    if (!StreamAlive()) {
        throw util::InvalidOperationError("The connection was closed.");
    }
    return call;
}

void MySqlDataReader::Finished() noexcept {
    finished_ = true;
    result_done_ = true;
    on_row_ = false;
    if (command_ != nullptr && command_->handle_->stream_owner == this) {
        command_->handle_->stream_owner = nullptr;
        command_->handle_->delivery.End();
    }
}

void MySqlDataReader::EndStream() noexcept {
    mysql_detail::Handle& h = *command_->handle_;
    if (h.result != nullptr) {
        // At its end the stream has nothing left to read: no waiting here.
        mysql_free_result(h.result);
        h.result = nullptr;
    }
    result_done_ = true;
}

bool MySqlDataReader::Advance(Call& call) {
    names_.clear();
    fields_.clear();
    kinds_.clear();
    kept_.clear();
    on_row_ = false;
    result_done_ = false;
    MYSQL* m = call.Mysql();
    for (;;) {
        if (mysql_field_count(m) > 0) {
            MYSQL_RES* r = mysql_use_result(m);
            if (r == nullptr) {
                Finished();
                call.Fail();
            }
            command_->handle_->result = r;
            const unsigned int n = mysql_num_fields(r);
            const MYSQL_FIELD* fields = mysql_fetch_fields(r);
            for (unsigned int i = 0; i < n; ++i) {
                names_.emplace_back(fields[i].name != nullptr ? fields[i].name : "");
                fields_.push_back(Info(fields[i]));
                kinds_.push_back(mysql_detail::FieldKind(fields_.back()));
                kept_.push_back(mysql_detail::KeptTextKind(fields_.back()));
            }
            return true;
        }
        const my_ulonglong affected = mysql_affected_rows(m);
        if (affected != static_cast<my_ulonglong>(-1)) {
            records_affected_ =
                (records_affected_ < 0 ? 0 : records_affected_) + static_cast<std::int64_t>(affected);
        }
        if (mysql_more_results(m) == 0) {
            Finished();
            return false;
        }
        int rc = 0;
        call.Drive([&] { return mysql_next_result_start(&rc, m); },
                   [&](int ready) { return mysql_next_result_cont(&rc, m, ready); });
        if (rc > 0) {
            Finished();
            call.Fail();
        }
    }
}

bool MySqlDataReader::FetchRow(Call& call, MYSQL_ROW& row, const unsigned long*& lengths) {
    MYSQL_RES* r = command_->handle_->result;
    row = nullptr;
    call.Drive([&] { return mysql_fetch_row_start(&row, r); },
               [&](int ready) { return mysql_fetch_row_cont(&row, r, ready); });
    if (row == nullptr) {
        const bool failed = mysql_errno(call.Mysql()) != 0;
        EndStream();
        if (failed) {
            Finished();
            call.Fail();
        }
        return false;
    }
    lengths = mysql_fetch_lengths(r);
    return true;
}

bool MySqlDataReader::Fetch(Call& call) {
    MYSQL_ROW row = nullptr;
    const unsigned long* lengths = nullptr;
    if (!FetchRow(call, row, lengths)) {
        return false;
    }
    const std::size_t n = fields_.size();
    data_.clear();
    starts_.resize(n);
    lengths_.resize(n);
    nulls_.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        starts_[i] = data_.size();
        lengths_[i] = lengths[i];
        if (row[i] == nullptr) {
            nulls_[i] = true;
        } else {
            data_.append(row[i], lengths[i]);
        }
    }
    return true;
}

std::size_t MySqlDataReader::ReadRows(std::stop_token token, ResultRows& rows, std::size_t limit,
                                      std::optional<UnreadCell>& unread) {
    if (command_ == nullptr) {
        throw util::InvalidOperationError("The reader is closed.");
    }
    on_row_ = false;
    if (limit == 0 || result_done_ || finished_) {
        return 0;
    }
    Call call = EnterCall(std::move(token));
    const std::size_t width = fields_.size();
    std::size_t read = 0;
    MYSQL_ROW row = nullptr;
    const unsigned long* lengths = nullptr;
    // Each row is copied from the stream's buffer before the next fetch
    // reuses it, inside the one engine call (a Close waits for it).
    while (read < limit && FetchRow(call, row, lengths)) {
        const ResultRow out = rows.AddRow(width);
        ++read;
        for (std::size_t i = 0; i < width; ++i) {
            if (row[i] == nullptr) {
                continue; // a new row's cells are null
            }
            try {
                CopyData(i, std::string_view(row[i], lengths[i]), out);
            } catch (...) {
                MarkUnread(rows, i, unread);
            }
        }
    }
    return read;
}

std::size_t MySqlDataReader::Index(int ordinal) const {
    return CheckedOrdinal(ordinal, names_.size());
}

std::string MySqlDataReader::GetName(int ordinal) const {
    return names_[Index(ordinal)];
}

std::string MySqlDataReader::GetDataTypeName(int ordinal) const {
    return mysql_detail::TypeName(fields_[Index(ordinal)]);
}

ValueKind MySqlDataReader::GetFieldType(int ordinal) const {
    return mysql_detail::FieldKind(fields_[Index(ordinal)]);
}

bool MySqlDataReader::Read(std::stop_token token) {
    if (command_ == nullptr) {
        throw util::InvalidOperationError("The reader is closed.");
    }
    on_row_ = false;
    if (result_done_ || finished_) {
        return false;
    }
    Call call = EnterCall(std::move(token));
    on_row_ = Fetch(call);
    return on_row_;
}

bool MySqlDataReader::NextResult(std::stop_token token) {
    if (command_ == nullptr || finished_) {
        return false;
    }
    on_row_ = false;
    Call call = EnterCall(std::move(token));
    while (!result_done_) {
        Fetch(call);
    }
    MYSQL* m = call.Mysql();
    if (mysql_more_results(m) == 0) {
        Finished();
        return false;
    }
    int rc = 0;
    call.Drive([&] { return mysql_next_result_start(&rc, m); },
               [&](int ready) { return mysql_next_result_cont(&rc, m, ready); });
    if (rc > 0) {
        Finished();
        call.Fail();
    }
    return Advance(call);
}

void MySqlDataReader::CheckRow() const {
    if (!on_row_) {
        throw util::InvalidOperationError("No data exists for the row or column.");
    }
}

bool MySqlDataReader::IsDBNull(int ordinal) const {
    const std::size_t i = Index(ordinal);
    CheckRow();
    return nulls_[i];
}

DbValue MySqlDataReader::GetValue(int ordinal) const {
    const std::size_t i = Index(ordinal);
    CheckRow();
    if (nulls_[i]) {
        return DbValue();
    }
    return mysql_detail::ParseValue(fields_[i], std::string_view(data_).substr(starts_[i], lengths_[i]),
                                    convert_zero_);
}

void MySqlDataReader::CopyCell(int ordinal, const ResultRow& row) const {
    const std::size_t i = Index(ordinal);
    CheckRow();
    if (nulls_[i]) {
        row.SetNull(i);
        return;
    }
    CopyData(i, std::string_view(data_).substr(starts_[i], lengths_[i]), row);
}

void MySqlDataReader::CopyData(std::size_t i, std::string_view data, const ResultRow& row) const {
    if (kinds_[i] == ValueKind::String) {
        row.SetText(i, data);
    } else if (kinds_[i] == ValueKind::Bytes) {
        row.SetBytes(i, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    } else if (kept_[i] == ValueKind::Null || !row.SetNumberText(i, kept_[i], data)) {
        row.Set(i, mysql_detail::ParseValue(fields_[i], data, convert_zero_));
    }
}

void MySqlDataReader::Close() noexcept {
    if (command_ == nullptr) {
        return;
    }
    on_row_ = false;
    bool done = false;
    if (!finished_) {
        // The handle is looked at only from inside a call: a Close of the
        // connection on another thread may be clearing it right now.
        if (auto call = Call::TryEnter(*command_->handle_, command_)) {
            if (StreamAlive()) {
                mysql_detail::Handle& h = *command_->handle_;
                MYSQL* m = call->Mysql();
                if (h.result != nullptr) {
                    // Rows that have arrived are taken without waiting; when the
                    // stream goes on beyond them, the statement is stopped rather
                    // than read to its end.
                    bool ended = false;
                    bool waiting = false;
                    MYSQL_ROW row = nullptr;
                    int status = 0;
                    for (int k = 0; k < kArrivedRowsToDrain; ++k) {
                        status = mysql_fetch_row_start(&row, h.result);
                        if (status != 0) {
                            waiting = true;
                            break;
                        }
                        if (row == nullptr) {
                            ended = true;
                            break;
                        }
                    }
                    if (!ended) {
                        h.delivery.Request(command_);
                        if (waiting) {
                            MYSQL_RES* r = h.result;
                            call->Drive([status] { return status; },
                                        [&](int ready) { return mysql_fetch_row_cont(&row, r, ready); });
                        }
                        if (row != nullptr || waiting) {
                            MYSQL_RES* r = h.result;
                            call->Drive([&] { return mysql_free_result_start(r); },
                                        [&](int ready) { return mysql_free_result_cont(r, ready); });
                            h.result = nullptr;
                        }
                    }
                    if (h.result != nullptr) {
                        mysql_free_result(h.result);
                        h.result = nullptr;
                    }
                }
                // Results of the statements after this one (a CALL's, a KILL's
                // error): read and dropped.
                if (mysql_errno(m) == 0) {
                    int rc = 0;
                    while (mysql_more_results(m) != 0) {
                        call->Drive([&] { return mysql_next_result_start(&rc, m); },
                                    [&](int ready) { return mysql_next_result_cont(&rc, m, ready); });
                        if (rc != 0) {
                            break;
                        }
                        if (mysql_field_count(m) > 0) {
                            if (MYSQL_RES* r = mysql_use_result(m)) {
                                call->Drive([&] { return mysql_free_result_start(r); },
                                            [&](int ready) { return mysql_free_result_cont(r, ready); });
                            }
                        }
                    }
                }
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
