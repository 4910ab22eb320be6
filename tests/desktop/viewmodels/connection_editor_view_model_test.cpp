// The connection editor, headless: its engine and port rules, the order of
// its notifications, validation, the records it builds, the pickers, and the
// connection test against a real SQLite file and a closed port.

#include "core/data/provider_registry.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/viewmodels/connection_editor_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sqlite3.h>

using namespace dorvane::desktop::viewmodels;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::ConnectionSecrets;
using dorvane::core::connections::DbKind;
using dorvane::desktop::localization::Loc;
using dorvane::tests::FakeUiServices;
using dorvane::tests::syncWait;
using dorvane::tests::TempDir;
using dorvane::tests::waitUntil;

namespace {

class ConnectionEditorTest : public testing::Test {
protected:
    void SetUp() override { Loc::Initialize(QStringLiteral("en")); }

    std::shared_ptr<ConnectionEditorViewModel> Make(std::shared_ptr<ConnectionProfile> profile = nullptr,
                                                    std::optional<ConnectionSecrets> secrets = std::nullopt,
                                                    std::vector<std::string> groups = {}) {
        return std::make_shared<ConnectionEditorViewModel>(ui_, std::move(profile), std::move(secrets),
                                                           std::move(groups));
    }

    static std::shared_ptr<ConnectionProfile> Profile(DbKind kind, int port = 0) {
        auto profile = std::make_shared<ConnectionProfile>();
        profile->Kind = kind;
        profile->Port = port;
        profile->Host = "db.example";
        return profile;
    }

    static ConnectionEditorViewModel::EnginePtr Engine(const ConnectionEditorViewModel& editor, DbKind kind) {
        for (const auto& engine : editor.Engines()) {
            if (engine->Provider()->Kind() == kind) {
                return engine;
            }
        }
        ADD_FAILURE() << "engine not registered";
        return nullptr;
    }

    std::shared_ptr<FakeUiServices> ui_ = std::make_shared<FakeUiServices>();
};

// Records the notifications as "-Name" (changing) and "+Name" (changed).
QStringList Record(ConnectionEditorViewModel& editor, QStringList& log) {
    QObject::connect(&editor, &ConnectionEditorViewModel::propertyChanging, &editor,
                     [&log](const char* name) { log << QStringLiteral("-") + QString::fromLatin1(name); });
    QObject::connect(&editor, &ConnectionEditorViewModel::propertyChanged, &editor,
                     [&log](const char* name) { log << QStringLiteral("+") + QString::fromLatin1(name); });
    return log;
}

} // namespace

TEST_F(ConnectionEditorTest, NewConnectionStartsOnTheLowestEngineWithItsDefaults) {
    auto editor = Make();
    ASSERT_FALSE(editor->Engines().empty());
    for (std::size_t i = 1; i < editor->Engines().size(); ++i) {
        EXPECT_LT(static_cast<int>(editor->Engines()[i - 1]->Provider()->Kind()),
                  static_cast<int>(editor->Engines()[i]->Provider()->Kind()));
    }
    ASSERT_TRUE(editor->SelectedEngine());
    EXPECT_EQ(editor->SelectedEngine()->Provider()->Kind(), DbKind::Sqlite);
    EXPECT_EQ(editor->SelectedEngine()->Name(), editor->SelectedEngine()->ToString());
    EXPECT_EQ(editor->Port(), 0);
    EXPECT_EQ(editor->SshPort(), 22);
    EXPECT_TRUE(editor->SavePassword());
    EXPECT_EQ(editor->Group(), QStringLiteral("Default"));
    EXPECT_EQ(editor->Title(), QStringLiteral("New Connection..."));
    EXPECT_TRUE(editor->IsFileBased());
    EXPECT_FALSE(editor->IsServer());
    EXPECT_FALSE(editor->SupportsSsh());
    EXPECT_FALSE(editor->Password().has_value());
    EXPECT_FALSE(editor->TestMessage().has_value());
}

