#include "core/data/db_session.hpp"

#include "core/data/provider_registry.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

namespace dorvane::core::data {

using connections::ConnectionProfile;
using connections::ConnectionSecrets;
using connections::ProfilePtr;

DbSession::DbSession(ProfilePtr profile, ProviderPtr provider)
    : profile_(std::move(profile)), provider_(std::move(provider)) {}

DbSession::~DbSession() {
    try {
        Dispose();
    } catch (...) {
    }
}

std::unique_ptr<DbSession> DbSession::OpenAsync(const ProfilePtr& profile,
                                                const std::optional<ConnectionSecrets>& secrets,
                                                std::stop_token token) {
    if (!profile) {
        throw util::ArgumentNullError("profile");
    }
    const ConnectionProfile& p = *profile;
    ProviderPtr provider = ProviderRegistry::Get(p.Kind);
    std::unique_ptr<DbSession> session(new DbSession(profile, provider));
    try {
        std::optional<std::string> host = p.Host;
        int port = p.Port > 0 ? p.Port : provider->DefaultPort();
        if (provider->SupportsSsh() && p.Ssh && p.Ssh->Enabled) {
            dorvane::core::ssh::SshTunnelSettings settings;
            settings.SshHost = p.Ssh->Host;
            settings.SshPort = p.Ssh->Port > 0 ? p.Ssh->Port : 22;
            settings.User = p.Ssh->User;
            settings.Password = secrets ? secrets->SshPassword : std::nullopt;
            settings.PrivateKeyPath = p.Ssh->PrivateKeyPath;
            settings.Passphrase = secrets ? secrets->SshPassphrase : std::nullopt;
            const std::string remote_host = util::IsBlank(p.Host) ? std::string("127.0.0.1") : *p.Host;
            // The token is looked at before the SSH connect only; a connect
            // that has begun runs to its own time-out.
            if (token.stop_requested()) {
                throw util::OperationCanceledError();
            }
            std::shared_ptr<ISshTunnel> tunnel =
                GetSshTunnelOpener()(settings, remote_host, port, kSshConnectTimeoutSeconds);
            if (!tunnel) {
                throw util::InvalidOperationError("The SSH tunnel could not be opened.");
            }
            {
                std::lock_guard guard(session->lock_);
                session->tunnel_ = tunnel;
            }
            host = "127.0.0.1";
            port = tunnel->LocalPort();
        }
        const std::optional<std::string> password = secrets ? secrets->Password : std::nullopt;
        std::shared_ptr<DbConnection> connection = provider->CreateConnection(p, password, host, port);
        {
            std::lock_guard guard(session->lock_);
            session->connection_ = connection;
        }
        connection->Open(token);
        try {
            session->server_version_ = connection->ServerVersion();
        } catch (...) {
            // The version is optional; its failure never fails the open.
        }
    } catch (...) {
        // The connection goes first, then the tunnel; the error that ended the
        // open is the one the caller sees.
        try {
            session->Dispose();
        } catch (...) {
        }
        throw;
    }
    return session;
}

std::optional<std::string> DbSession::TestAsync(const ProfilePtr& profile,
                                                const std::optional<ConnectionSecrets>& secrets,
                                                std::stop_token token) {
    auto session = OpenAsync(profile, secrets, std::move(token));
    std::optional<std::string> version = session->ServerVersion();
    session->Dispose();
    return version;
}

void DbSession::Dispose() {
    std::shared_ptr<DbConnection> connection;
    std::shared_ptr<ISshTunnel> tunnel;
    {
        std::lock_guard guard(lock_);
        connection = std::move(connection_);
        tunnel = std::move(tunnel_);
    }
    if (connection) {
        // Close cancels a running command and waits until it left the engine.
        connection->Close();
        connection.reset();
    }
    if (tunnel) {
        tunnel->Dispose();
    }
}

std::shared_ptr<DbConnection> DbSession::Connection() const {
    std::lock_guard guard(lock_);
    return connection_;
}

bool DbSession::IsBroken() const {
    const auto connection = Connection();
    return !connection || connection->State() != ConnectionState::Open || connection->IsBroken();
}

std::shared_ptr<ISshTunnel> DbSession::Tunnel() const {
    std::lock_guard guard(lock_);
    return tunnel_;
}

} // namespace dorvane::core::data
