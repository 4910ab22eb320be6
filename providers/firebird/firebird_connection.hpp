#pragma once
// The Firebird client's connection, on fbclient's object interface. It
// always attaches through the server ("host/port:catalog"): a bare path
// would open the file through the embedded engine, which trusts any user
// name without a password.

#include "core/data/db_connection.hpp"
#include "providers/firebird/firebird_connection_string_builder.hpp"

#include <memory>
#include <string>

namespace dorvane::providers {

namespace firebird_detail {
struct Handle;
}

class FirebirdConnection final : public core::data::DbConnection {
public:
    // Parses the connection string; unknown keys and bad values raise
    // ArgumentError here.
    explicit FirebirdConnection(std::string connection_string);
    ~FirebirdConnection() override;

    // Attaches with the user, password, character set (UTF8 unless set),
    // dialect (3) and connect time-out (15 s) of the connection string. A
    // token stopped before the attach, or while it runs, ends Open with
    // OperationCanceledError; fbclient's attach itself cannot be interrupted,
    // so the latter takes effect when it returns (at most the time-out).
    void Open(std::stop_token token) override;
    void Close() noexcept override;
    core::data::ConnectionState State() const noexcept override;

    // The engine's version line, read at open ("LI-V3.0.11.33637 Firebird 3.0").
    std::string ServerVersion() const override;
    std::string Database() const override;
    std::string DataSource() const override;

    std::unique_ptr<core::data::DbCommand> CreateCommand() override;
    std::unique_ptr<core::data::DbTransaction> BeginTransaction(std::stop_token token) override;

    // The attach string: host/port:catalog, an IPv6 host in brackets.
    static std::string AttachString(const FirebirdConnectionStringBuilder& keys);

private:
    FirebirdConnectionStringBuilder keys_;
    std::shared_ptr<firebird_detail::Handle> handle_;
    std::string server_version_;
};

} // namespace dorvane::providers
