#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace dorvane::desktop::mvvm {

// The dedicated pool for blocking core work (engine calls, file creation,
// the secret store). A blocking statement holds its thread for its whole
// run, so the cap is far above the core count.
QThreadPool& WorkerPool();
inline constexpr int kWorkerPoolThreads = 64;

// Runs f on the worker pool. co_await on the future resumes on the awaiting
// thread and rethrows f's exception with its own type (QtConcurrent::run
// would wrap it in QUnhandledException). f must not capture view-model
// pointers: pass shared_ptrs and values.
template <class F> auto runOnPool(F f) -> QFuture<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    // QThreadPool::start takes a copyable std::function, so the promise and
    // the (possibly move-only) function live in shared_ptrs.
    auto promise = std::make_shared<QPromise<R>>();
    auto function = std::make_shared<F>(std::move(f));
    QFuture<R> future = promise->future();
    promise->start();
    WorkerPool().start([promise, function] {
        try {
            if constexpr (std::is_void_v<R>) {
                (*function)();
            } else {
                promise->addResult((*function)());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace dorvane::desktop::mvvm
