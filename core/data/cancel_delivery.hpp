#pragma once
// Server-side cancels (PQcancel, KILL QUERY on a second connection) for the
// statement a command has on the server. They travel on a short-lived thread,
// so whoever cancels (often the UI thread) never waits on the network.
//
// A cancel goes out only while the statement it is meant for is on the
// server: one that arrived earlier would do nothing, and one that arrived
// after it would stop whatever runs next. For the same reason the next
// statement on the connection starts only once a delivery in flight has
// landed (Wait before sending).

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace dorvane::core::data {

// What has happened to the execution a command runs; cleared when it ends.
// Rows and errors of one execution may arrive in later calls than the one
// that cancelled, so this lives with the command, not with the call.
struct ExecutionFlags {
    std::atomic<bool> cancel{false};    // Cancel() or a stopped token
    std::atomic<bool> timed_out{false}; // the command time-out sent a cancel
    void Clear() noexcept {
        cancel.store(false);
        timed_out.store(false);
    }
};

class CancelDelivery {
public:
    // Sends the cancel; runs on the delivery thread (or on the closing one)
    // and must not throw.
    using Deliverer = std::function<void()>;

    CancelDelivery() = default;
    CancelDelivery(const CancelDelivery&) = delete;
    CancelDelivery& operator=(const CancelDelivery&) = delete;
    // Waits for a delivery in flight.
    ~CancelDelivery();

    // How to cancel on this connection; set once it is open.
    void Enable(Deliverer deliverer);
    // No more deliveries (the connection is closing); waits for one in flight.
    void Disable() noexcept;

    // Waits until a delivery in flight has landed. Called before a statement
    // is sent.
    void Wait() noexcept;
    // owner's statement has been sent and is on the server now.
    void Begin(const void* owner) noexcept;
    // The server has answered the statement completely.
    void End() noexcept;
    // A statement is on the server.
    bool Running() const noexcept;

    // Starts a delivery for owner's statement (for whichever statement runs
    // when owner is null) unless one went out for it already or none runs.
    // Never blocks on the network. True when a delivery was started.
    bool Request(const void* owner) noexcept;
    // The same on the calling thread, for a Close that waits anyway.
    void DeliverNow() noexcept;
    // Once more for owner's statement while it still runs, for a connection
    // that is closing: a cancel that reached the server before the statement
    // had started there was lost, and nothing runs after it that a late one
    // could stop. Waits for a delivery in flight first.
    bool Repeat(const void* owner) noexcept;

private:
    mutable std::mutex mutex_;
    Deliverer deliverer_;
    const void* running_ = nullptr;
    bool delivered_ = false;
    std::thread thread_;
};

} // namespace dorvane::core::data
