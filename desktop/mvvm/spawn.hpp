#pragma once

#include "desktop/mvvm/error_sink.hpp"

#include <QCoroTask>
#include <exception>
#include <utility>

namespace dorvane::desktop::mvvm {

namespace detail {
template <class T> QCoro::Task<> SpawnGuard(QCoro::Task<T> task, ErrorSink sink) {
    try {
        co_await std::move(task);
    } catch (...) {
        Deliver(sink, std::current_exception());
    }
}
} // namespace detail

// Starts watching a running task without awaiting it; its exception goes to
// the sink instead of being dropped. Besides AsyncCommand this is the only
// way a task is left unawaited.
template <class T> void spawn(QCoro::Task<T> task, ErrorSink sink = {}) {
    (void)detail::SpawnGuard(std::move(task), std::move(sink));
}

} // namespace dorvane::desktop::mvvm
