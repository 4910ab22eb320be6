/*
 * Runs SQL on a Firebird attachment through fbclient's object interface and returns the results as
 * a DbDataReader, and drives explicit transactions on the same attachment. ExecuteReader rewrites
 * named markers, starts a client-side deadline thread when a time-out is set, and prepares the
 * statement in the caller's transaction or in one it starts itself. It then opens a cursor for a
 * query, reads the one output row of a statement that returns values, or runs the statement and
 * counts the changed records. The fetch in Read and the execution in ExecuteReader each run inside
 * a Call, which holds the handle's guard and turns a stopped token into Cancel. The reader owns
 * the statement, cursor, metadata and, when implicit, the transaction; EndCursor frees them, and
 * Close also ends the command's execution. Commands, readers and transactions share the Handle,
 * whose transactions set lists the engine transactions still open.
 */
#include "providers/firebird/firebird_command.hpp"

#include "core/data/named_parameter_rewriter.hpp"
#include "providers/firebird/firebird_values.hpp"

#include <condition_variable>
#include <functional>
#include <optional>

namespace dorvane::providers {

namespace data = core::data;
namespace util = core::util;
using firebird_detail::Handle;
using firebird_detail::Status;

namespace {

// A transaction is usable only while the attachment exists and the handle still lists it; one
// already finished (erased) or one whose attachment has gone gives false.
bool IsLive(const Handle& h, Firebird::ITransaction* t) {
    return t != nullptr && h.attachment != nullptr && h.transactions.count(t) != 0;
}

// Ends a transaction of the live attachment and forgets it; errors are kept
// for the caller only when commit is asked for.
void Finish(Handle& h, Firebird::ITransaction* t, bool commit) {
    // A dead or already finished transaction is skipped, so finishing the same transaction twice
    // does nothing the second time.
    if (!IsLive(h, t)) {
        return;
    }
    Status status(h.master);
    if (commit) {
        t->commit(status.get());
        // Forgotten only after commit returns: a failed commit throws with the transaction still
        // listed, so the caller can still roll it back.
        h.transactions.erase(t);
        return;
    }
    // For a rollback it is forgotten first, so it counts as ended even when the rollback fails;
    // release then drops the engine object without another call.
    h.transactions.erase(t);
    try {
        t->rollback(status.get());
    } catch (const Firebird::FbException&) {
        t->release();
    }
}

// Asks for isc_info_sql_records. The answer is the item byte and a 2-byte length, then sub-items,
// each an item byte, a 2-byte length and a value. Only the insert, update and delete counts are
// summed: updating 2 rows and deleting 1 gives 3. Any other first byte gives -1.
std::int64_t RecordsChanged(Firebird::ThrowStatusWrapper* status, Firebird::IStatement* stmt) {
    const unsigned char items[] = {isc_info_sql_records, isc_info_end};
    unsigned char buffer[64] = {};
    stmt->getInfo(status, sizeof items, items, sizeof buffer, buffer);
    if (buffer[0] != isc_info_sql_records) {
        return -1;
    }
    std::int64_t total = 0;
    const unsigned char* p = buffer + 3;
    const unsigned char* end = buffer + sizeof buffer;
    // Stops at isc_info_end, or when fewer than 3 bytes remain for the next item and length.
    while (p + 3 <= end && *p != isc_info_end) {
        const unsigned char item = *p++;
        // Read as short, so a length above 32767 turns negative and ends the loop, like a length
        // running past the buffer.
        const auto length = static_cast<short>(isc_vax_integer(reinterpret_cast<const char*>(p), 2));
        p += 2;
        if (length < 0 || p + length > end) {
            break;
        }
        const ISC_LONG count = isc_vax_integer(reinterpret_cast<const char*>(p), length);
        p += length;
        if (item == isc_info_req_insert_count || item == isc_info_req_update_count ||
            item == isc_info_req_delete_count) {
            total += count;
        }
    }
    return total;
}

} // namespace

class FirebirdCommand::Call {
public:
    // entry_ is built first, so the guard is held during the checks below and is left again if one
    // of them throws. on_stop_ is declared after it, so it is destroyed first and the callback is
    // unregistered before the guard is left.
    Call(FirebirdCommand& command, std::stop_token token) : entry_(command.handle_->guard.Enter(&command)) {
        if (token.stop_possible()) {
            // With a token already stopped, the callback runs at once in this thread, so Cancel
            // sets the cancel flag and the check below throws OperationCanceledError.
            on_stop_.emplace(token, [&command] { command.Cancel(); });
        }
        // Checked before the cancel flag, so after the deadline has passed the caller gets the
        // time-out message and not a plain cancel.
        if (command.flags_.timed_out.load()) {
            throw util::DbException("Command timeout expired after " + std::to_string(command.Timeout()) +
                                    " s; the statement was cancelled.");
        }
        if (token.stop_requested() || command.flags_.cancel.load()) {
            throw util::OperationCanceledError();
        }
        if (!command.handle_->Attached()) {
            throw util::InvalidOperationError("The connection is closed.");
        }
    }

private:
    data::ActiveCommandGuard::Entry entry_;
    std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

class FirebirdDataReader final : public data::DbDataReader {
public:
    // The reader keeps the command's handle through its own shared_ptr, so the handle lives as
    // long as the reader. command_ is nulled once the reader no longer belongs to the command's
    // execution.
    FirebirdDataReader(FirebirdCommand& command, Firebird::ITransaction* transaction, bool owns_transaction)
        : command_(&command), handle_(command.handle_), transaction_(transaction),
          owns_transaction_(owns_transaction) {}
    ~FirebirdDataReader() override { Close(); }

