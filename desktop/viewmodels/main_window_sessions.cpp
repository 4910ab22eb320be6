// MainWindowViewModel: the one place sessions open (OpenSessionAsync, with
// the one password question), the SSH tunnel's host-key question and
// Disconnect.

#include "core/connections/secret_keys.hpp"
#include "core/data/db_session.hpp"
#include "core/data/provider_registry.hpp"
#include "core/secrets/i_secret_store.hpp"
#include "core/ssh/ssh_tunnel.hpp"
#include "core/util/date_time.hpp"
#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/run_on_pool.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QCoroFuture>

#include <atomic>

namespace dorvane::desktop::viewmodels {

namespace connections = core::connections;
namespace data = core::data;
using localization::Loc;

namespace {

using SessionPtr = ConnectionNodeViewModel::SessionPtr;

// Why a connect needs the password question.
enum class Missing {
    NotSaved,   // "Save password" is off
    Locked,     // saved, but the keyring is locked
    Unreadable, // saved, but it cannot be opened here
    NotStored,  // saved, none stored, and the server asks for one
};

struct Opening {
    SessionPtr Session; // null while the question must be asked
    connections::ConnectionSecrets Secrets;
    std::optional<Missing> Ask;
    std::string Why; // for Unreadable
};

SessionPtr Open(const connections::ProfilePtr& profile, const connections::ConnectionSecrets& secrets,
                std::stop_token token) {
    return data::DbSession::OpenAsync(profile, secrets, token);
}

// The stored secrets; with read_password, the password read strictly, so
// that one that cannot be opened is told apart from none. A locked keyring
// is asked about once per open: the SSH secrets behind it are left unread.
Opening ReadSecrets(const connections::ConnectionStore& store, const std::string& id, bool read_password) {
    auto& secrets = *store.SecretStore();
    Opening o;
    if (read_password) {
        try {
            o.Secrets.Password = secrets.GetStrict(connections::SecretKeys::Password(id));
        } catch (const core::secrets::SecretLockedError&) {
            o.Ask = Missing::Locked;
            return o;
        } catch (const std::exception& e) {
            o.Ask = Missing::Unreadable;
            o.Why = e.what();
        }
    }
    o.Secrets.SshPassword = secrets.Get(connections::SecretKeys::SshPassword(id));
    o.Secrets.SshPassphrase = secrets.Get(connections::SecretKeys::SshPassphrase(id));
    return o;
}

// On the pool: reads the secrets and opens, unless a password is missing
// that only the user can give.
Opening ReadAndOpen(const std::shared_ptr<connections::ConnectionStore>& store,
                    const connections::ProfilePtr& profile, bool wants_password,
                    const std::optional<std::string>& remembered, std::stop_token token) {
    Opening o = ReadSecrets(*store, profile->Id.value_or(std::string()), !remembered);
    if (remembered) {
        o.Secrets.Password = remembered;
    }
    if (!wants_password || o.Secrets.Password) {
        o.Ask.reset();
        o.Session = Open(profile, o.Secrets, token);
        return o;
    }
    if (!profile->SavePassword) {
        o.Ask = Missing::NotSaved;
        return o;
    }
    if (o.Ask) {
        return o; // saved, but unreadable: never sent missing
    }
    // Saved and none stored: an empty password is stored as none (and a save
    // cut short between its two writes leaves the same), so the server
    // decides; only a refused login for want of a password asks.
    try {
        o.Session = Open(profile, o.Secrets, token);
    } catch (const core::util::DbException& e) {
        if (!e.SqlState().starts_with("28")) {
            throw;
        }
        o.Ask = Missing::NotStored;
    }
    return o;
}

QString MissingText(Missing missing, const QString& name, const std::string& why) {
    switch (missing) {
    case Missing::NotSaved:
        return Loc::F("D_PasswordNeeded", {name});
    case Missing::Locked:
        return Loc::F("D_SavedPasswordLocked", {name});
    case Missing::Unreadable:
        return Loc::F("D_SavedPasswordUnreadable", {name, FromUtf8(why)});
    case Missing::NotStored:
        return Loc::F("D_PasswordNotStored", {name});
    }
    return {};
}

} // namespace

SessionPtr MainWindowViewModel::OpenFileSession(const std::shared_ptr<connections::ConnectionStore>& store,
                                                const connections::ProfilePtr& profile,
                                                std::stop_token token) {
    return ReadAndOpen(store, profile, false, std::nullopt, std::move(token)).Session;
}

QCoro::Task<SessionPtr> MainWindowViewModel::OpenSessionAsync(ConnectionNodeViewModel& node,
                                                              std::stop_token token,
                                                              std::optional<QFuture<SessionPtr>> opened) {
    auto self = shared_from_this();
    const auto profile = node.Profile();
    if (!data::ProviderRegistry::IsAvailable(profile->Kind)) {
        throw core::util::NotSupportedError(UnavailableMessage(profile->Kind).toStdString());
    }
    const auto name = FromUtf8(profile->DisplayName());
    const auto id = profile->Id.value_or(std::string());
    SetStatus(Loc::F("D_Connecting", {name}));
    const bool wants_password =
        !data::ProviderRegistry::Get(profile->Kind)->IsFileBased() && !profile->IntegratedSecurity;
    const auto remembered = passwords_.Find(id);
    SessionPtr session;
    try {
        // The secrets are read on the pool, with the open: a keyring that
        // prompts or hangs must not freeze the window.
        Opening opening;
        if (opened) {
            opening.Session = co_await *opened;
        } else {
            opening = co_await mvvm::runOnPool(
                [store = host_->Connections, profile, wants_password, remembered, token] {
                    return ReadAndOpen(store, profile, wants_password, remembered, token);
                });
        }
        session = std::move(opening.Session);
        if (!session) {
            const Missing missing = *opening.Ask;
            const QString why = MissingText(missing, name, opening.Why);
            QString prompt = Loc::F("D_PasswordFor", {name});
            if (missing != Missing::NotSaved) {
                prompt = why + QStringLiteral("\n\n") + prompt;
            }
            // A scripted run has nobody to ask and fails here.
            const auto answer = co_await ui_->AskPasswordAsync(Loc::T("LabelPassword"), prompt);
            if (!answer) {
                throw core::util::OperationCanceledError(why.toStdString());
            }
            auto secrets = std::move(opening.Secrets);
            secrets.Password = answer->toStdString();
            session =
                co_await mvvm::runOnPool([profile, secrets, token] { return Open(profile, secrets, token); });
            passwords_.Remember(id, *secrets.Password);
        }
    } catch (const std::exception& e) {
        // A kept password that did not get in is asked for again next time.
        if (remembered && !dynamic_cast<const core::util::OperationCanceledError*>(&e)) {
            passwords_.Forget(id);
        }
        SetStatus(FromUtf8(core::util::InnermostMessage(e)));
        host_->Log->LogWarning(e, "Connect to {Name} failed", profile->DisplayName());
        throw;
    }
    SetStatus(Loc::F("D_Connected", {name, FromUtf8(session->ServerVersion().value_or(std::string()))}));
    profile->LastUsedUtc = core::util::DateTime::UtcNow();
    co_return session;
}

QString MainWindowViewModel::UnavailableMessage(connections::DbKind kind) {
    const auto name = FromUtf8(connections::ToText(kind));
    const bool never = kind == connections::DbKind::SqlCe || kind == connections::DbKind::Access;
    return Loc::F(never ? "D_NotAvailableQuelt" : "D_NotAvailable", {name});
}

mvvm::Command* MainWindowViewModel::DisconnectCommand() {
    return MakeAsync(
        disconnect_, [this](QVariant) { return DisconnectAsync(); },
        [this](const QVariant&) { return SelectedConnection() != nullptr; });
}

QCoro::Task<> MainWindowViewModel::DisconnectAsync() {
    auto self = shared_from_this();
    auto* connection = SelectedConnection();
    if (!connection) {
        co_return;
    }
    auto node = std::static_pointer_cast<ConnectionNodeViewModel>(connection->shared_from_this());
    co_await node->DisconnectAsync();
    SetStatus(Loc::T("D_Ready"));
}

namespace {

// The view model whose UI services answer the SSH tunnel's host-key
// question; a later instance takes the slot over.
std::atomic<const void*> g_host_key_owner{nullptr};

} // namespace

void MainWindowViewModel::InstallHostKeyPrompt() {
    auto prompt = std::make_shared<HostKeyPromptState>();
    prompt->Ui = ui_;
    host_key_prompt_ = prompt;
    // Called on the SSH client's thread; the UI services block it while the
    // user decides.
    core::ssh::SshTunnel::PromptHostKey = [prompt](const core::ssh::HostKeyPrompt& question) {
        if (!prompt->Active) {
            return false;
        }
        const auto ui = prompt->Ui.lock();
        return ui && ui->ConfirmHostKey(question);
    };
    g_host_key_owner = this;
}

void MainWindowViewModel::RemoveHostKeyPrompt() {
    if (host_key_prompt_) {
        host_key_prompt_->Active = false;
    }
    const void* mine = this;
    if (g_host_key_owner.compare_exchange_strong(mine, nullptr)) {
        core::ssh::SshTunnel::PromptHostKey = nullptr;
    }
}

} // namespace dorvane::desktop::viewmodels
