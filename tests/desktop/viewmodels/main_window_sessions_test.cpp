// The main window's sessions, headless over a temporary data folder and real
// SQLite files: what a failed or impossible opening tells, and the SSH
// tunnel's host-key question. The password path and the secrets' thread have
// files of their own (main_window_sessions_*_test.cpp).

#include "core/ssh/ssh_tunnel.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/desktop/viewmodels/main_window_support.hpp"
#include "tests/support/test_support.hpp"

#include <QThread>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

using namespace dorvane::desktop;
using namespace dorvane::desktop::viewmodels;
using dorvane::core::connections::DbKind;
using dorvane::core::ssh::HostKeyPrompt;
using dorvane::core::ssh::SshTunnel;
using dorvane::tests::FakeUiServices;
using dorvane::tests::MainWindowCommandsTest;
using dorvane::tests::MainWindowViewModelTest;
using dorvane::tests::syncWait;
using dorvane::tests::waitUntil;

TEST_F(MainWindowViewModelTest, UnavailableFilesAndFailedOpeningsReachTheStatusLine) {
    const auto vm = Make();
    EXPECT_EQ(vm->OpenDatabaseFile(QString::fromStdString((dir_ / "x.sdf").string())), nullptr);
    EXPECT_EQ(vm->Status(), MainWindowViewModel::UnavailableMessage(DbKind::SqlCe));
    EXPECT_TRUE(host_->Connections->Items().empty());

    // A folder named like a database cannot be opened: innermost message, one log warning.
    std::filesystem::create_directories(dir_ / "dir.db");
    const auto document = vm->OpenDatabaseFile(QString::fromStdString((dir_ / "dir.db").string()));
    ASSERT_TRUE(document);
    auto* node = document->Connection().get();
    ASSERT_TRUE(waitUntil(
        [&] { return !node->IsBusy() && node->Children()[0]->Name().startsWith(QStringLiteral("\u26A0")); }));
    EXPECT_EQ(vm->Status(), QStringLiteral("unable to open database file"));
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "data" / "logs")) {
        log += dorvane::tests::ReadFile(entry.path());
    }
    EXPECT_NE(log.find("[Warning] Dorvane.Desktop: Connect to dir.db failed"), std::string::npos);
}

TEST_F(MainWindowCommandsTest, TheHostKeyQuestionGoesToTheUiServicesUntilShutdown) {
    auto vm = Make();
    ASSERT_TRUE(SshTunnel::PromptHostKey);
    HostKeyPrompt prompt;
    prompt.Host = "example.test";
    prompt.Port = 2222;
    ui_->OnHostKey = [](const HostKeyPrompt& p) { return p.Port == 2222; };
    bool answer = false;
    std::thread worker([&] { answer = SshTunnel::PromptHostKey(prompt); });
    worker.join();
    ASSERT_EQ(ui_->HostKeyCalls().size(), 1u);
    EXPECT_EQ(ui_->HostKeyCalls()[0].Prompt.Host, "example.test");
    EXPECT_NE(ui_->HostKeyCalls()[0].Thread, QThread::currentThread());
    EXPECT_TRUE(answer);

    // A second view model takes the slot over; the first one going away
    // leaves it alone, and the second one's shutdown removes it.
    auto other_ui = std::make_shared<FakeUiServices>();
    auto second = std::make_shared<MainWindowViewModel>(host_, other_ui);
    vm.reset();
    ASSERT_TRUE(SshTunnel::PromptHostKey);
    EXPECT_FALSE(SshTunnel::PromptHostKey(prompt)); // other_ui answers no
    EXPECT_EQ(other_ui->HostKeyCalls().size(), 1u);
    EXPECT_EQ(ui_->HostKeyCalls().size(), 1u);
    syncWait(second->ShutdownAsync());
    EXPECT_FALSE(SshTunnel::PromptHostKey);
}
