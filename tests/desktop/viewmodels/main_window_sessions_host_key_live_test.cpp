// The host-key question of a tunnelled connection, from the tree through
// the main window's view model to the UI services, against the private SSH
// server of the tests (tests/servers/sshd.sh).

#include "core/ssh/ssh_tunnel.hpp"
#include "core/ssh/ssh_tunnel_test_hooks.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/services/host_key_gate.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <QCoroFuture>
#include <QPromise>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace dorvane::desktop;
using namespace dorvane::desktop::viewmodels;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::ConnectionSecrets;
using dorvane::core::connections::DbKind;
using dorvane::core::ssh::HostKeyPrompt;
using dorvane::core::ssh::HostKeyStatus;
using dorvane::tests::RequireEnv;
using dorvane::tests::TempDir;
using dorvane::tests::waitUntil;

namespace {

class MainWindowHostKeyLiveTest : public testing::Test {
protected:
    void SetUp() override {
        ssh_port_ = std::atoi(RequireEnv("DORVANE_TEST_SSH_PORT").c_str());
        user_ = RequireEnv("DORVANE_TEST_SSH_USER");
        password_ = RequireEnv("DORVANE_TEST_SSH_PASSWORD");
        if (HasFailure()) {
            FAIL() << "the SSH test server is not running";
        }
        // The known-hosts file lives in the data folder under XDG_CONFIG_HOME.
        if (const char* saved = std::getenv("XDG_CONFIG_HOME")) {
            saved_xdg_ = saved;
        }
        ::setenv("XDG_CONFIG_HOME", dir_.Path().c_str(), 1);
        dorvane::core::ssh::testing::ResetKnownHostsStore();
    }

    void TearDown() override {
        dorvane::core::ssh::testing::ResetKnownHostsStore();
        if (saved_xdg_) {
            ::setenv("XDG_CONFIG_HOME", saved_xdg_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }

    // A PostgreSQL profile through the tunnel to a port where nothing
    // listens: the database step can only fail, after the host-key step.
    void AddTunnelledProfile(AppHost& host) {
        auto profile = std::make_shared<ConnectionProfile>();
        profile->Kind = DbKind::PostgreSql;
        profile->Name = "tunnelled";
        profile->Host = "127.0.0.1";
        profile->Port = 9;
        profile->User = "nobody";
        dorvane::core::connections::SshProfile ssh;
        ssh.Enabled = true;
        ssh.Host = "127.0.0.1";
        ssh.Port = ssh_port_;
        ssh.User = user_;
        profile->Ssh = ssh;
        ConnectionSecrets secrets;
        secrets.SshPassword = password_;
        host.Connections->Upsert(profile, secrets);
    }

    std::filesystem::path KnownHosts() const { return dir_.Path() / "Dorvane" / "known_hosts.json"; }

    TempDir dir_;
    int ssh_port_ = 0;
    std::string user_;
    std::string password_;
    std::optional<std::string> saved_xdg_;
};

} // namespace

TEST_F(MainWindowHostKeyLiveTest, TheQuestionReachesTheUiServicesAndNoRefusesTheConnection) {
    auto host = AppHost::Create(dir_.Path() / "Dorvane");
    AddTunnelledProfile(*host);
    auto ui = std::make_shared<dorvane::tests::FakeUiServices>();
    std::vector<bool> answers{false, true};
    ui->OnHostKey = [&answers](const HostKeyPrompt&) {
        const bool answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    };
    const auto vm = std::make_shared<MainWindowViewModel>(host, ui);
    auto node = std::dynamic_pointer_cast<ConnectionNodeViewModel>(vm->Roots()[0]->Children()[0]);
    ASSERT_TRUE(node);

    // No: the connection is refused and the key is not remembered.
    node->SetIsExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return !node->IsBusy(); }, 30000));
    auto calls = ui->HostKeyCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Prompt.Host, "127.0.0.1");
    EXPECT_EQ(calls[0].Prompt.Port, ssh_port_);
    EXPECT_EQ(calls[0].Prompt.Status, HostKeyStatus::Unknown);
    EXPECT_FALSE(calls[0].Prompt.Fingerprint.empty());
    // Asked on the SSH client's thread, never on the UI thread.
    EXPECT_NE(calls[0].Thread, QThread::currentThread());
    ASSERT_EQ(node->Children().size(), 1);
    EXPECT_TRUE(node->Children()[0]->Name().contains(QStringLiteral("was not trusted")))
        << node->Children()[0]->Name().toStdString();
    EXPECT_TRUE(vm->Status().contains(QStringLiteral("was not trusted"))) << vm->Status().toStdString();
    EXPECT_FALSE(node->IsConnected());
    EXPECT_TRUE(!std::filesystem::exists(KnownHosts()) ||
                dorvane::tests::ReadFile(KnownHosts()).find(calls[0].Prompt.Fingerprint) ==
                    std::string::npos);

    // Yes on the next attempt: the key is trusted and the failure is the
    // database's own, past the tunnel.
    node->SetIsExpanded(false);
    node->SetIsExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return !node->IsBusy(); }, 30000));
    calls = ui->HostKeyCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(node->Children()[0]->Name().contains(QStringLiteral("was not trusted")));
    ASSERT_TRUE(std::filesystem::exists(KnownHosts()));
    EXPECT_NE(dorvane::tests::ReadFile(KnownHosts()).find(calls[1].Prompt.Fingerprint), std::string::npos);

    // The shutdown opens nothing anew, though the node is still expanded.
    const auto status = vm->Status();
    dorvane::tests::syncWait(vm->ShutdownAsync());
    EXPECT_FALSE(dorvane::core::ssh::SshTunnel::PromptHostKey);
    EXPECT_FALSE(waitUntil([&] { return vm->Status() != status || node->IsBusy(); }, 500));
}

