#include "core/data/provider_registry.hpp"

#include "core/data/mysql_provider.hpp"
#include "core/data/postgresql_provider.hpp"
#include "core/data/sql_server_provider.hpp"
#include "core/data/sqlite_provider.hpp"
#include "core/util/errors.hpp"

#include <mutex>
#include <utility>

namespace dorvane::core::data {

using connections::DbKind;

namespace {

struct Registry {
    std::mutex lock;
    std::vector<std::pair<DbKind, ProviderPtr>> providers;

    void Put(ProviderPtr provider) {
        const DbKind kind = provider->Kind();
        for (auto& entry : providers) {
            if (entry.first == kind) {
                entry.second = std::move(provider);
                return;
            }
        }
        providers.emplace_back(kind, std::move(provider));
    }
};

// The built-ins are put in by this explicit call on first use: registering
// statics in their own files would be dropped by the static-library link.
void RegisterBuiltIns(Registry& r) {
    r.Put(std::make_shared<SqliteProvider>());
    r.Put(std::make_shared<MySqlProvider>());
    r.Put(std::make_shared<PostgreSqlProvider>());
    r.Put(std::make_shared<SqlServerProvider>());
}

Registry& TheRegistry() {
    // Never destroyed, so providers stay reachable while the process exits.
    static Registry* registry = [] {
        auto* r = new Registry();
        RegisterBuiltIns(*r);
        return r;
    }();
    return *registry;
}

} // namespace

void ProviderRegistry::Register(ProviderPtr provider) {
    if (!provider) {
        throw util::ArgumentNullError("provider");
    }
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.Put(std::move(provider));
}

ProviderPtr ProviderRegistry::Get(DbKind kind) {
    {
        Registry& r = TheRegistry();
        std::lock_guard guard(r.lock);
        for (const auto& entry : r.providers) {
            if (entry.first == kind) {
                return entry.second;
            }
        }
    }
    throw util::NotSupportedError("No provider for " + connections::ToText(kind) + " on this platform.");
}

bool ProviderRegistry::IsAvailable(DbKind kind) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    for (const auto& entry : r.providers) {
        if (entry.first == kind) {
            return true;
        }
    }
    return false;
}

std::vector<ProviderPtr> ProviderRegistry::All() {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    std::vector<ProviderPtr> list;
    list.reserve(r.providers.size());
    for (const auto& entry : r.providers) {
        list.push_back(entry.second);
    }
    return list;
}

} // namespace dorvane::core::data
