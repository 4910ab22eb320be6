#pragma once
// Waits for a task in a nested event loop, with a time limit. QCoro::waitFor
// never returns when the task throws; this one rethrows, and throws on
// time-out instead of hanging the test.

#include <QCoroTask>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace dorvane::tests {

namespace detail {

template <class T> struct WaitState {
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    QPointer<QEventLoop> loop;
};

template <class T> QCoro::Task<> RunToEnd(QCoro::Task<T> task, std::shared_ptr<WaitState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop) {
        state->loop->quit();
    }
}

} // namespace detail

template <class T> T syncWait(QCoro::Task<T> task, int timeout_ms = 10000) {
    auto state = std::make_shared<detail::WaitState<T>>();
    QEventLoop loop;
    state->loop = &loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The task may still be running after a time-out: it keeps the state.
    (void)detail::RunToEnd<T>(std::move(task), state);
    if (!state->done) {
        timer.start(timeout_ms);
        loop.exec();
    }
    state->loop = nullptr;
    if (!state->done) {
        throw std::runtime_error("syncWait: the task did not finish within " + std::to_string(timeout_ms) +
                                 " ms");
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*state->value);
    }
}

// Runs the event loop until pred holds or the time is up; returns pred().
template <class Pred> bool waitUntil(Pred pred, int timeout_ms = 5000) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred()) {
            loop.quit();
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (!pred()) {
        poll.start(5);
        limit.start(timeout_ms);
        loop.exec();
    }
    return pred();
}

} // namespace dorvane::tests
