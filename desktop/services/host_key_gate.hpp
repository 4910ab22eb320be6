#pragma once

#include "core/ssh/host_key_prompt.hpp"
#include "desktop/services/i_ui_services.hpp"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace dorvane::desktop::services {

// The one place where a worker thread waits for the UI thread: the SSH
// client's thread asks whether to trust a host key, the question is shown on
// the UI thread, and the worker blocks until the answer, at most the time
// limit. "No" at once, showing nothing: on the UI thread itself (it would
// wait for itself), without an application object, when headless and after
// shutdown began. A time-out is "no"; the window stays open and a late
// answer is not used.
class HostKeyGate : public QObject {
    Q_OBJECT

public:
    // Shows the question on the UI thread; true for Yes.
    using Show = std::function<QCoro::Task<bool>(QString title, QString text, MessageKind kind)>;
    static constexpr std::chrono::milliseconds kDefaultTimeout{600'000};

    explicit HostKeyGate(Show show, std::chrono::milliseconds timeout = kDefaultTimeout,
                         bool headless = false, QObject* parent = nullptr);
    // Answers every pending question "no".
    ~HostKeyGate() override;

    // Any thread. The texts are built on the calling thread.
    bool Confirm(const dorvane::core::ssh::HostKeyPrompt& prompt);

    // Answers every pending question "no" now and every later one at once.
    // Called when the application is about to quit and at the start of the
    // main window's shutdown: the worker pool waits for its jobs at exit.
    void Shutdown();
    bool IsShutDown() const;
    int PendingCount() const;

    static bool IsChanged(const dorvane::core::ssh::HostKeyPrompt& prompt);
    static QString Title(const dorvane::core::ssh::HostKeyPrompt& prompt);
    static QString Text(const dorvane::core::ssh::HostKeyPrompt& prompt);
    // Warning (Enter = No) for a changed key, Question (Enter = Yes) otherwise.
    static MessageKind Kind(const dorvane::core::ssh::HostKeyPrompt& prompt);

signals:
    // Emitted by Shutdown, so that open question windows can close.
    void shutdownStarted();

private:
    struct Shared;
    // Shared with every waiting worker, so a worker that wakes after the gate
    // died touches nothing freed.
    std::shared_ptr<Shared> shared_;
};

} // namespace dorvane::desktop::services
