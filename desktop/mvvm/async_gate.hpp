#pragma once

#include <QObject>
#include <coroutine>
#include <deque>
#include <memory>

namespace dorvane::desktop::mvvm {

// A one-slot asynchronous gate, held across co_await:
//
//     auto lease = co_await gate.acquire();   // released when lease dies
//
// A free gate is taken without suspending. Waiters queue in arrival order;
// a release hands the slot straight to the first waiter (nobody barges in),
// which resumes from the event loop, never inside the releaser's unwinding.
// Used on one thread only (the UI thread). Owners outlive their waiters:
// every coroutine that waits pins the gate's owner first.
class AsyncGate {
public:
    class Lease {
    public:
        Lease() = default;
        explicit Lease(AsyncGate* gate) : gate_(gate) {}
        Lease(Lease&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { release(); }

        void release() noexcept;
        bool holds() const noexcept { return gate_ != nullptr; }

    private:
        AsyncGate* gate_ = nullptr;
    };

    class Awaiter {
    public:
        explicit Awaiter(AsyncGate& gate) : gate_(gate) {}
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        Lease await_resume() noexcept { return Lease(&gate_); }

    private:
        AsyncGate& gate_;
    };

    AsyncGate();
    ~AsyncGate();
    AsyncGate(const AsyncGate&) = delete;
    AsyncGate& operator=(const AsyncGate&) = delete;

    [[nodiscard]] Awaiter acquire() { return Awaiter(*this); }
    bool isHeld() const noexcept { return held_; }
    int waiting() const noexcept { return static_cast<int>(waiters_.size()); }

private:
    void Release() noexcept;

    bool held_ = false;
    std::deque<std::coroutine_handle<>> waiters_;
    // Context of the queued resumes: they are dropped with the gate.
    std::unique_ptr<QObject> context_;
};

} // namespace dorvane::desktop::mvvm