TEST_F(ConnectionEditorTest, EditingCopiesTheProfileAndNeverTouchesIt) {
    auto stored = Profile(DbKind::MySql, 0);
    stored->Name = "prod";
    stored->Ssh->Enabled = true;
    stored->Ssh->Host = "jump";
    stored->Ssh->User = "me";
    ConnectionSecrets secrets{.Password = "pw", .SshPassword = "", .SshPassphrase = std::nullopt};
    auto editor = Make(stored, secrets);
    EXPECT_EQ(editor->Title(), QStringLiteral("Edit Connection..."));
    EXPECT_EQ(editor->SelectedEngine()->Provider()->Kind(), DbKind::MySql);
    // A stored 0 shows and saves back the engine's default port.
    EXPECT_EQ(editor->Port(), 3306);
    EXPECT_EQ(editor->Password(), QStringLiteral("pw"));
    EXPECT_EQ(editor->SshPassword(), QString());
    EXPECT_FALSE(editor->SshPassphrase().has_value());
    EXPECT_TRUE(editor->UseSsh());

    editor->SetName(QStringLiteral("renamed"));
    const auto profile = editor->ToProfile();
    EXPECT_EQ(profile->Port, 3306);
    EXPECT_EQ(profile->Id, stored->Id);
    EXPECT_EQ(profile->Name, "renamed");
    EXPECT_EQ(stored->Name, "prod");
    EXPECT_EQ(stored->Port, 0);
    EXPECT_NE(profile.get(), stored.get());
}

TEST_F(ConnectionEditorTest, PortFollowsTheEngineOnlyWhileItIsTheDefault) {
    struct Case {
        DbKind from;
        int port;
        DbKind to;
        int expected;
    };
    const Case cases[] = {
        {DbKind::MySql, 3306, DbKind::PostgreSql, 5432}, {DbKind::MySql, 3307, DbKind::PostgreSql, 3307},
        {DbKind::Sqlite, 0, DbKind::SqlServer, 1433},    {DbKind::MySql, 3306, DbKind::Sqlite, 0},
        {DbKind::PostgreSql, 5432, DbKind::MySql, 3306},
    };
    for (const auto& c : cases) {
        auto editor = Make(Profile(c.from, c.port));
        ASSERT_EQ(editor->Port(), c.port);
        editor->SetSelectedEngine(Engine(*editor, c.to));
        EXPECT_EQ(editor->Port(), c.expected)
            << static_cast<int>(c.from) << " " << c.port << " -> " << static_cast<int>(c.to);
    }
    // A typed port survives every change; none selected leaves it alone.
    auto editor = Make(Profile(DbKind::MySql, 3306));
    editor->SetPort(4000);
    editor->SetSelectedEngine(Engine(*editor, DbKind::PostgreSql));
    editor->SetSelectedEngine(Engine(*editor, DbKind::Sqlite));
    editor->SetSelectedEngine(nullptr);
    EXPECT_EQ(editor->Port(), 4000);
    EXPECT_EQ(editor->Validate(), QStringLiteral("Engine"));
    EXPECT_FALSE(editor->IsFileBased());
    EXPECT_TRUE(editor->IsServer());
}

TEST_F(ConnectionEditorTest, EngineChangeNotifiesThePortInsideTheFiveNames) {
    auto editor = Make(Profile(DbKind::MySql, 3306));
    QStringList log;
    Record(*editor, log);
    editor->SetSelectedEngine(Engine(*editor, DbKind::PostgreSql));
    EXPECT_EQ(log, (QStringList{"-SelectedEngine", "-IsFileBased", "-IsServer", "-SupportsSsh",
                                "-IsSqlServer", "-Port", "+Port", "+SelectedEngine", "+IsFileBased",
                                "+IsServer", "+SupportsSsh", "+IsSqlServer"}));

    // The same option again, and equal values, raise nothing.
    log.clear();
    editor->SetSelectedEngine(editor->SelectedEngine());
    editor->SetHost(editor->Host());
    editor->SetPort(5432);
    EXPECT_TRUE(log.isEmpty());
    // Absent and empty differ.
    editor->SetName(std::nullopt);
    editor->SetName(QString());
    EXPECT_EQ(log, (QStringList{"-Name", "+Name"}));
}

