// A query document whose connection goes away under it: a private PostgreSQL
// server restarted by its administrator, a PostgreSQL session ended with
// pg_terminate_backend and a MariaDB connection killed. The run that meets
// the dead connection fails and says so; the next run opens a new session
// for the same profile without asking anything again and returns rows; the
// statement that failed is never sent again by itself.

#include "core/data/db_session.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "tests/core/data/live_servers.hpp"
#include "tests/core/data/private_server.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace dorvane::desktop;
using namespace dorvane::desktop::viewmodels;
using dorvane::tests::FakeUiServices;
using dorvane::tests::syncWait;
using dorvane::tests::TempDir;
namespace live = dorvane::tests::live;
namespace conn = dorvane::core::connections;

namespace {

enum class Loss { Restart, Terminate, Kill };

struct Case {
    const char* Name;
    Loss How;
    // What the engine says about the dead connection (one of them).
    std::vector<const char*> Lost;
};

// The document's only result cell, as text.
std::string Cell(const QueryDocumentViewModel& document) {
    if (!document.SelectedResult() || document.SelectedResult()->Rows().size() != 1) {
        return "<no single row>";
    }
    return document.SelectedResult()->Rows().front()[0].ToString();
}

bool HasLine(const QString& messages, const QString& line) {
    return messages.split(QStringLiteral("\r\n")).contains(line);
}

} // namespace

TEST(QueryDocumentReconnectTest, ARunAfterALostConnectionOpensANewSessionAndNeverResendsTheStatement) {
    localization::Loc::Initialize(QStringLiteral("en"));
    const Case cases[] = {
        {"PostgreSQL restarted", Loss::Restart, {"terminating connection due to administrator command"}},
        {"PostgreSQL session terminated",
         Loss::Terminate,
         {"terminating connection due to administrator command"}},
        {"MariaDB connection killed", Loss::Kill, {"Lost connection", "gone away", "Connection was killed"}},
    };
    const std::string table = "reconnect_" + std::to_string(::getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        std::unique_ptr<live::PrivateServer> server;
        conn::ProfilePtr profile;
        conn::ConnectionSecrets secrets;
        if (c.How == Loss::Restart) {
            server = std::make_unique<live::PrivateServer>("postgres", 47);
            ASSERT_FALSE(testing::Test::HasFailure());
            live::ClearPgEnvironment();
            profile = std::make_shared<conn::ConnectionProfile>();
            profile->Kind = conn::DbKind::PostgreSql;
            profile->Host = "127.0.0.1";
            profile->Port = std::atoi(server->Var("DORVANE_TEST_PG_PORT").c_str());
            profile->User = server->Var("DORVANE_TEST_PG_USER");
            profile->Database = "postgres";
            secrets.Password = server->Var("DORVANE_TEST_PG_PASSWORD");
        } else if (c.How == Loss::Terminate) {
            profile = live::PostgresProfile();
            secrets = live::PostgresSecrets();
        } else {
            profile = live::MariaDbProfile();
            secrets = live::MariaDbSecrets();
        }
        profile->Name = "db";
        // The restarted server's password is asked for: the reconnect must
        // not ask it again.
        profile->SavePassword = c.How != Loss::Restart;
        auto host = AppHost::Create(dir / "data");
        host->Connections->Upsert(profile, secrets);
        auto ui = std::make_shared<FakeUiServices>();
        if (!profile->SavePassword) {
            ui->PasswordAnswers = {QString::fromStdString(*secrets.Password)};
        }
        auto vm = std::make_shared<MainWindowViewModel>(host, ui);
        vm->SetSelectedNode(vm->Roots()[0]->Children()[0]);
        auto doc = vm->AddDocument();
        const auto run = [&](const std::string& sql) {
            syncWait(doc->ExecuteAsync(QString::fromStdString(sql)), 60000);
            return doc->Messages();
        };

        const bool pg = profile->Kind == conn::DbKind::PostgreSql;
        run("CREATE TABLE " + table + " (n int)");
        run("INSERT INTO " + table + " VALUES (1)");
        const std::string id = (run(pg ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()"), Cell(*doc));
        ASSERT_NE(id, "<no single row>") << doc->Messages().toStdString();

        if (c.How == Loss::Restart) {
            server->RestartPostgres();
        } else {
            auto admin = dorvane::core::data::DbSession::OpenAsync(profile, secrets, {});
            live::Exec(*admin->Connection(), pg ? "SELECT pg_terminate_backend(" + id + ")" : "KILL " + id);
        }

        // The run that meets the dead connection fails and says it will reconnect.
        const auto failed = run("INSERT INTO " + table + " VALUES (2)");
        bool named = false;
        for (const char* lost : c.Lost) {
            named = named || failed.contains(QString::fromUtf8(lost));
        }
        EXPECT_TRUE(named) << failed.toStdString();
        EXPECT_TRUE(failed.startsWith(QStringLiteral("\u2716 "))) << failed.toStdString();
        EXPECT_TRUE(
            HasLine(failed, QStringLiteral("The connection to db was lost; the next run opens a new one.")))
            << failed.toStdString();
        EXPECT_FALSE(host->History->Items().front().Succeeded);

        // The next run reconnects, says so, and finds only the first row:
        // the failed INSERT was not sent again.
        const auto again = run("SELECT count(*) FROM " + table);
        EXPECT_TRUE(HasLine(again, QStringLiteral("Reconnected to db."))) << again.toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("1 rows in \\d+ ms$")).match(again).hasMatch())
            << again.toStdString();
        EXPECT_EQ(Cell(*doc), "1");
        EXPECT_TRUE(host->History->Items().front().Succeeded);
        // And it stays connected: no second reconnect line.
        EXPECT_FALSE(run("DROP TABLE " + table).contains(QStringLiteral("Reconnected")));
        EXPECT_EQ(ui->PasswordQuestions.size(), profile->SavePassword ? 0u : 1u)
            << "asked again on reconnect";
        syncWait(vm->ShutdownAsync(), 30000);
    }
}
