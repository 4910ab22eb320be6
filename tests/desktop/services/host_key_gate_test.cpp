// The host-key question across threads: a worker asks, the UI thread (this
// test's main thread, running an event loop) shows and answers.
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/run_on_pool.hpp"
#include "desktop/services/host_key_gate.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFuture>
#include <QPromise>
#include <QThread>
#include <gtest/gtest.h>

using dorvane::core::ssh::HostKeyPrompt;
using dorvane::core::ssh::HostKeyStatus;
using dorvane::desktop::localization::Loc;
using dorvane::desktop::services::HostKeyGate;
using dorvane::desktop::services::MessageKind;
using dorvane::desktop::mvvm::runOnPool;
using dorvane::tests::syncWait;
using dorvane::tests::waitUntil;
using namespace std::chrono_literals;

namespace {

// A question window stand-in: records what it was asked and answers when
// the test says so.
struct FakeWindow {
    struct Shown {
        QString title;
        QString text;
        MessageKind kind;
        QThread* thread;
    };
    std::vector<Shown> shown;
    std::shared_ptr<QPromise<bool>> answer;

    HostKeyGate::Show Function() {
        return [this](QString title, QString text, MessageKind kind) { return Ask(this, title, text, kind); };
    }
    void Answer(bool yes) {
        answer->addResult(yes);
        answer->finish();
    }

private:
    static QCoro::Task<bool> Ask(FakeWindow* self, QString title, QString text, MessageKind kind) {
        self->shown.push_back({title, text, kind, QThread::currentThread()});
        self->answer = std::make_shared<QPromise<bool>>();
        self->answer->start();
        auto future = self->answer->future();
        co_return co_await future;
    }
};

HostKeyPrompt Unknown() {
    return {"db.example.org", 2222, "ssh-ed25519", "AbCdEf0123", HostKeyStatus::Unknown, {}};
}
HostKeyPrompt Changed() {
    return {"db.example.org", 22, "ssh-ed25519", "NewPrint", HostKeyStatus::Changed, std::string("OldPrint")};
}

// Confirm on a worker thread; the returned future completes with its answer.
QFuture<bool> AskOnWorker(HostKeyGate& gate, HostKeyPrompt prompt) {
    return runOnPool([&gate, prompt] { return gate.Confirm(prompt); });
}

QCoro::Task<bool> Await(QFuture<bool> f) {
    co_return co_await f;
}

class HostKeyGateTest : public testing::Test {
protected:
    void SetUp() override { Loc::Initialize(QStringLiteral("en")); }
};

} // namespace

TEST_F(HostKeyGateTest, UnknownHostAsksAQuestionOnTheUiThreadAndYesTrusts) {
    FakeWindow window;
    HostKeyGate gate(window.Function(), 10s);
    auto answer = AskOnWorker(gate, Unknown());
    ASSERT_TRUE(waitUntil([&] { return window.answer != nullptr; }));
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0].thread, QThread::currentThread());
    EXPECT_EQ(window.shown[0].kind, MessageKind::Question) << "Enter answers Yes";
    EXPECT_EQ(window.shown[0].title, "Unknown SSH host");
    EXPECT_EQ(window.shown[0].text,
              "The authenticity of host db.example.org:2222 can't be established.\n"
              "ssh-ed25519 key fingerprint is\nAbCdEf0123\n\nTrust this host and continue?");
    EXPECT_EQ(gate.PendingCount(), 1);
    window.Answer(true);
    EXPECT_TRUE(syncWait(Await(answer)));
    EXPECT_EQ(gate.PendingCount(), 0);
}

TEST_F(HostKeyGateTest, ChangedKeyIsAWarningAndNoRefuses) {
    FakeWindow window;
    HostKeyGate gate(window.Function(), 10s);
    auto answer = AskOnWorker(gate, Changed());
    ASSERT_TRUE(waitUntil([&] { return window.answer != nullptr; }));
    EXPECT_EQ(window.shown[0].kind, MessageKind::Warning) << "Enter answers No";
    EXPECT_EQ(window.shown[0].title, "SSH HOST KEY CHANGED");
    EXPECT_EQ(window.shown[0].text, "WARNING: the host key of db.example.org:22 has CHANGED!\n"
                                    "Previously trusted: OldPrint\nNow presented: NewPrint (ssh-ed25519)\n\n"
                                    "Someone may be intercepting the connection. Trust the new key?");
    window.Answer(false);
    EXPECT_FALSE(syncWait(Await(answer)));
}

