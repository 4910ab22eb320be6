// Profiles whose passwords are saved in the desktop keyring, used while the
// keyring is locked and its unlock refused (headless, the keyring's prompt
// cannot be shown), against the private PostgreSQL, which asks every client
// for a password. Opening must say that the saved password cannot be read
// and ask for it, never connect without one; editing must keep the saved
// passwords that it could not show.
//
// Each test runs itself again in steps, each step inside
// tests/servers/keyring.sh over one HOME, with the keyring unlocked (the
// profile and its passwords are saved, or read back) or locked (the step
// under test).

#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/connection_editor_view_model.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "tests/core/data/live_servers.hpp"
#include "tests/core/secrets/probe_process.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace dorvane::desktop;
using namespace dorvane::desktop::viewmodels;
using dorvane::tests::FakeUiServices;
using dorvane::tests::syncWait;
namespace live = dorvane::tests::live;

namespace {

constexpr const char* kStep = "DORVANE_TEST_KEYRING_STEP";

std::filesystem::path DataFolder() {
    return std::filesystem::path(std::getenv("HOME")) / "data";
}

constexpr const char* kSshPassword = "Ssh-secret1";

// The passwords saved by SaveStep, with the tunnel's (the tunnel is off).
dorvane::core::connections::ConnectionSecrets SavedSecrets() {
    auto secrets = live::PostgresSecrets();
    secrets.SshPassword = kSshPassword;
    return secrets;
}

// Saves the profile and its passwords with the keyring unlocked.
void SaveStep() {
    auto host = AppHost::Create(DataFolder());
    ASSERT_EQ(host->SecretsBackend, "Linux Secret Service");
    auto profile = live::PostgresProfile();
    profile->Name = "pg";
    profile->SavePassword = true;
    host->Connections->Upsert(profile, SavedSecrets());
    ASSERT_EQ(host->Connections->GetSecrets(*profile->Id), SavedSecrets());
}

QCoro::Task<> RunCommand(mvvm::Command* command) {
    co_await static_cast<mvvm::AsyncCommand*>(command)->executeAsync();
}

// Edits the profile with the keyring locked: its connection test, and a
// rename saved without touching the passwords.
void EditStep() {
    localization::Loc::Initialize(QStringLiteral("en"));
    auto host = AppHost::Create(DataFolder());
    const auto secrets_before = dorvane::tests::ReadFile(DataFolder() / "secrets.json");
    auto ui = std::make_shared<FakeUiServices>();
    auto vm = std::make_shared<MainWindowViewModel>(host, ui);
    vm->SetSelectedNode(vm->Roots()[0]->Children()[0]);
    const std::string locked = "The saved password of pg cannot be read: the keyring is locked.";

    std::optional<QString> tested;
    ui->OnEditConnection = [&](std::shared_ptr<ConnectionEditorViewModel> editor) {
        EXPECT_EQ(editor->Password(), std::nullopt);
        EXPECT_EQ(editor->SecretsNotice().value_or(QString()).toStdString(),
                  locked + " Saving keeps it as saved unless you type a new one.");
        syncWait(editor->TestCommand()->executeAsync(), 60000);
        tested = editor->TestMessage();
        editor->SetName(QStringLiteral("pg renamed"));
        return true;
    };
    syncWait(RunCommand(vm->EditConnectionCommand()), 60000);
    // The test tried nothing without the saved password.
    EXPECT_EQ(tested.value_or(QString()).toStdString(), "Connection failed: " + locked);
    // The rename is saved, the passwords untouched.
    ASSERT_EQ(host->Connections->Items().size(), 1u);
    EXPECT_EQ(host->Connections->Items()[0]->Name, "pg renamed");
    EXPECT_EQ(dorvane::tests::ReadFile(DataFolder() / "secrets.json"), secrets_before);
    syncWait(vm->ShutdownAsync(), 30000);
}

// Reads the passwords back with the keyring unlocked again.
void CheckStep() {
    auto host = AppHost::Create(DataFolder());
    ASSERT_EQ(host->Connections->Items().size(), 1u);
    const auto profile = host->Connections->Items()[0];
    EXPECT_EQ(profile->Name, "pg renamed");
    EXPECT_EQ(host->Connections->GetSecrets(*profile->Id), SavedSecrets());
}

// Opens it with the keyring locked: first the question is cancelled, then
// answered; a third open uses the answer without a question.
void OpenStep() {
    localization::Loc::Initialize(QStringLiteral("en"));
    auto host = AppHost::Create(DataFolder());
    const auto secrets_before = dorvane::tests::ReadFile(DataFolder() / "secrets.json");
    auto ui = std::make_shared<FakeUiServices>();
    auto vm = std::make_shared<MainWindowViewModel>(host, ui);
    auto node = std::dynamic_pointer_cast<ConnectionNodeViewModel>(vm->Roots()[0]->Children()[0]);
    const std::string locked = "The saved password of pg cannot be read: the keyring is locked.";
    const auto open = [&]() -> std::string {
        try {
            EXPECT_TRUE(syncWait(vm->OpenSessionAsync(*node, std::stop_token()), 60000));
            return "";
        } catch (const std::exception& e) {
            return dorvane::core::util::InnermostMessage(e);
        }
    };

    // Cancelled: no connect at all, and the reason in the status line.
    const auto cancelled = open();
    EXPECT_EQ(cancelled, locked);
    EXPECT_EQ(vm->Status().toStdString(), locked);
    ASSERT_EQ(ui->PasswordQuestions.size(), 1u);
    EXPECT_TRUE(ui->PasswordQuestions[0].Text.startsWith(QString::fromStdString(locked)))
        << ui->PasswordQuestions[0].Text.toStdString();

    // Answered: it connects with the typed password.
    ui->PasswordAnswers = {QString::fromStdString(*live::PostgresSecrets().Password)};
    EXPECT_EQ(open(), "");
    EXPECT_EQ(ui->PasswordQuestions.size(), 2u);
    // And the next open asks nothing.
    EXPECT_EQ(open(), "");
    EXPECT_EQ(ui->PasswordQuestions.size(), 2u);
    // The saved password stays as it was, and the typed one is nowhere on disk.
    EXPECT_EQ(dorvane::tests::ReadFile(DataFolder() / "secrets.json"), secrets_before);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(DataFolder())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(dorvane::tests::ReadFile(entry.path()).find(*live::PostgresSecrets().Password),
                      std::string::npos)
                << entry.path();
        }
    }
    syncWait(vm->ShutdownAsync(), 30000);
}