    int FieldCount() const override { return static_cast<int>(columns_.size()); }
    std::string GetName(int i) const override { return Column(i).Name; }
    std::string GetDataTypeName(int i) const override { return firebird_detail::TypeName(Column(i)); }
    data::ValueKind GetFieldType(int i) const override { return firebird_detail::FieldType(Column(i)); }

    bool Read(std::stop_token token) override {
        if (closed_) {
            throw util::InvalidOperationError("The reader is closed.");
        }
        // The one row of an EXECUTE PROCEDURE or RETURNING statement is handed out once, with no
        // engine call; the next Read finds no cursor and returns false.
        if (single_row_) {
            row_ = std::move(*single_row_);
            single_row_.reset();
            return true;
        }
        row_.clear();
        if (cursor_ == nullptr) {
            return false;
        }
        Handle& h = *handle_;
        try {
            bool at_end = false;
            {
                FirebirdCommand::Call call(*command_, token);
                Status status(h.master);
                // Any result other than RESULT_OK, such as no more data, counts as the end of the
                // rows.
                at_end = cursor_->fetchNext(status.get(), buffer_.data()) != Firebird::IStatus::RESULT_OK;
                if (!at_end) {
                    // Decoded while the call is still held, because ReadCell works with the handle
                    // and the reader's transaction.
                    row_ = Cells(status.get());
                }
            }
            // Outside the call: ending the cursor is an engine call of its own.
            if (at_end) {
                EndCursor(true);
            }
            return !at_end;
        } catch (const Firebird::FbException& e) {
            EndCursor(false);
            command_->Fail(e, token);
        } catch (...) {
            EndCursor(false);
            throw;
        }
    }

    bool IsDBNull(int i) const override { return Cell(i).IsNull(); }
    data::DbValue GetValue(int i) const override { return Cell(i); }
    std::int64_t RecordsAffected() const override { return records_; }

    // Closing before the last row also commits an own transaction, because EndCursor is called
    // with commit set. Clearing the command's reader_ lets the command run again, and EndExecution
    // stops its deadline.
    void Close() noexcept override {
        if (closed_) {
            return;
        }
        closed_ = true;
        EndCursor(true);
        if (command_ != nullptr) {
            command_->reader_ = nullptr;
            command_->EndExecution();
            command_ = nullptr;
        }
    }
    bool IsClosed() const noexcept override { return closed_; }

private:
    friend class FirebirdCommand;

