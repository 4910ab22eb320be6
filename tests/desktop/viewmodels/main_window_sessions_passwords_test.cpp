// The one password path of the main window's session opener, headless: a
// server engine that wants a password (or none) and a secret store whose
// keyring can be locked. An answered password is kept in memory for the
// profile until a connect with it fails; a saved password that cannot be
// read is said so and asked for instead of connecting without one; a profile
// that saves its password but has none stored is asked once the server asks.

#include "core/data/db_provider_base.hpp"
#include "core/data/provider_registry.hpp"
#include "core/data/sqlite/sqlite_connection.hpp"
#include "core/logging/app_log.hpp"
#include "core/secrets/i_secret_store.hpp"
#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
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
    const auto original = data::ProviderRegistry::IsAvailable(conn::DbKind::Firebird)
                              ? data::ProviderRegistry::Get(conn::DbKind::Firebird)
                              : nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        Server server;
        data::ProviderRegistry::Register(std::make_shared<FakeProvider>(server));
        auto secrets = std::make_shared<KeyringStore>();
        auto store = std::make_shared<conn::ConnectionStore>(dir / "connections.json", secrets);
        auto profile = std::make_shared<conn::ConnectionProfile>();
        profile->Kind = conn::DbKind::Firebird;
        profile->Name = "x";
        profile->Host = "db.internal";
        profile->SavePassword = c.SavePassword;
        conn::ConnectionSecrets saved;
        if (c.Saved != Stored::None) {
            saved.Password = "Pw-secret1";
        }
        store->Upsert(profile, saved);
        secrets->Locked = c.Saved == Stored::Locked;
        const int writes = secrets->Writes;
        auto host = std::make_shared<AppHost>(
            core::settings::AppSettings{}, dir / "settings.json", store,
            std::make_shared<core::query::QueryHistoryStore>(dir / "h.json"),
            core::logging::AppLog::Factory()->CreateLogger("test"), "Linux Secret Service");
        auto ui = std::make_shared<FakeUiServices>();
        ui->PasswordAnswers = c.Answers;
        auto vm = std::make_shared<MainWindowViewModel>(host, ui);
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
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
            if (entry.is_regular_file() && c.Saved == Stored::None) {
                EXPECT_EQ(dorvane::tests::ReadFile(entry.path()).find("Pw-secret"), std::string::npos)
                    << entry.path();
            }
        }
    }
    if (original) {
        data::ProviderRegistry::Register(original);
    }
}