// Runs the current test again as one step inside tests/servers/keyring.sh,
// over the HOME that keeps the keyring between the steps.
dorvane::tests::ProcessResult RunStep(const dorvane::tests::TempDir& home, const char* step, bool locked) {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DORVANE_KEYRING_HOME=" + home.Path().string(),
                                    std::string(kStep) + "=" + step};
    if (locked) {
        env.emplace_back("DORVANE_KEYRING_LOCKED=1");
    }
    for (const char* name : {"DORVANE_TEST_PG_PORT", "DORVANE_TEST_PG_USER", "DORVANE_TEST_PG_PASSWORD",
                             "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    return dorvane::tests::RunProcess(
        {std::string(DORVANE_SOURCE_DIR) + "/tests/servers/keyring.sh", self,
         std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
        env);
}

struct Step {
    const char* Name;
    bool Locked; // the keyring locked, its unlock refused
    void (*Body)();
};

// Inside a step's keyring session, runs that step; otherwise runs every
// step in turn, each in a session of its own, until one fails. No step
// may have connected without a password.
void RunSteps(std::initializer_list<Step> steps) {
    if (const char* name = std::getenv(kStep)) {
        for (const Step& step : steps) {
            if (std::string(name) == step.Name) {
                step.Body();
            }
        }
        return;
    }
    dorvane::tests::TempDir home;
    for (const Step& step : steps) {
        const auto result = RunStep(home, step.Name, step.Locked);
        EXPECT_NE(result.Out.find("[==========] 1 test from 1 test suite ran."), std::string::npos)
            << "the step " << step.Name << " ran\n"
            << result.Out;
        EXPECT_EQ(result.Out.find("fe_sendauth"), std::string::npos)
            << step.Name << ": a connect without the password\n"
            << result.Out;
        if (result.ExitCode != 0) {
            ADD_FAILURE() << "the step " << step.Name << " failed\n" << result.Out;
            return;
        }
    }
}

} // namespace

TEST(LockedKeyringLiveTest, ASavedPasswordThatCannotBeReadIsAskedForNotLeftOut) {
    RunSteps({{"save", false, SaveStep}, {"open", true, OpenStep}});
}

TEST(LockedKeyringLiveTest, EditingKeepsTheSavedPasswordsThatCannotBeRead) {
    RunSteps({{"save", false, SaveStep}, {"edit", true, EditStep}, {"check", false, CheckStep}});
}