    const firebird_detail::Column& Column(int i) const {
        if (i < 0 || i >= FieldCount()) {
            throw util::ArgumentError("Column index out of range: " + std::to_string(i) + ".", "ordinal");
        }
        return columns_[static_cast<std::size_t>(i)];
    }
    const data::DbValue& Cell(int i) const {
        // The index is checked first, so a bad ordinal reports ArgumentError even when no row is
        // current.
        Column(i);
        if (row_.empty()) {
            throw util::InvalidOperationError("No row is current; call Read first.");
        }
        return row_[static_cast<std::size_t>(i)];
    }

    // One value per column, in the order of columns_, decoded from the output message in buffer_.
    std::vector<data::DbValue> Cells(Firebird::ThrowStatusWrapper* status) {
        std::vector<data::DbValue> cells;
        cells.reserve(columns_.size());
        for (const auto& c : columns_) {
            cells.push_back(firebird_detail::ReadCell(*handle_, status, transaction_, c, buffer_.data()));
        }
        return cells;
    }

    // Closes the cursor and frees the statement; the own transaction
    // commits (commit) or rolls back. Engine errors here are dropped: the
    // rows read are what the caller has.
    void EndCursor(bool commit) noexcept {
        Handle& h = *handle_;
        std::optional<data::ActiveCommandGuard::Entry> entry =
            [&]() -> std::optional<data::ActiveCommandGuard::Entry> {
            // TryEnter may throw or return empty; both mean the guard could not be entered, and
            // the fallback below runs.
            try {
                return h.guard.TryEnter(command_);
            } catch (...) {
                return std::nullopt; // another call is inside: only released
            }
        }();
        if (!entry) {
            // No call of ours: the connection is closing, or another call is
            // inside. Released under the guard's lock, so a detach cannot run
            // meanwhile; once detached, the cursor and the statement went with
            // their attachment, and releasing them would reach freed memory.
            h.guard.WithLock([&](const void*) {
                if (h.Attached()) {
                    if (cursor_ != nullptr) {
                        cursor_->release();
                    }
                    if (statement_ != nullptr) {
                        statement_->release();
                    }
                }
                cursor_ = nullptr;
                statement_ = nullptr;
            });
        }
        // The polite close and free are tried only with the guard held on a live attachment;
        // otherwise each object is only released.
        const bool live = entry.has_value() && h.Attached();
        if (cursor_ != nullptr) {
            try {
                if (!live) {
                    // Throwing here sends the dead case to the same release path as an engine
                    // error.
                    throw std::exception();
                }
                Status status(h.master);
                cursor_->close(status.get());
            } catch (...) {
                cursor_->release();
            }
            cursor_ = nullptr;
        }
        if (statement_ != nullptr) {
            try {
                if (!live) {
                    throw std::exception();
                }
                Status status(h.master);
                statement_->free(status.get());
            } catch (...) {
                statement_->release();
            }
            statement_ = nullptr;
        }
        // The metadata is released in every case: it is a reference count, not an engine call on
        // the statement.
        if (meta_ != nullptr) {
            meta_->release();
            meta_ = nullptr;
        }
        if (live && owns_transaction_) {
            try {
                // If the commit fails, a rollback is tried; any error from either is dropped,
                // since this method is noexcept.
                Finish(h, transaction_, commit);
            } catch (...) {
                try {
                    Finish(h, transaction_, false);
                } catch (...) {
                }
            }
        }
        // Cleared so a later EndCursor, for example Close after Read reached the end, does not
        // finish the transaction again.
        owns_transaction_ = false;
    }

