#include "providers/firebird/firebird_handle.hpp"

#include "core/util/text.hpp"

namespace dorvane::providers::firebird_detail {

namespace util = core::util;

Handle::Handle() : master(Firebird::fb_get_master_interface()), util(master->getUtilInterface()) {}

Handle::~Handle() {
    Detach();
}

void Handle::CancelRunning(const void* owner) noexcept {
    guard.WithLock([&](const void* active) {
        if (active == nullptr || active != owner || attachment == nullptr) {
            return;
        }
        try {
            Status status(master);
            attachment->cancelOperation(status.get(), fb_cancel_raise);
        } catch (const Firebird::FbException&) {
            // Nothing left to stop.
        }
    });
}

void Handle::Detach() noexcept {
    if (attachment == nullptr) {
        return;
    }
    for (Firebird::ITransaction* t : transactions) {
        try {
            Status status(master);
            t->rollback(status.get());
        } catch (const Firebird::FbException&) {
            t->release();
        }
    }
    transactions.clear();
    try {
        Status status(master);
        attachment->detach(status.get());
    } catch (const Firebird::FbException&) {
        attachment->release();
    }
    attachment = nullptr;
}

Firebird::ITransaction* Handle::StartTransaction(Firebird::ThrowStatusWrapper* status) {
    static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                        isc_tpb_rec_version, isc_tpb_wait};
    Firebird::ITransaction* t = attachment->startTransaction(status, sizeof tpb, tpb);
    transactions.insert(t);
    return t;
}

long ErrorCode(const Firebird::FbException& e) noexcept {
    const ISC_STATUS* v = e.getStatus()->getErrors();
    return v != nullptr && v[0] == isc_arg_gds ? static_cast<long>(v[1]) : 0L;
}

util::DbException ToDbException(const Handle& handle, const Firebird::FbException& e) {
    char text[2048] = {};
    handle.util->formatStatus(text, sizeof text - 1, e.getStatus());
    std::string message = text;
    for (char& c : message) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    message = util::Trim(message);
    char state[6] = {};
    fb_sqlstate(state, e.getStatus()->getErrors());
    if (message.empty()) {
        message = "The Firebird engine reported an error.";
    }
    return util::DbException(message, state, static_cast<std::int64_t>(ErrorCode(e)));
}

} // namespace dorvane::providers::firebird_detail