TEST_F(ConnectionEditorTest, AnUnregisteredEngineOpensOnTheFirstOne) {
    auto editor = Make(Profile(DbKind::SqlCe, 0));
    ASSERT_TRUE(editor->SelectedEngine());
    EXPECT_EQ(editor->SelectedEngine(), editor->Engines().front());
    editor->SetFilePath(QStringLiteral("/tmp/x.db"));
    EXPECT_EQ(editor->ToProfile()->Kind, editor->Engines().front()->Provider()->Kind());
}

TEST_F(ConnectionEditorTest, ValidateReportsTheFirstProblem) {
    struct Case {
        DbKind kind;
        std::optional<QString> file;
        std::optional<QString> host;
        bool ssh;
        std::optional<QString> ssh_host;
        std::optional<QString> ssh_user;
        std::optional<QString> expected;
    };
    const QString blank = QStringLiteral(" \t");
    const Case cases[] = {
        {DbKind::Sqlite, std::nullopt, std::nullopt, false, {}, {}, QStringLiteral("Database file?")},
        {DbKind::Sqlite, blank, std::nullopt, false, {}, {}, QStringLiteral("Database file?")},
        {DbKind::Sqlite, QStringLiteral("a.db"), std::nullopt, false, {}, {}, std::nullopt},
        // A file engine ignores the tunnel's fields.
        {DbKind::Sqlite, QStringLiteral("a.db"), std::nullopt, true, {}, {}, std::nullopt},
        {DbKind::PostgreSql, std::nullopt, blank, false, {}, {}, QStringLiteral("Host?")},
        {DbKind::PostgreSql, std::nullopt, QStringLiteral("h"), true, QStringLiteral("jump"), std::nullopt,
         QStringLiteral("SSH host?")},
        {DbKind::PostgreSql, std::nullopt, QStringLiteral("h"), true, blank, QStringLiteral("me"),
         QStringLiteral("SSH host?")},
        {DbKind::PostgreSql, std::nullopt, QStringLiteral("h"), true, QStringLiteral("jump"),
         QStringLiteral("me"), std::nullopt},
        {DbKind::PostgreSql, std::nullopt, QStringLiteral("h"), false, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto profile = Profile(c.kind);
        profile->Host.reset();
        auto editor = Make(profile);
        editor->SetFilePath(c.file);
        editor->SetHost(c.host);
        editor->SetUseSsh(c.ssh);
        editor->SetSshHost(c.ssh_host);
        editor->SetSshUser(c.ssh_user);
        EXPECT_EQ(editor->Validate(), c.expected)
            << static_cast<int>(c.kind) << " " << c.expected.value_or(QStringLiteral("(none)")).toStdString();
    }
}

TEST_F(ConnectionEditorTest, ToProfileTrimsWhatTheStoreKeepsAndKeepsTheRest) {
    auto editor = Make(nullptr, std::nullopt, {"Prod"});
    editor->SetSelectedEngine(Engine(*editor, DbKind::PostgreSql));
    editor->SetName(QStringLiteral("   "));
    editor->SetGroup(QStringLiteral(" "));
    editor->SetHost(QStringLiteral(" db "));
    editor->SetDatabase(QStringLiteral("  sales  "));
    editor->SetUser(QStringLiteral("\t"));
    editor->SetOptions(QStringLiteral(" sslmode=require ; "));
    editor->SetUseSsh(true);
    editor->SetSshHost(QStringLiteral(" jump "));
    editor->SetSshUser(QStringLiteral(" me "));
    editor->SetSshKeyPath(QStringLiteral(" /k/id_ed25519 "));
    editor->SetSshPort(0);
    editor->SetPassword(QString());

    auto profile = editor->ToProfile();
    EXPECT_EQ(profile->Kind, DbKind::PostgreSql);
    EXPECT_FALSE(profile->Name.has_value());
    EXPECT_EQ(profile->Group, "Default");
    EXPECT_EQ(profile->Host, "db");
    EXPECT_EQ(profile->Database, "sales");
    EXPECT_EQ(profile->User, "");
    EXPECT_FALSE(profile->FilePath.has_value());
    EXPECT_EQ(profile->Port, 5432);
    EXPECT_EQ(profile->Options, " sslmode=require ; ");
    ASSERT_TRUE(profile->Ssh);
    EXPECT_TRUE(profile->Ssh->Enabled);
    EXPECT_EQ(profile->Ssh->Host, "jump");
    EXPECT_EQ(profile->Ssh->User, "me");
    EXPECT_EQ(profile->Ssh->PrivateKeyPath, " /k/id_ed25519 ");
    EXPECT_EQ(profile->Ssh->Port, 22);
    editor->SetSshPort(-5);
    EXPECT_EQ(editor->ToProfile()->Ssh->Port, 22);
    editor->SetSshPort(2222);
    EXPECT_EQ(editor->ToProfile()->Ssh->Port, 2222);

    const auto secrets = editor->ToSecrets();
    EXPECT_EQ(secrets.Password, "");
    EXPECT_FALSE(secrets.SshPassword.has_value());

    // A file engine switches the tunnel off but keeps its values.
    editor->SetSelectedEngine(Engine(*editor, DbKind::Sqlite));
    profile = editor->ToProfile();
    EXPECT_FALSE(profile->Ssh->Enabled);
    EXPECT_EQ(profile->Ssh->Host, "jump");
    EXPECT_EQ(profile->Ssh->User, "me");
    EXPECT_EQ(profile->Ssh->PrivateKeyPath, " /k/id_ed25519 ");
}

TEST_F(ConnectionEditorTest, GroupsDropOnlyExactDuplicates) {
    auto editor = Make(nullptr, std::nullopt, {"Prod", "prod", "Prod", "Default"});
    EXPECT_EQ(editor->Groups(), (QStringList{"Prod", "prod", "Default"}));
}

TEST_F(ConnectionEditorTest, PickersFillThePathsAndACancelKeepsThem) {
    auto editor = Make();
    editor->SetFilePath(QStringLiteral("old.db"));
    ui_->OpenPaths = {std::nullopt, QStringLiteral("/data/new.db"), std::nullopt, QStringLiteral("/k/id")};
    syncWait(editor->BrowseFileCommand()->executeAsync());
    EXPECT_EQ(editor->FilePath(), QStringLiteral("old.db"));
    syncWait(editor->BrowseFileCommand()->executeAsync());
    EXPECT_EQ(editor->FilePath(), QStringLiteral("/data/new.db"));
    syncWait(editor->BrowseKeyCommand()->executeAsync());
    EXPECT_FALSE(editor->SshKeyPath().has_value());
    syncWait(editor->BrowseKeyCommand()->executeAsync());
    EXPECT_EQ(editor->SshKeyPath(), QStringLiteral("/k/id"));

    ASSERT_EQ(ui_->Pickers.size(), 4u);
    EXPECT_EQ(ui_->Pickers[0].Title, QStringLiteral("Database file"));
    ASSERT_EQ(ui_->Pickers[0].Filters.size(), 1u);
    EXPECT_EQ(ui_->Pickers[0].Filters[0].Name, QStringLiteral("Database"));
    EXPECT_EQ(ui_->Pickers[0].Filters[0].Patterns,
              (QStringList{"*.db", "*.sqlite", "*.sqlite3", "*.sdf", "*.mdb", "*.accdb", "*.*"}));
    EXPECT_EQ(ui_->Pickers[3].Title, QStringLiteral("Private key file"));
    ASSERT_EQ(ui_->Pickers[3].Filters.size(), 1u);
    EXPECT_EQ(ui_->Pickers[3].Filters[0].Name, QStringLiteral("*"));
    EXPECT_EQ(ui_->Pickers[3].Filters[0].Patterns, QStringList{"*"});
    // The commands are made once.
    EXPECT_EQ(editor->TestCommand(), editor->TestCommand());
}

TEST_F(ConnectionEditorTest, TestWithMissingValuesShowsTheProblemAndConnectsNothing) {
    auto editor = Make(Profile(DbKind::PostgreSql));
    editor->SetHost(QString());
    QStringList log;
    Record(*editor, log);
    syncWait(editor->TestCommand()->executeAsync());
    EXPECT_EQ(editor->TestMessage(), QStringLiteral("Host?"));
    EXPECT_FALSE(editor->IsTesting());
    EXPECT_EQ(log, (QStringList{"-TestMessage", "+TestMessage"}));
}

TEST_F(ConnectionEditorTest, TestOnARealSqliteFileShowsItsVersion) {
    TempDir dir;
    const auto file = (dir / "t.db").string();
    dorvane::tests::WriteFile(file, "");
    auto editor = Make();
    editor->SetFilePath(QString::fromStdString(file));
    std::vector<std::pair<bool, std::optional<QString>>> seen;
    QObject::connect(
        editor.get(), &ConnectionEditorViewModel::propertyChanged, editor.get(),
        [&seen, e = editor.get()](const char*) { seen.emplace_back(e->IsTesting(), e->TestMessage()); });
    syncWait(editor->TestCommand()->executeAsync());
    const QString expected =
        QStringLiteral("Connection succeeded. Server version: ") + QString::fromLatin1(sqlite3_libversion());
    EXPECT_EQ(editor->TestMessage(), expected);
    EXPECT_FALSE(editor->IsTesting());
    const QString connecting = QStringLiteral("Connecting to Sqlite ") + QString::fromStdString(file) + "...";
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], (std::pair<bool, std::optional<QString>>{true, std::nullopt}));
    EXPECT_EQ(seen[1], (std::pair<bool, std::optional<QString>>{true, connecting}));
    EXPECT_EQ(seen[2], (std::pair<bool, std::optional<QString>>{true, expected}));
    EXPECT_EQ(seen[3], (std::pair<bool, std::optional<QString>>{false, expected}));
}

