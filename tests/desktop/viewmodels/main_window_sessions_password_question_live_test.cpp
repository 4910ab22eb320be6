// A connection whose password is not saved, against the private PostgreSQL
// (which asks every client for a password): opening it asks the UI services
// for the password, keeps the answer in memory only and stores it nowhere;
// without an answer (cancelled, or a scripted run, where nobody is asked) the
// open fails with a clear message. A profile that saves its password but has
// none stored is asked once the server refuses the login without one.

#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "tests/core/data/live_servers.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

using namespace dorvane::desktop;
using namespace dorvane::desktop::viewmodels;
using dorvane::tests::FakeUiServices;
using dorvane::tests::ReadFile;
using dorvane::tests::syncWait;
using dorvane::tests::TempDir;
namespace live = dorvane::tests::live;

namespace {

struct Opened {
    ConnectionNodeViewModel::SessionPtr Session;
    std::string Error;
};

Opened Open(MainWindowViewModel& vm) {
    auto node = std::dynamic_pointer_cast<ConnectionNodeViewModel>(vm.Roots()[0]->Children()[0]);
    try {
        return {syncWait(vm.OpenSessionAsync(*node, std::stop_token())), {}};
    } catch (const std::exception& e) {
        return {nullptr, dorvane::core::util::InnermostMessage(e)};
    }
}

} // namespace

TEST(MainWindowPasswordQuestionTest, AnUnsavedPasswordIsAskedForAndStoredNowhere) {
    localization::Loc::Initialize(QStringLiteral("en"));
    TempDir dir;
    auto host = AppHost::Create(dir / "data");
    auto profile = live::PostgresProfile();
    profile->Name = "pg";
    profile->SavePassword = false;
    const std::string password = *live::PostgresSecrets().Password;
    // The editor hands the typed password over; with Save password off the
    // store keeps none.
    host->Connections->Upsert(profile, live::PostgresSecrets());
    ASSERT_FALSE(host->Connections->GetSecrets(*profile->Id).Password);
    auto ui = std::make_shared<FakeUiServices>();
    auto vm = std::make_shared<MainWindowViewModel>(host, ui);

    struct Case {
        const char* Name;
        std::optional<QString> Answer;
        bool Connects;
        const char* Error; // part of the message when it does not
    };
    const Case cases[] = {
        {"cancelled, or nobody to ask", std::nullopt, false, "pg needs a password: none is saved and none was given"},
        {"a wrong password", QStringLiteral("wrong-password"), false, "password authentication failed"},
        {"the right password", QString::fromStdString(password), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ui->PasswordQuestions.clear();
        ui->PasswordAnswers = {c.Answer};
        const auto opened = Open(*vm);
        ASSERT_EQ(ui->PasswordQuestions.size(), 1u);
        EXPECT_EQ(ui->PasswordQuestions[0].Title, QStringLiteral("Password"));
        EXPECT_TRUE(ui->PasswordQuestions[0].Text.startsWith(QStringLiteral("Password for pg ")))
            << ui->PasswordQuestions[0].Text.toStdString();
        EXPECT_EQ(opened.Session != nullptr, c.Connects) << opened.Error;
        if (!c.Connects) {
            EXPECT_NE(opened.Error.find(c.Error), std::string::npos) << opened.Error;
            EXPECT_EQ(vm->Status().toStdString(), opened.Error) << "the status line says why";
        }
    }
    // Stored nowhere: not in the secret store, not in any file.
    EXPECT_FALSE(host->Connections->GetSecrets(*profile->Id).Password);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(ReadFile(entry.path()).find(password), std::string::npos) << entry.path();
        }
    }

    // A saved password is used without a question.
    profile->SavePassword = true;
    host->Connections->Upsert(profile, live::PostgresSecrets());
    ui->PasswordQuestions.clear();
    EXPECT_TRUE(Open(*vm).Session);
    EXPECT_TRUE(ui->PasswordQuestions.empty());

    // "Save password" on and none stored (a save cut short can leave that):
    // the server's refusal brings the question, not a failed login.
    host->Connections->Upsert(profile, dorvane::core::connections::ConnectionSecrets{});
    ASSERT_FALSE(host->Connections->GetSecrets(*profile->Id).Password);
    auto fresh = std::make_shared<MainWindowViewModel>(host, ui);
    ui->PasswordAnswers = {QString::fromStdString(password)};
    const auto asked = Open(*fresh);
    EXPECT_TRUE(asked.Session) << asked.Error;
    ASSERT_EQ(ui->PasswordQuestions.size(), 1u);
    EXPECT_TRUE(ui->PasswordQuestions[0].Text.startsWith(
        QStringLiteral("No password is stored for pg, and the server asks for one.")))
        << ui->PasswordQuestions[0].Text.toStdString();
}