TEST_F(HostKeyGateTest, TextsFollowTheActiveLanguage) {
    Loc::Initialize(QStringLiteral("zh-CN"));
    FakeWindow window;
    HostKeyGate gate(window.Function(), 10s);
    auto answer = AskOnWorker(gate, Changed());
    ASSERT_TRUE(waitUntil([&] { return window.answer != nullptr; }));
    EXPECT_EQ(window.shown[0].title, "SSH 主机密钥已更改");
    EXPECT_TRUE(window.shown[0].text.contains(QStringLiteral("OldPrint")));
    window.Answer(true);
    EXPECT_TRUE(syncWait(Await(answer)));
    Loc::Initialize(QStringLiteral("en"));
}

TEST_F(HostKeyGateTest, NoAnswerInTimeIsNoAndALateAnswerIsHarmless) {
    FakeWindow window;
    HostKeyGate gate(window.Function(), 300ms);
    QElapsedTimer clock;
    clock.start();
    auto answer = AskOnWorker(gate, Unknown());
    EXPECT_FALSE(syncWait(Await(answer)));
    EXPECT_GE(clock.elapsed(), 290);
    ASSERT_EQ(window.shown.size(), 1u) << "the window was shown and stays open";
    window.Answer(true);
    syncWait(QCoro::sleepFor(20ms));
    EXPECT_EQ(gate.PendingCount(), 0);
}

TEST_F(HostKeyGateTest, RefusedAtOnceWithoutAWindowOnTheUiThreadOrWhenHeadless) {
    FakeWindow window;
    HostKeyGate gate(window.Function(), 10s);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(gate.Confirm(Unknown())) << "the UI thread would wait for itself";
    HostKeyGate headless(window.Function(), 10s, true);
    EXPECT_FALSE(syncWait(Await(AskOnWorker(headless, Unknown()))));
    HostKeyGate no_window({}, 10s);
    EXPECT_FALSE(syncWait(Await(AskOnWorker(no_window, Unknown()))));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(window.shown.empty());
}

TEST_F(HostKeyGateTest, ShutdownReleasesAWaitingWorkerAndRefusesLaterQuestions) {
    FakeWindow window;
    HostKeyGate gate(window.Function(), 60s);
    int closed = 0;
    QObject::connect(&gate, &HostKeyGate::shutdownStarted, [&] { ++closed; });
    auto answer = AskOnWorker(gate, Unknown());
    ASSERT_TRUE(waitUntil([&] { return window.answer != nullptr; }));
    QElapsedTimer clock;
    clock.start();
    gate.Shutdown();
    EXPECT_FALSE(syncWait(Await(answer)));
    EXPECT_LT(clock.elapsed(), 2000) << "the worker must not wait out its time limit";
    EXPECT_EQ(closed, 1) << "open question windows are told to close";
    window.Answer(true); // the window's late answer changes nothing
    EXPECT_FALSE(syncWait(Await(AskOnWorker(gate, Unknown()))));
    EXPECT_EQ(window.shown.size(), 1u);
    gate.Shutdown();
    EXPECT_EQ(closed, 1);
}

TEST_F(HostKeyGateTest, GateDestroyedWhileAWorkerWaitsAnswersNo) {
    FakeWindow window;
    auto gate = std::make_unique<HostKeyGate>(window.Function(), 60s);
    auto answer = AskOnWorker(*gate, Unknown());
    ASSERT_TRUE(waitUntil([&] { return window.answer != nullptr && gate->PendingCount() == 1; }));
    gate.reset();
    EXPECT_FALSE(syncWait(Await(answer)));
    window.Answer(true);
}

TEST_F(HostKeyGateTest, AWindowThatFailsToShowAnswersNo) {
    HostKeyGate gate(
        [](QString, QString, MessageKind) -> QCoro::Task<bool> { throw std::runtime_error("no screen"); },
        10s);
    EXPECT_FALSE(syncWait(Await(AskOnWorker(gate, Unknown()))));
    EXPECT_EQ(gate.PendingCount(), 0);
}