TEST_F(ConnectionEditorTest, TestAgainstAClosedPortShowsTheInnermostError) {
    // A port that was free a moment ago: nothing listens there.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    ::close(probe);

    auto editor = Make(Profile(DbKind::PostgreSql));
    editor->SetHost(QStringLiteral("127.0.0.1"));
    editor->SetPort(port);
    editor->SetUser(QStringLiteral("nobody"));
    syncWait(editor->TestCommand()->executeAsync(), 30000);
    const auto message = editor->TestMessage().value_or(QString());
    EXPECT_TRUE(message.startsWith(QStringLiteral("Connection failed: "))) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::number(port)) || message.contains(QStringLiteral("refused")))
        << message.toStdString();
    EXPECT_FALSE(editor->IsTesting());
    EXPECT_TRUE(editor->TestCommand()->canExecute());
}

TEST_F(ConnectionEditorTest, ATestStillFinishesAfterTheDialogLetGoOfTheEditor) {
    TempDir dir;
    const auto file = (dir / "t.db").string();
    dorvane::tests::WriteFile(file, "");
    QStringList messages;
    std::weak_ptr<ConnectionEditorViewModel> weak;
    {
        auto editor = Make();
        editor->SetFilePath(QString::fromStdString(file));
        QObject::connect(editor.get(), &ConnectionEditorViewModel::propertyChanged,
                         [&messages, e = editor.get()](const char* name) {
                             if (qstrcmp(name, "TestMessage") == 0) {
                                 messages << e->TestMessage().value_or(QString());
                             }
                         });
        editor->TestCommand()->execute();
        weak = editor;
    }
    // The running command pins the editor until its test has written the result.
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }, 10000));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[1].startsWith(QStringLiteral("Connection succeeded.")));
}
