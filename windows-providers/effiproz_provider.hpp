#pragma once
// The embedded EffiProz engine (".efz" database files), read through its
// client's schema collections. Its client exists only on Windows: here the
// provider is built and tested, but has no engine to connect with.

#include "windows-providers/schema_collection_provider.hpp"

#include <functional>

namespace dorvane::windows_providers {

class EffiProzProvider final : public SchemaCollectionProvider {
public:
    // Makes an unopened client connection from a connection string.
    using ConnectionFactory = std::function<std::unique_ptr<core::data::DbConnection>(const std::string&)>;

    // Without a factory, CreateConnection raises NotSupportedError "No
    // provider for EffiProz on this platform.".
    explicit EffiProzProvider(ConnectionFactory factory = {}) : factory_(std::move(factory)) {}

    core::connections::DbKind Kind() const override { return core::connections::DbKind::EffiProz; }
    std::string DisplayName() const override { return "EffiProz"; }
    // host and port are not used.
    std::unique_ptr<core::data::DbConnection>
    CreateConnection(const core::connections::ConnectionProfile& profile,
                     const std::optional<std::string>& password, const std::optional<std::string>& host,
                     int port) const override;
    std::string QuoteIdentifier(std::string_view name) const override;
    // Leaves out the schemas INFORMATION_SCHEMA and SYSTEM (and any whose
    // name starts with them, ignoring case), then the base rule.
    bool Matches(const core::data::DataTable& table, const core::data::DbRow& row,
                 core::data::DbObjectType type) const override;

    // Connection Type=File, Initial Catalog = the file path, User ("sa" when
    // none), Password; values that hold ";", "=" or quotes are quoted, so no
    // value can add a key. Then the profile's options.
    static std::string BuildConnectionString(const core::connections::ConnectionProfile& profile,
                                             const std::optional<std::string>& password);

    // Whether this build has the engine's client. It has none on Linux.
    static bool EngineAvailable() noexcept { return false; }

private:
    ConnectionFactory factory_;
};

} // namespace dorvane::windows_providers
