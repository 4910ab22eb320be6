#include "desktop/viewmodels/connection_editor_view_model.hpp"

#include "core/data/db_session.hpp"
#include "core/data/provider_registry.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/run_on_pool.hpp"
#include "desktop/mvvm/spawn.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QCoroFuture>

#include <algorithm>

namespace dorvane::desktop::viewmodels {

namespace connections = core::connections;
namespace data = core::data;
using localization::Loc;

namespace {

ConnectionEditorViewModel::Text OptionalText(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return FromUtf8(*text);
}

bool IsBlank(const ConnectionEditorViewModel::Text& text) {
    return !text || core::util::IsBlank(text->toStdString());
}

// Trimmed as the store keeps it; absent stays absent, blanks become "".
std::optional<std::string> Trimmed(const ConnectionEditorViewModel::Text& text) {
    if (!text) {
        return std::nullopt;
    }
    return core::util::Trim(text->toStdString());
}

std::optional<std::string> Exact(const ConnectionEditorViewModel::Text& text) {
    if (!text) {
        return std::nullopt;
    }
    return text->toStdString();
}

bool Typed(const ConnectionEditorViewModel::Text& text) {
    return text && !text->isEmpty();
}

// Why a stored secret was not read, in the message's words.
QString UnreadText(const char* locked, const char* unreadable, const std::string& name,
                   const connections::UnreadSecret& unread) {
    return unread.Locked ? Loc::F(locked, {name}) : Loc::F(unreadable, {name, unread.Why});
}

} // namespace

EngineOption::EngineOption(std::shared_ptr<const data::IDbProvider> provider)
    : provider_(std::move(provider)) {}

QString EngineOption::Name() const {
    return FromUtf8(provider_->DisplayName());
}

ConnectionEditorViewModel::ConnectionEditorViewModel(
    std::shared_ptr<services::IUiServices> ui, std::shared_ptr<const connections::ConnectionProfile> profile,
    std::optional<connections::ConnectionSecrets> secrets, std::vector<std::string> groups)
    : ui_(std::move(ui)), is_new_(profile == nullptr) {
    if (profile) {
        working_ = profile->Clone();
    } else {
        working_ = std::make_shared<connections::ConnectionProfile>();
        working_->Kind = connections::DbKind::Sqlite;
    }

    auto providers = data::ProviderRegistry::All();
    std::stable_sort(providers.begin(), providers.end(), [](const auto& a, const auto& b) {
        return static_cast<int>(a->Kind()) < static_cast<int>(b->Kind());
    });
    for (auto& provider : providers) {
        engines_.push_back(std::make_shared<EngineOption>(std::move(provider)));
    }
    for (const auto& group : groups) {
        const QString name = FromUtf8(group);
        if (!groups_.contains(name, Qt::CaseSensitive)) {
            groups_.append(name);
        }
    }

    // Backing fields directly: construction raises nothing and runs no hook.
    const auto& p = *working_;
    name_ = OptionalText(p.Name);
    group_ = OptionalText(p.Group);
    host_ = OptionalText(p.Host);
    port_ = p.Port;
    database_ = OptionalText(p.Database);
    user_ = OptionalText(p.User);
    file_path_ = OptionalText(p.FilePath);
    integrated_security_ = p.IntegratedSecurity;
    options_ = OptionalText(p.Options);
    save_password_ = p.SavePassword;
    if (p.Ssh) {
        use_ssh_ = p.Ssh->Enabled;
        ssh_host_ = OptionalText(p.Ssh->Host);
        ssh_port_ = p.Ssh->Port;
        ssh_user_ = OptionalText(p.Ssh->User);
        ssh_key_path_ = OptionalText(p.Ssh->PrivateKeyPath);
    }
    if (secrets) {
        password_ = OptionalText(secrets->Password);
        ssh_password_ = OptionalText(secrets->SshPassword);
        ssh_passphrase_ = OptionalText(secrets->SshPassphrase);
    }
    for (const auto& engine : engines_) {
        if (engine->Provider()->Kind() == p.Kind) {
            selected_engine_ = engine;
            break;
        }
    }
    if (!selected_engine_ && !engines_.empty()) {
        selected_engine_ = engines_.front();
    }
    // A stored 0 means the engine's default: show (and save back) the number.
    if (port_ == 0 && selected_engine_) {
        port_ = selected_engine_->Provider()->DefaultPort();
    }
}

ConnectionEditorViewModel::ConnectionEditorViewModel(
    std::shared_ptr<services::IUiServices> ui, std::shared_ptr<const connections::ConnectionProfile> profile,
    const connections::StoredSecrets& stored, std::vector<std::string> groups)
    : ConnectionEditorViewModel(std::move(ui), std::move(profile), stored.Secrets, std::move(groups)) {
    unread_ = stored.Unread();
    const std::string name = working_->DisplayName();
    if (stored.Password) {
        password_unread_ =
            UnreadText("D_SavedPasswordLocked", "D_SavedPasswordUnreadable", name, *stored.Password);
    }
    // After a locked password the SSH secrets are not read at all (they
    // count as locked); the notice then names the password only.
    if (const auto& ssh = stored.SshPassword ? stored.SshPassword : stored.SshPassphrase) {
        ssh_unread_ = UnreadText("D_SavedSshSecretLocked", "D_SavedSshSecretUnreadable", name, *ssh);
    }
    if (const Text& first = password_unread_ ? password_unread_ : ssh_unread_) {
        secrets_notice_ = *first + u' ' + Loc::T("D_SavedSecretKept");
    }
}

connections::SecretFields ConnectionEditorViewModel::KeptSecrets() const {
    return {unread_.Password && save_password_ && !Typed(password_),
            unread_.SshPassword && !Typed(ssh_password_), unread_.SshPassphrase && !Typed(ssh_passphrase_)};
}

std::optional<QString> ConnectionEditorViewModel::KeptSecretInUse() const {
    const auto kept = KeptSecrets();
    // As a connect of the window: a server without integrated security wants
    // the password, whether it is saved or not.
    if (unread_.Password && !Typed(password_) && IsServer() && !integrated_security_) {
        return password_unread_;
    }
    if (use_ssh_ && SupportsSsh() && (kept.SshPassword || kept.SshPassphrase)) {
        return ssh_unread_;
    }
    return std::nullopt;
}

void ConnectionEditorViewModel::SetSelectedEngine(EnginePtr engine) {
    if (engine == selected_engine_) {
        return;
    }
    static constexpr const char* kNames[] = {"SelectedEngine", "IsFileBased", "IsServer", "SupportsSsh",
                                             "IsSqlServer"};
    for (const char* name : kNames) {
        raisePropertyChanging(name);
    }
    auto previous = std::exchange(selected_engine_, std::move(engine));
    OnSelectedEngineChanged(previous, selected_engine_);
    for (const char* name : kNames) {
        raisePropertyChanged(name);
    }
}

void ConnectionEditorViewModel::OnSelectedEngineChanged(const EnginePtr& previous, const EnginePtr& next) {
    if (!next) {
        return;
    }
    // The port follows the engine only while the user has not typed one.
    if (port_ != 0 && (!previous || port_ != previous->Provider()->DefaultPort())) {
        return;
    }
    SetPort(next->Provider()->DefaultPort());
}

QString ConnectionEditorViewModel::Title() const {
    return Loc::T(is_new_ ? "D_NewConnection" : "D_EditConnection");
}

bool ConnectionEditorViewModel::IsFileBased() const {
    return selected_engine_ && selected_engine_->Provider()->IsFileBased();
}

bool ConnectionEditorViewModel::SupportsSsh() const {
    return selected_engine_ && selected_engine_->Provider()->SupportsSsh();
}

bool ConnectionEditorViewModel::IsSqlServer() const {
    return selected_engine_ && selected_engine_->Provider()->Kind() == connections::DbKind::SqlServer;
}

mvvm::AsyncCommand* ConnectionEditorViewModel::MakeCommand(std::unique_ptr<mvvm::AsyncCommand>& slot,
                                                           mvvm::AsyncCommand::Body body) {
    if (!slot) {
        // A picker that fails ends its command; the user sees why.
        std::weak_ptr<services::IUiServices> ui = ui_;
        auto sink = [ui](std::exception_ptr error) {
            if (auto services = ui.lock()) {
                mvvm::spawn(services->ShowMessageAsync(Loc::T("D_Error"),
                                                       FromUtf8(core::util::InnermostMessage(error)),
                                                       services::MessageKind::Error));
            }
        };
        slot = std::make_unique<mvvm::AsyncCommand>(std::move(body), nullptr, std::move(sink),
                                                    std::weak_ptr<void>(weak_from_this()));
    }
    return slot.get();
}

mvvm::AsyncCommand* ConnectionEditorViewModel::TestCommand() {
    return MakeCommand(test_, [this](QVariant) { return Test(); });
}

mvvm::AsyncCommand* ConnectionEditorViewModel::BrowseFileCommand() {
    return MakeCommand(browse_file_, [this](QVariant) { return BrowseFile(); });
}

mvvm::AsyncCommand* ConnectionEditorViewModel::BrowseKeyCommand() {
    return MakeCommand(browse_key_, [this](QVariant) { return BrowseKey(); });
}

std::optional<QString> ConnectionEditorViewModel::Validate() const {
    if (!selected_engine_) {
        return Loc::T("D_Engine");
    }
    if (IsFileBased() && IsBlank(file_path_)) {
        return Loc::T("D_File") + u'?';
    }
    if (!IsFileBased() && IsBlank(host_)) {
        return Loc::T("D_Host") + u'?';
    }
    // One text for both: the host and the user name the tunnel's login.
    if (use_ssh_ && SupportsSsh() && (IsBlank(ssh_host_) || IsBlank(ssh_user_))) {
        return Loc::T("D_SshHost") + u'?';
    }
    return std::nullopt;
}

std::shared_ptr<connections::ConnectionProfile> ConnectionEditorViewModel::ToProfile() const {
    if (!selected_engine_) {
        throw core::util::InvalidOperationError("No engine is selected.");
    }
    auto profile = working_->Clone();
    profile->Kind = selected_engine_->Provider()->Kind();
    profile->Name = IsBlank(name_) ? std::nullopt : Trimmed(name_);
    profile->Group = IsBlank(group_) ? std::string("Default") : *Trimmed(group_);
    profile->Host = Trimmed(host_);
    profile->Database = Trimmed(database_);
    profile->User = Trimmed(user_);
    profile->FilePath = Trimmed(file_path_);
    profile->Port = port_;
    profile->IntegratedSecurity = integrated_security_;
    profile->SavePassword = save_password_;
    profile->Options = Exact(options_);
    // The tunnel's values are kept even while it is off.
    connections::SshProfile ssh;
    ssh.Enabled = use_ssh_ && SupportsSsh();
    ssh.Host = Trimmed(ssh_host_);
    ssh.Port = ssh_port_ > 0 ? ssh_port_ : 22;
    ssh.User = Trimmed(ssh_user_);
    ssh.PrivateKeyPath = Exact(ssh_key_path_);
    profile->Ssh = ssh;
    return profile;
}

connections::ConnectionSecrets ConnectionEditorViewModel::ToSecrets() const {
    connections::ConnectionSecrets secrets;
    secrets.Password = Exact(password_);
    secrets.SshPassword = Exact(ssh_password_);
    secrets.SshPassphrase = Exact(ssh_passphrase_);
    return secrets;
}

QCoro::Task<bool> ConnectionEditorViewModel::SaveAsync() {
    auto self = shared_from_this();
    if (auto problem = Validate()) {
        SetTestMessage(std::move(problem));
        co_return false;
    }
    if (!save_handler_ || is_saving_) {
        co_return !is_saving_;
    }
    is_saving_ = true;
    std::optional<QString> failure;
    try {
        co_await save_handler_(ToProfile(), ToSecrets(), KeptSecrets());
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    is_saving_ = false;
    if (failure) {
        SetTestMessage(std::move(failure));
        co_return false;
    }
    co_return true;
}

QCoro::Task<> ConnectionEditorViewModel::Test() {
    // The dialog may close while the test runs; the test still finishes here.
    auto self = shared_from_this();
    if (auto problem = Validate()) {
        SetTestMessage(std::move(problem));
        co_return;
    }
    // Never a test without a saved secret that could not be read: the
    // server's refusal would pass for a wrong or missing one.
    if (auto kept = KeptSecretInUse()) {
        SetTestMessage(Loc::F("D_TestFailed", {*kept}));
        co_return;
    }
    SetIsTesting(true);
    SetTestMessage(Loc::F("D_Connecting", {ToProfile()->DisplayName()}));
    std::optional<QString> outcome;
    try {
        connections::ProfilePtr profile = ToProfile();
        std::optional<connections::ConnectionSecrets> secrets = ToSecrets();
        const auto version = co_await mvvm::runOnPool(
            [profile, secrets] { return data::DbSession::TestAsync(profile, secrets, std::stop_token()); });
        outcome = Loc::F("D_TestOk", {version.value_or(std::string())});
    } catch (const std::exception& e) {
        outcome = Loc::F("D_TestFailed", {core::util::InnermostMessage(e)});
    } catch (...) {
        outcome = Loc::F("D_TestFailed", {std::string("Unknown error")});
    }
    SetTestMessage(std::move(outcome));
    SetIsTesting(false);
}

QCoro::Task<> ConnectionEditorViewModel::BrowseFile() {
    auto self = shared_from_this();
    std::vector<services::FileFilter> filters{
        {QStringLiteral("Database"),
         {QStringLiteral("*.db"), QStringLiteral("*.sqlite"), QStringLiteral("*.sqlite3"),
          QStringLiteral("*.sdf"), QStringLiteral("*.mdb"), QStringLiteral("*.accdb"),
          QStringLiteral("*.*")}}};
    auto path = co_await ui_->OpenFileAsync(Loc::T("D_File"), std::move(filters));
    if (path) {
        SetFilePath(std::move(path));
    }
}

QCoro::Task<> ConnectionEditorViewModel::BrowseKey() {
    auto self = shared_from_this();
    std::vector<services::FileFilter> filters{{QStringLiteral("*"), {QStringLiteral("*")}}};
    auto path = co_await ui_->OpenFileAsync(Loc::T("D_SshKey"), std::move(filters));
    if (path) {
        SetSshKeyPath(std::move(path));
    }
}

} // namespace dorvane::desktop::viewmodels
