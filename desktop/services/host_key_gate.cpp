#include "desktop/services/host_key_gate.hpp"

#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/spawn.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

namespace dorvane::desktop::services {

using dorvane::core::ssh::HostKeyPrompt;
using dorvane::core::ssh::HostKeyStatus;
using localization::Loc;

namespace {

// One question: the first decision wins (the user, the time-out or shutdown).
struct Question {
    QSemaphore decided_signal;
    std::atomic<bool> decided{false};
    std::atomic<bool> answer{false};

    void Decide(bool yes) {
        bool expected = false;
        if (decided.compare_exchange_strong(expected, true)) {
            answer.store(yes);
            decided_signal.release();
        }
    }
};

QCoro::Task<> AskAsync(std::shared_ptr<Question> question, HostKeyGate::Show show, QString title,
                       QString text, MessageKind kind) {
    if (question->decided.load()) {
        co_return; // timed out or shut down before the call arrived: show nothing
    }
    bool yes = false;
    try {
        yes = co_await show(std::move(title), std::move(text), kind);
    } catch (...) {
        yes = false;
    }
    question->Decide(yes);
}

} // namespace

struct HostKeyGate::Shared {
    Show show;
    std::chrono::milliseconds timeout;
    bool headless;

    mutable std::mutex mutex;
    bool shut_down = false;
    std::vector<std::shared_ptr<Question>> pending;
};

HostKeyGate::HostKeyGate(Show show, std::chrono::milliseconds timeout, bool headless, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->show = std::move(show);
    shared_->timeout = timeout;
    shared_->headless = headless;
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &HostKeyGate::Shutdown);
    }
}

HostKeyGate::~HostKeyGate() {
    Shutdown();
}

bool HostKeyGate::IsChanged(const HostKeyPrompt& prompt) {
    return prompt.Status == HostKeyStatus::Changed;
}

QString HostKeyGate::Title(const HostKeyPrompt& prompt) {
    return Loc::T(IsChanged(prompt) ? "D_HostKeyChangedTitle" : "D_HostKeyUnknownTitle");
}

QString HostKeyGate::Text(const HostKeyPrompt& prompt) {
    return Loc::F(IsChanged(prompt) ? "D_HostKeyChanged" : "D_HostKeyUnknown",
                  {prompt.Host, prompt.Port, prompt.KeyType, prompt.Fingerprint, prompt.Existing});
}

MessageKind HostKeyGate::Kind(const HostKeyPrompt& prompt) {
    return IsChanged(prompt) ? MessageKind::Warning : MessageKind::Question;
}

bool HostKeyGate::Confirm(const HostKeyPrompt& prompt) {
    const auto shared = shared_;
    QString title = Title(prompt);
    QString text = Text(prompt);
    const MessageKind kind = Kind(prompt);

    auto* app = QCoreApplication::instance();
    if (app == nullptr || shared->headless || !shared->show || QThread::currentThread() == app->thread()) {
        return false;
    }
    auto question = std::make_shared<Question>();
    {
        // Checked and registered under one lock, so no question slips in
        // after the shutdown sweep.
        std::lock_guard lock(shared->mutex);
        if (shared->shut_down) {
            return false;
        }
        shared->pending.push_back(question);
    }

    // The application object is the context: a dead window as context would
    // drop the call silently and leave the worker waiting the full time. The
    // show function checks its window itself.
    QMetaObject::invokeMethod(
        app,
        [question, show = shared->show, title = std::move(title), text = std::move(text), kind] {
            mvvm::spawn(AskAsync(question, show, title, text, kind));
        },
        Qt::QueuedConnection);

    const auto limit =
        std::min<std::chrono::milliseconds::rep>(shared->timeout.count(), std::numeric_limits<int>::max());
    const bool in_time =
        question->decided_signal.tryAcquire(1, static_cast<int>(std::max<decltype(limit)>(limit, 0)));
    if (!in_time) {
        question->Decide(false); // a later answer finds the question decided
    }
    {
        std::lock_guard lock(shared->mutex);
        std::erase(shared->pending, question);
    }
    return in_time && question->answer.load();
}

void HostKeyGate::Shutdown() {
    std::vector<std::shared_ptr<Question>> pending;
    bool first = false;
    {
        std::lock_guard lock(shared_->mutex);
        first = !shared_->shut_down;
        shared_->shut_down = true;
        pending = shared_->pending;
    }
    for (const auto& question : pending) {
        question->Decide(false);
    }
    if (first) {
        emit shutdownStarted();
    }
}

bool HostKeyGate::IsShutDown() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->shut_down;
}

int HostKeyGate::PendingCount() const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<int>(shared_->pending.size());
}

} // namespace dorvane::desktop::services
