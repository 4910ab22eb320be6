/*
 * Implements the gate's hand-off. await_ready takes a free gate without suspending, and a busy
 * gate queues the coroutine in await_suspend. Release either frees the slot or passes it, still
 * held, to the first waiter.
 */
#include "desktop/mvvm/async_gate.hpp"

#include <QTimer>

namespace dorvane::desktop::mvvm {

AsyncGate::Lease& AsyncGate::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = other.gate_;
        other.gate_ = nullptr;
    }
    return *this;
}

void AsyncGate::Lease::release() noexcept {
    if (gate_ != nullptr) {
        auto* gate = gate_;
        // Cleared before Release is called, so this lease can never release the gate twice.
        gate_ = nullptr;
        gate->Release();
    }
}

AsyncGate::AsyncGate() : context_(std::make_unique<QObject>()) {}

AsyncGate::~AsyncGate() = default;

bool AsyncGate::Awaiter::await_ready() noexcept {
    if (gate_.held_) {
        return false;
    }
    gate_.held_ = true;
    return true;
}

void AsyncGate::Awaiter::await_suspend(std::coroutine_handle<> waiter) {
    gate_.waiters_.push_back(waiter);
}

void AsyncGate::Release() noexcept {
    if (waiters_.empty()) {
        held_ = false;
        return;
    }
    // The slot stays held and passes to the first waiter.
    const auto next = waiters_.front();
    waiters_.pop_front();
    QTimer::singleShot(0, context_.get(), [next] { next.resume(); });
}

} // namespace dorvane::desktop::mvvm