    FirebirdCommand* command_;
    std::shared_ptr<Handle> handle_;
    Firebird::ITransaction* transaction_;
    bool owns_transaction_;
    Firebird::IStatement* statement_ = nullptr;
    Firebird::IResultSet* cursor_ = nullptr;
    Firebird::IMessageMetadata* meta_ = nullptr;
    std::vector<firebird_detail::Column> columns_;
    // Output message buffer, sized to the metadata's message length; fetchNext and execute write
    // each row here and ReadCell decodes it.
    std::vector<unsigned char> buffer_;
    std::optional<std::vector<data::DbValue>> single_row_;
    std::vector<data::DbValue> row_;
    // -1 for queries and DDL; otherwise the insert, update and delete total from RecordsChanged.
    std::int64_t records_ = -1;
    bool closed_ = false;
};

FirebirdCommand::FirebirdCommand(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}

FirebirdCommand::~FirebirdCommand() {
    // The reader can outlive the command; closing it here clears its pointer back to this command.
    if (reader_ != nullptr) {
        reader_->Close();
    }
}

void FirebirdCommand::SetCommandText(std::string text) {
    // The text cannot change while a reader from the last execution is still open.
    if (reader_ != nullptr) {
        throw util::InvalidOperationError("The command has an open reader.");
    }
    DbCommand::SetCommandText(std::move(text));
}

void FirebirdCommand::SetTransaction(data::DbTransaction* transaction) {
    if (transaction != nullptr) {
        const auto* own = dynamic_cast<const FirebirdTransaction*>(transaction);
        // Only a FirebirdTransaction on this very handle is accepted; one on another connection,
        // or another provider's, is refused. Null clears the transaction.
        if (own == nullptr || own->HandlePtr() != handle_.get()) {
            throw util::InvalidOperationError("The transaction belongs to another connection.");
        }
    }
    DbCommand::SetTransaction(transaction);
}

void FirebirdCommand::EndExecution() noexcept {
    // request_stop wakes the deadline thread, and the join means it cannot set timed_out after the
    // flags below are cleared.
    if (deadline_.joinable()) {
        deadline_.request_stop();
        deadline_.join();
    }
    flags_.Clear();
}

void FirebirdCommand::Fail(const Firebird::FbException& e, const std::stop_token& token) const {
    // A cancelled statement is reported by cause: the stopped token first, then the time-out with
    // state HY008. A cancel from Cancel alone falls through to the general mapping.
    if (firebird_detail::ErrorCode(e) == isc_cancelled) {
        if (token.stop_requested()) {
            throw util::OperationCanceledError();
        }
        if (flags_.timed_out.load()) {
            throw util::DbException("Command timeout expired after " + std::to_string(Timeout()) +
                                        " s; the statement was cancelled.",
                                    "HY008");
        }
    }
    throw firebird_detail::ToDbException(*handle_, e);
}

std::unique_ptr<data::DbDataReader> FirebirdCommand::ExecuteReader(std::stop_token token) {
    if (reader_ != nullptr) {
        throw util::InvalidOperationError("The command has an open reader.");
    }
    // Sql holds the "?" text, and Bindings the parameter index for each marker in order: "@a + @a"
    // gives two bindings of the same index.
    const data::RewrittenSql sql = data::NamedParameterRewriter::Rewrite(
        CommandText(), data::SqlDialect::Firebird, data::MarkerStyle::Positional, Parameters());
    if (Timeout() > 0) {
        // The client keeps the time-out: Firebird 3 has no statement timer.
        deadline_ = std::jthread([this, seconds = Timeout()](std::stop_token stop) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            // The predicate never becomes true, so wait_for returns false both when the time runs
            // out and when stop is requested; the stop check tells the two apart. With a 30 s
            // time-out and no EndExecution within that time, the statement is cancelled.
            if (!cv.wait_for(lock, stop, std::chrono::seconds(seconds), [] { return false; }) &&
                !stop.stop_requested()) {
                flags_.timed_out.store(true);
                handle_->CancelRunning(this);
            }
        });
    }
    Handle& h = *handle_;
    std::unique_ptr<FirebirdDataReader> reader;
    try {
        Call call(*this, token);
        Status status(h.master);
        // SetTransaction admits only a FirebirdTransaction, so the cast matches what was stored.
        auto* explicit_tx = static_cast<FirebirdTransaction*>(Transaction());
        Firebird::ITransaction* tra = nullptr;
        if (explicit_tx != nullptr) {
            tra = explicit_tx->Native();
            // Native is null once the transaction has completed or its attachment is gone.
            if (tra == nullptr) {
                throw util::InvalidOperationError("The transaction has completed; it is no longer usable.");
            }
        }
        const bool implicit = tra == nullptr;
        try {
            if (implicit) {
                tra = h.StartTransaction(status.get());
            }
            // The reader is made before prepare so the statement, metadata and cursor are stored
            // in it as they are obtained.
            reader = std::make_unique<FirebirdDataReader>(*this, tra, implicit);
            reader->statement_ = h.attachment->prepare(status.get(), tra, 0, sql.Sql.c_str(), h.dialect,
                                                       Firebird::IStatement::PREPARE_PREFETCH_METADATA);
            const unsigned type = reader->statement_->getType(status.get());
            // Transaction control statements are refused after prepare, in both explicit and
            // implicit transactions.
            if (type == isc_info_sql_stmt_start_trans || type == isc_info_sql_stmt_commit ||
                type == isc_info_sql_stmt_rollback) {
                throw util::DbException(
                    "Transaction statements are not run here: each statement commits when it "
                    "ends, and edits are saved in a transaction of their own.");
            }
            std::vector<const data::DbValue*> values;
            values.reserve(sql.Bindings.size());
            // Pointers to the parameter values, in Bindings order, so a name used twice is bound
            // twice.
            for (const std::size_t index : sql.Bindings) {
                values.push_back(&Parameters()[index].Value);
            }
            std::optional<firebird_detail::InputMessage> input;
            // A statement without markers runs with no input message, and null metadata and buffer
            // are passed.
            if (!values.empty()) {
                input.emplace(h, status.get(), tra, values);
            }
            Firebird::IMessageMetadata* in_meta = input ? input->Metadata() : nullptr;
            unsigned char* in_buffer = input ? input->Buffer() : nullptr;
            reader->meta_ = reader->statement_->getOutputMetadata(status.get());
            reader->columns_ = firebird_detail::ReadColumns(status.get(), reader->meta_);
            reader->buffer_.assign(reader->meta_->getMessageLength(status.get()), 0);
            // Only query types open a cursor; it stays open for Read, and with it the implicit
            // transaction.
            if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
                reader->cursor_ =
                    reader->statement_->openCursor(status.get(), tra, in_meta, in_buffer, reader->meta_, 0);
            } else if (!reader->columns_.empty()) {
                // EXECUTE PROCEDURE, INSERT ... RETURNING: one row, no cursor.
                reader->statement_->execute(status.get(), tra, in_meta, in_buffer, reader->meta_,
                                            reader->buffer_.data());
                reader->single_row_ = reader->Cells(status.get());
                // Counted after the execution that produced the single row, as RecordsAffected for
                // RETURNING statements.
                reader->records_ = RecordsChanged(status.get(), reader->statement_);
            } else {
                reader->statement_->execute(status.get(), tra, in_meta, in_buffer, nullptr, nullptr);
                // DDL reports -1, like a query.
                reader->records_ =
                    type == isc_info_sql_stmt_ddl ? -1 : RecordsChanged(status.get(), reader->statement_);
            }
            // Without a cursor the implicit transaction commits at once, and owns_transaction_ is
            // cleared so the reader does not finish it again.
            if (reader->cursor_ == nullptr && implicit) {
                Finish(h, tra, true);
                reader->owns_transaction_ = false;
            }
        } catch (...) {
            if (reader) {
                // Marked closed with no command, so destroying the reader in the outer handler
                // leaves this command's execution alone.
                reader->command_ = nullptr;
                reader->closed_ = true;
            }
            if (implicit && tra != nullptr) {
                try {
                    // Errors from this rollback are dropped, so the original exception is the one
                    // rethrown.
                    Finish(h, tra, false);
                } catch (...) {
                }
            }
            throw;
        }
    } catch (const Firebird::FbException& e) {
        reader.reset();
        // The deadline is stopped before Fail throws, so a stale timer cannot cancel a later
        // execution.
        EndExecution();
        Fail(e, token);
    } catch (...) {
        reader.reset();
        EndExecution();
        throw;
    }
    // Runs after the Call has left the guard, so EndCursor can enter it to free the statement.
    if (reader->cursor_ == nullptr && !reader->single_row_) {
        // Nothing more to read: the engine work is over.
        reader->EndCursor(true);
        EndExecution();
        // Detached from the command, so this reader's later Close does not end an execution, and
        // the command can run again at once.
        reader->command_ = nullptr;
    } else {
        // Remembered until Close, which blocks SetCommandText and ExecuteReader meanwhile.
        reader_ = reader.get();
    }
    return reader;
}

