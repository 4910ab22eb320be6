// The one password path of the main window's session opener, headless: a
// server engine that wants a password (or none) and a secret store whose
// keyring can be locked. An answered password is kept in memory for the
// profile until a connect with it fails; a saved password that cannot be
// read is said so and asked for instead of connecting without one; a profile
// that saves its password but has none stored is asked once the server asks.
// The connection editor, opened on such a profile, keeps what it could not
// read.

#include "core/data/db_provider_base.hpp"
#include "core/data/provider_registry.hpp"
#include "core/data/sqlite/sqlite_connection.hpp"
#include "core/logging/app_log.hpp"
#include "core/secrets/i_secret_store.hpp"
#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/connection_editor_view_model.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace dorvane::desktop;
using namespace dorvane::desktop::viewmodels;
using dorvane::tests::FakeUiServices;
using dorvane::tests::syncWait;
using dorvane::tests::TempDir;
namespace core = dorvane::core;
namespace conn = dorvane::core::connections;
namespace data = dorvane::core::data;

namespace {

using Passwords = std::vector<std::optional<std::string>>;

// The server side: the password it wants now, and every password sent.
struct Server {
    std::mutex Mutex;
    std::optional<std::string> Wants;
    Passwords Sent;
};

// A connection to an in-memory SQLite database standing in for a server
// that checks the password as PostgreSQL's client reports it.
class FakeConnection final : public data::SqliteConnection {
public:
    FakeConnection(Server& server, std::optional<std::string> password)
        : SqliteConnection("Data Source=:memory:"), server_(server), password_(std::move(password)) {}
    void Open(std::stop_token token) override {
        {
            std::lock_guard lock(server_.Mutex);
            server_.Sent.push_back(password_);
            if (server_.Wants && !password_) {
                throw core::util::DbException("fe_sendauth: no password supplied", "28000");
            }
            if (server_.Wants && password_ != server_.Wants) {
                throw core::util::DbException("password authentication failed for user \"u\"", "08001");
            }
        }
        SqliteConnection::Open(token);
    }
    std::string ServerVersion() const override { return "fake 1"; }

private:
    Server& server_;
    std::optional<std::string> password_;
};

class FakeProvider final : public data::DbProviderBase {
public:
    explicit FakeProvider(Server& server) : server_(server) {}
    conn::DbKind Kind() const override { return conn::DbKind::Firebird; }
    std::string DisplayName() const override { return "fake server"; }
    std::unique_ptr<data::DbConnection> CreateConnection(const conn::ConnectionProfile&,
                                                         const std::optional<std::string>& password,
                                                         const std::optional<std::string>&,
                                                         int) const override {
        return std::make_unique<FakeConnection>(server_, password);
    }
    std::optional<std::string> ObjectsSql(data::DbObjectType) const override { return std::nullopt; }
    std::string ColumnsSql(const data::DbObjectInfo&) const override { return "SELECT 1"; }

private:
    Server& server_;
};

// Secrets in memory, behind a keyring that may be locked: then a stored
// value reads as absent (Get) or as SecretLockedError (GetStrict), and each
// such read stands for one unlock prompt.
class KeyringStore final : public core::secrets::ISecretStore {
public:
    std::optional<std::string> Get(const std::string& key) override {
        try {
            return GetStrict(key);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    std::optional<std::string> GetStrict(const std::string& key) override {
        std::lock_guard lock(mutex_);
        const auto it = values_.find(key);
        if (it == values_.end()) {
            return std::nullopt;
        }
        ++Prompts;
        if (Locked) {
            throw core::secrets::SecretLockedError("The desktop keyring is locked.");
        }
        return it->second;
    }
    void Set(const std::string& key, const std::optional<std::string>& value) override {
        std::lock_guard lock(mutex_);
        ++Writes;
        if (value) {
            values_[key] = *value;
        } else {
            values_.erase(key);
        }
    }
    void Remove(const std::string& key) override { Set(key, std::nullopt); }
    std::string BackendName() const override { return "Linux Secret Service"; }

    bool Locked = false;
    int Prompts = 0;
    int Writes = 0;

private:
    std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

// One case's world: the fake server registered as the Firebird engine (the
// one it replaced put back at the end), a connection store over a keyring
// that can be locked, holding the profile "x" with its secrets, and the main
// window over it.
struct World {
    World(bool save_password, const conn::ConnectionSecrets& saved)
        : Original(data::ProviderRegistry::IsAvailable(conn::DbKind::Firebird)
                       ? data::ProviderRegistry::Get(conn::DbKind::Firebird)
                       : nullptr) {
        data::ProviderRegistry::Register(std::make_shared<FakeProvider>(Srv));
        Profile->Kind = conn::DbKind::Firebird;
        Profile->Name = "x";
        Profile->Host = "db.internal";
        Profile->SavePassword = save_password;
        Store->Upsert(Profile, saved);
        auto host = std::make_shared<AppHost>(
            core::settings::AppSettings{}, Dir / "settings.json", Store,
            std::make_shared<core::query::QueryHistoryStore>(Dir / "h.json"),
            core::logging::AppLog::Factory()->CreateLogger("test"), "Linux Secret Service");
        Vm = std::make_shared<MainWindowViewModel>(host, Ui);
    }
    ~World() {
        if (Original) {
            data::ProviderRegistry::Register(Original);
        }
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    const std::shared_ptr<const data::IDbProvider> Original;
    TempDir Dir;
    Server Srv;
    std::shared_ptr<KeyringStore> Secrets = std::make_shared<KeyringStore>();
    std::shared_ptr<conn::ConnectionStore> Store =
        std::make_shared<conn::ConnectionStore>(Dir / "connections.json", Secrets);
    conn::ProfilePtr Profile = std::make_shared<conn::ConnectionProfile>();
    std::shared_ptr<FakeUiServices> Ui = std::make_shared<FakeUiServices>();
    std::shared_ptr<MainWindowViewModel> Vm;
};

enum class Stored { None, Readable, Locked };

struct Case {
    const char* Name;
    bool SavePassword;
    Stored Saved;
    // The password the server wants at each open (none: it asks for none).
    Passwords Wants;
    std::deque<std::optional<QString>> Answers;
    Passwords Sent;                   // every password sent, in order
    std::vector<const char*> Errors;  // per open: part of the message, "" when it opened
    std::vector<const char*> Prompts; // the start of each password question
};

constexpr const char* kAsk = "Password for x (kept in memory until Dorvane closes):";
constexpr const char* kLocked = "The saved password of x cannot be read: the keyring is locked.";
constexpr const char* kNotStored = "No password is stored for x, and the server asks for one.";

} // namespace

TEST(MainWindowPasswordsTest, EachPasswordIsAskedOnceAndNeverSentMissing) {
    localization::Loc::Initialize(QStringLiteral("en"));
    const std::optional<std::string> pw = "Pw-secret1";
    const std::optional<std::string> none;
    const Case cases[] = {
        {"not saved: asked once, then remembered",
         false,
         Stored::None,
         {pw, pw},
         {QStringLiteral("Pw-secret1")},
         {pw, pw},
         {"", ""},
         {kAsk}},
        {"not saved, a wrong answer: not remembered, asked again",
         false,
         Stored::None,
         {pw, pw},
         {QStringLiteral("Pw-wrong"), QStringLiteral("Pw-secret1")},
         {"Pw-wrong", pw},
         {"password authentication failed", ""},
         {kAsk, kAsk}},
        {"remembered, then changed on the server: forgotten once refused",
         false,
         Stored::None,
         {pw, "Pw-secret2", "Pw-secret2"},
         {QStringLiteral("Pw-secret1"), QStringLiteral("Pw-secret2")},
         {pw, pw, "Pw-secret2"},
         {"", "password authentication failed", ""},
         {kAsk, kAsk}},
        {"saved and readable: never asked", true, Stored::Readable, {pw, pw}, {}, {pw, pw}, {"", ""}, {}},
        {"saved, keyring locked: said so and asked, never sent missing",
         true,
         Stored::Locked,
         {pw, pw},
         {QStringLiteral("Pw-secret1")},
         {pw, pw},
         {"", ""},
         {kLocked}},
        {"saved, keyring locked, the question cancelled: nothing sent",
         true,
         Stored::Locked,
         {pw, pw},
         {},
         {},
         {kLocked, kLocked},
         {kLocked, kLocked}},
        {"saved but none stored, the server asks: asked after its refusal",
         true,
         Stored::None,
         {pw, pw},
         {QStringLiteral("Pw-secret1")},
         {none, pw, pw},
         {"", ""},
         {kNotStored}},
        {"saved, none stored, the server asks none: never asked",
         true,
         Stored::None,
         {none, none},
         {},
         {none, none},
         {"", ""},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        conn::ConnectionSecrets saved;
        if (c.Saved != Stored::None) {
            saved.Password = "Pw-secret1";
        }
        World w(c.SavePassword, saved);
        auto& server = w.Srv;
        auto& secrets = w.Secrets;
        auto& ui = w.Ui;
        auto& vm = w.Vm;
        secrets->Locked = c.Saved == Stored::Locked;
        const int writes = secrets->Writes;
        ui->PasswordAnswers = c.Answers;
        auto node = std::dynamic_pointer_cast<ConnectionNodeViewModel>(vm->Roots()[0]->Children()[0]);

        ASSERT_EQ(c.Wants.size(), c.Errors.size());
        for (std::size_t i = 0; i < c.Wants.size(); ++i) {
            SCOPED_TRACE("open " + std::to_string(i + 1));
            {
                std::lock_guard lock(server.Mutex);
                server.Wants = c.Wants[i];
            }
            std::string error;
            try {
                EXPECT_TRUE(syncWait(vm->OpenSessionAsync(*node, std::stop_token())));
            } catch (const std::exception& e) {
                error = core::util::InnermostMessage(e);
            }
            if (*c.Errors[i] == '\0') {
                EXPECT_EQ(error, "");
            } else {
                EXPECT_NE(error.find(c.Errors[i]), std::string::npos) << error;
                EXPECT_EQ(vm->Status().toStdString(), error) << "the status line says why";
            }
        }
        EXPECT_EQ(server.Sent, c.Sent);
        EXPECT_EQ(ui->PasswordQuestions.size(), c.Prompts.size());
        for (std::size_t i = 0; i < std::min(c.Prompts.size(), ui->PasswordQuestions.size()); ++i) {
            EXPECT_TRUE(ui->PasswordQuestions[i].Text.startsWith(QString::fromUtf8(c.Prompts[i])))
                << ui->PasswordQuestions[i].Text.toStdString();
        }
        if (c.Saved == Stored::Locked) {
            // One unlock prompt per open that had to read the keyring: none
            // once a typed password is remembered.
            EXPECT_EQ(secrets->Prompts, c.Answers.empty() ? 2 : 1);
        }
        // Answers are kept in memory only.
        EXPECT_EQ(secrets->Writes, writes);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(w.Dir.Path())) {
            if (entry.is_regular_file() && c.Saved == Stored::None) {
                EXPECT_EQ(dorvane::tests::ReadFile(entry.path()).find("Pw-secret"), std::string::npos)
                    << entry.path();
            }
        }
    }
}

namespace {

constexpr const char* kKept = " Saving keeps it as saved unless you type a new one.";
constexpr const char* kSshLocked =
    "The saved SSH password or passphrase of x cannot be read: the keyring is locked.";

struct EditCase {
    const char* Name;
    bool Locked;
    std::function<void(ConnectionEditorViewModel&)> Edit;
    std::string Notice;
    std::string Tested;             // the test's message
    Passwords Sent;                 // by the test
    conn::ConnectionSecrets Stored; // after the save, read unlocked
};

QCoro::Task<> RunCommand(mvvm::Command* command) {
    co_await static_cast<mvvm::AsyncCommand*>(command)->executeAsync();
}

} // namespace

// The connection editor over a profile whose saved passwords the keyring
// will not give now: it says so, its test never goes out without them, and
// its save keeps them unless a new one is typed or "Save password" turned off.
TEST(MainWindowPasswordsTest, EditingKeepsTheSavedPasswordsThatCannotBeRead) {
    localization::Loc::Initialize(QStringLiteral("en"));
    const std::optional<std::string> pw = "Pw-secret1";
    const std::optional<std::string> ssh = "Ssh-secret1";
    const std::optional<std::string> none;
    const std::string ok = "Connection succeeded. Server version: fake 1";
    const std::string locked = std::string("Connection failed: ") + kLocked;
    const EditCase cases[] = {
        {"nothing typed: kept",
         true,
         [](auto&) {},
         std::string(kLocked) + kKept,
         locked,
         {},
         {pw, ssh, none}},
        {"a password typed: replaces the saved one",
         true,
         [](auto& e) { e.SetPassword(QStringLiteral("Pw-typed")); },
         std::string(kLocked) + kKept,
         ok,
         {"Pw-typed"},
         {"Pw-typed", ssh, none}},
        {"typed and wiped again: kept",
         true,
         [](auto& e) {
             e.SetPassword(QStringLiteral("Pw-typed"));
             e.SetPassword(QString());
         },
         std::string(kLocked) + kKept,
         locked,
         {},
         {pw, ssh, none}},
        {"Save password off: removed",
         true,
         [](auto& e) { e.SetSavePassword(false); },
         std::string(kLocked) + kKept,
         locked,
         {},
         {none, ssh, none}},
        {"through the tunnel: its secrets are not read either",
         true,
         [](auto& e) {
             e.SetPassword(QStringLiteral("Pw-typed"));
             e.SetUseSsh(true);
             e.SetSshHost(QStringLiteral("jump.internal"));
             e.SetSshUser(QStringLiteral("u"));
         },
         std::string(kLocked) + kKept,
         std::string("Connection failed: ") + kSshLocked,
         {},
         {"Pw-typed", ssh, none}},
        {"unlocked, the shown password wiped: removed",
         false,
         [](auto& e) { e.SetPassword(QString()); },
         "",
         ok,
         {""},
         {none, ssh, none}},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.Name);
        World w(true, conn::ConnectionSecrets{pw, ssh, none});
        w.Secrets->Locked = c.Locked;
        w.Secrets->Prompts = 0;
        w.Vm->SetSelectedNode(w.Vm->Roots()[0]->Children()[0]);
        w.Ui->OnEditConnection = [&](std::shared_ptr<ConnectionEditorViewModel> editor) {
            EXPECT_EQ(editor->SecretsNotice().value_or(QString()).toStdString(), c.Notice);
            EXPECT_EQ(editor->Password().has_value(), !c.Locked);
            c.Edit(*editor);
            syncWait(editor->TestCommand()->executeAsync());
            EXPECT_EQ(editor->TestMessage().value_or(QString()).toStdString(), c.Tested);
            return true;
        };
        syncWait(RunCommand(w.Vm->EditConnectionCommand()));
        EXPECT_EQ(w.Srv.Sent, c.Sent);
        if (c.Name == cases[0].Name) {
            EXPECT_EQ(w.Secrets->Prompts, 1) << "one unlock prompt for the edit";
        }
        w.Secrets->Locked = false;
        EXPECT_EQ(w.Store->GetSecrets(*w.Profile->Id), c.Stored);
    }
}
