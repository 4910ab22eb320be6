#pragma once
// Shared state of one Firebird attachment, internal to the Firebird client:
// the fbclient interfaces, the active-command guard and the transactions
// still open on it. Commands, readers and transactions keep it alive, so
// they may outlive the connection object; once the attachment is gone they
// only release their interfaces.

#include "core/data/active_command_guard.hpp"
#include "core/data/cancel_delivery.hpp"
#include "core/util/errors.hpp"

#include <firebird/Interface.h>

#include <set>
#include <string>

namespace dorvane::providers::firebird_detail {

// A status object of the calling thread's own, for one engine call.
class Status {
public:
    explicit Status(Firebird::IMaster* master) : status_(master->getStatus()), wrapper_(status_) {}
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    ~Status() { status_->dispose(); }
    Firebird::ThrowStatusWrapper* get() noexcept { return &wrapper_; }

private:
    Firebird::IStatus* status_;
    Firebird::ThrowStatusWrapper wrapper_;
};

struct Handle {
    Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();

    Firebird::IMaster* master = nullptr;
    Firebird::IUtil* util = nullptr;
    core::data::ActiveCommandGuard guard;
    // Set and cleared while no call is inside (under the guard's lock).
    Firebird::IAttachment* attachment = nullptr;
    // Open transactions: rolled back before the attachment is detached,
    // which Firebird refuses while any is active.
    std::set<Firebird::ITransaction*> transactions;
    // The SQL dialect statements are prepared in.
    unsigned dialect = 3;

    bool Attached() const noexcept { return attachment != nullptr; }
    // Asks the engine to stop the call running for owner; does nothing when
    // no call of owner's is inside. Safe from any thread.
    void CancelRunning(const void* owner) noexcept;
    // Rolls back what is open and detaches; for the guard's release step.
    void Detach() noexcept;

    // A transaction with read-committed, record-version, wait semantics.
    Firebird::ITransaction* StartTransaction(Firebird::ThrowStatusWrapper* status);
};

// The engine's error as a DbException: the formatted status text (lines
// joined by blanks), its SQLSTATE and the first ISC code.
core::util::DbException ToDbException(const Handle& handle, const Firebird::FbException& e);
// The first ISC code of an engine error.
long ErrorCode(const Firebird::FbException& e) noexcept;

} // namespace dorvane::providers::firebird_detail
