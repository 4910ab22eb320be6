// A profile whose password is saved in the desktop keyring, opened while the
// keyring is locked and its unlock refused (headless, the keyring's prompt
// cannot be shown), against the private PostgreSQL, which asks every client
// for a password. The window must say that the saved password cannot be
// read and ask for it, and never connect without one.
//
// The test runs itself twice more, each time inside tests/servers/keyring.sh
// over one HOME: first with the keyring unlocked (the profile and its
// password are saved), then with it locked (the step under test).

#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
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

// Saves the profile and its password with the keyring unlocked.
void SaveStep() {
    auto host = AppHost::Create(DataFolder());
    ASSERT_EQ(host->SecretsBackend, "Linux Secret Service");
    auto profile = live::PostgresProfile();
    profile->Name = "pg";
    profile->SavePassword = true;
    host->Connections->Upsert(profile, live::PostgresSecrets());
    ASSERT_EQ(host->Connections->GetSecrets(*profile->Id).Password, live::PostgresSecrets().Password);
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

} // namespace

TEST(LockedKeyringLiveTest, ASavedPasswordThatCannotBeReadIsAskedForNotLeftOut) {
    if (const char* step = std::getenv(kStep)) {
        // Inside the private keyring session.
        if (std::string(step) == "save") {
            SaveStep();
        } else {
            OpenStep();
        }
        return;
    }
    dorvane::tests::TempDir home;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto run = [&](const char* step, bool locked) {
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
             "--gtest_filter=LockedKeyringLiveTest.ASavedPasswordThatCannotBeReadIsAskedForNotLeftOut"},
            env);
    };
    const auto saved = run("save", false);
    ASSERT_EQ(saved.ExitCode, 0) << saved.Out;
    const auto opened = run("open", true);
    EXPECT_EQ(opened.ExitCode, 0) << opened.Out;
    EXPECT_EQ(opened.Out.find("fe_sendauth"), std::string::npos) << "a connect without the password\n"
                                                                 << opened.Out;
}