namespace {

// A host-key window nobody answers in time: it stays open until the test
// answers it, long after the worker has had its answer.
QCoro::Task<bool> AnsweredLate(QFuture<void> answer, bool* closed) {
    co_await answer;
    *closed = true;
    co_return true;
}

} // namespace

TEST_F(MainWindowHostKeyLiveTest, ShutdownAnswersAWaitingQuestionNoInsteadOfWaitingForTheLimit) {
    auto host = AppHost::Create(dir_.Path() / "Dorvane");
    AddTunnelledProfile(*host);
    QPromise<void> answer;
    answer.start();
    bool closed = false;
    // The real gate with a limit far beyond the time the shutdown may take.
    dorvane::desktop::services::HostKeyGate gate(
        [&answer, &closed](QString, QString, dorvane::desktop::services::MessageKind) {
            return AnsweredLate(answer.future(), &closed);
        },
        std::chrono::seconds(90));
    auto ui = std::make_shared<dorvane::tests::FakeUiServices>();
    ui->OnHostKey = [&gate](const HostKeyPrompt& prompt) { return gate.Confirm(prompt); };
    ui->OnCancelHostKeys = [&gate] { gate.Shutdown(); };
    const auto vm = std::make_shared<MainWindowViewModel>(host, ui);
    auto node = std::dynamic_pointer_cast<ConnectionNodeViewModel>(vm->Roots()[0]->Children()[0]);
    ASSERT_TRUE(node);

    node->SetIsExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return gate.PendingCount() == 1; }, 30000));
    const auto started = std::chrono::steady_clock::now();
    dorvane::tests::syncWait(vm->ShutdownAsync(), 20000);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(ui->HostKeyCancels, 1);
    EXPECT_EQ(gate.PendingCount(), 0);
    // The question was answered no: the connection was refused, nothing trusted.
    ASSERT_TRUE(waitUntil([&] { return !node->IsBusy(); }, 10000));
    EXPECT_FALSE(node->IsConnected());
    EXPECT_TRUE(!std::filesystem::exists(KnownHosts()) ||
                dorvane::tests::ReadFile(KnownHosts()).find(ui->HostKeyCalls().at(0).Prompt.Fingerprint) ==
                    std::string::npos);
    // The late yes changes nothing.
    answer.finish();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_FALSE(node->IsConnected());
}
