#pragma once
// One open engine connection made from a profile, with the SSH tunnel it runs
// through when the profile asks for one. Made only by OpenAsync, never
// reopened, released by Dispose (or the destructor).

#include "core/connections/connection_profile.hpp"
#include "core/connections/connection_secrets.hpp"
#include "core/data/db_connection.hpp"
#include "core/data/i_db_provider.hpp"
#include "core/data/ssh_tunnel_seam.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace dorvane::core::data {

class DbSession {
public:
    // Seconds the SSH connect may take.
    static constexpr int kSshConnectTimeoutSeconds = 15;

    // Resolves the provider (the registry's "No provider for ..." error comes
    // before anything is made), opens the tunnel when the engine allows one
    // and the profile's SSH part is enabled, then opens the connection and
    // reads the server version. Any failure disposes what was opened (the
    // connection, then the tunnel) and passes the error on unchanged.
    static std::unique_ptr<DbSession> OpenAsync(const connections::ProfilePtr& profile,
                                                const std::optional<connections::ConnectionSecrets>& secrets,
                                                std::stop_token token);
    // Opens a session, takes its server version and disposes it whatever
    // happens; nullopt when the version could not be read.
    static std::optional<std::string> TestAsync(const connections::ProfilePtr& profile,
                                                const std::optional<connections::ConnectionSecrets>& secrets,
                                                std::stop_token token);

    DbSession(const DbSession&) = delete;
    DbSession& operator=(const DbSession&) = delete;
    ~DbSession();

    // Closes the connection (cancelling a running command and waiting for it
    // to leave the engine), then disposes the tunnel. Idempotent; safe while
    // another thread runs a command on the connection. Errors of closing the
    // connection are swallowed; the tunnel's own may pass.
    void Dispose();
    void DisposeAsync() { Dispose(); }

    const connections::ProfilePtr& Profile() const noexcept { return profile_; }
    const ProviderPtr& Provider() const noexcept { return provider_; }
    // The open connection; null after Dispose. Callers keep the pointer for
    // the length of their work, so a Dispose from another thread cannot free
    // the object under them (their next call fails instead).
    std::shared_ptr<DbConnection> Connection() const;
    // The tunnel, or null without SSH and after Dispose.
    std::shared_ptr<ISshTunnel> Tunnel() const;
    // The connection can no longer be used: disposed, closed, or its server
    // end gone (DbConnection::IsBroken). There is no reconnect: its owner
    // disposes it and opens a new session.
    bool IsBroken() const;
    // The server's version text; nullopt when reading it failed.
    const std::optional<std::string>& ServerVersion() const noexcept { return server_version_; }

private:
    DbSession(connections::ProfilePtr profile, ProviderPtr provider);

    connections::ProfilePtr profile_;
    ProviderPtr provider_;
    mutable std::mutex lock_;
    std::shared_ptr<DbConnection> connection_;
    std::shared_ptr<ISshTunnel> tunnel_;
    std::optional<std::string> server_version_;
};

} // namespace dorvane::core::data