void FirebirdCommand::Cancel() noexcept {
    // The flag makes the next Call refuse to start, and CancelRunning interrupts this command's
    // engine call if one is running. It also runs from the stop callback on another thread.
    flags_.cancel.store(true);
    handle_->CancelRunning(this);
}

std::unique_ptr<FirebirdTransaction> FirebirdTransaction::Begin(std::shared_ptr<Handle> handle,
                                                                std::stop_token token) {
    if (token.stop_requested()) {
        throw util::OperationCanceledError();
    }
    // The handle itself is the owner of this guard entry, as no command exists.
    auto entry = handle->guard.Enter(handle.get());
    if (!handle->Attached()) {
        throw util::InvalidOperationError("The connection is closed.");
    }
    Status status(handle->master);
    try {
        Firebird::ITransaction* native = handle->StartTransaction(status.get());
        // Built with new because the constructor is private to this class.
        return std::unique_ptr<FirebirdTransaction>(new FirebirdTransaction(std::move(handle), native));
    } catch (const Firebird::FbException& e) {
        throw firebird_detail::ToDbException(*handle, e);
    }
}

FirebirdTransaction::~FirebirdTransaction() {
    // An uncompleted transaction is rolled back on destruction; any error is dropped.
    if (!completed_) {
        try {
            Rollback();
        } catch (...) {
        }
    }
}

