#include "desktop/mvvm/run_on_pool.hpp"

namespace dorvane::desktop::mvvm {

QThreadPool& WorkerPool() {
    // Destroyed at exit, waiting for running jobs: shutdown cancels them first.
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(kWorkerPoolThreads);
        return true;
    }();
    (void)configured;
    return pool;
}

} // namespace dorvane::desktop::mvvm