Firebird::ITransaction* FirebirdTransaction::Native() const noexcept {
    return !completed_ && IsLive(*handle_, native_) ? native_ : nullptr;
}

void FirebirdTransaction::Commit(std::stop_token token) {
    if (completed_) {
        throw util::InvalidOperationError("This transaction has completed; it is no longer usable.");
    }
    (void)token;
    // Marked completed before any check, so a commit that fails for any reason cannot be tried
    // again.
    auto entry = handle_->guard.Enter(this);
    completed_ = true;
    // When the attachment has gone, its transactions went with it.
    if (!IsLive(*handle_, native_)) {
        throw util::InvalidOperationError("The connection was closed; the transaction was rolled back.");
    }
    try {
        Finish(*handle_, native_, true);
    } catch (const Firebird::FbException& e) {
        // Mapped before the rollback, so the caller gets the commit's error, not one from the
        // rollback.
        util::DbException error = firebird_detail::ToDbException(*handle_, e);
        try {
            Finish(*handle_, native_, false);
        } catch (...) {
        }
        throw error;
    }
}

void FirebirdTransaction::Rollback() {
    if (completed_) {
        throw util::InvalidOperationError("This transaction has completed; it is no longer usable.");
    }
    completed_ = true;
    // If the guard cannot be entered, no engine call is made; the transaction stays marked
    // completed.
    auto entry = handle_->guard.TryEnter(this);
    if (!entry) {
        return;
    }
    Finish(*handle_, native_, false);
}

} // namespace dorvane::providers
