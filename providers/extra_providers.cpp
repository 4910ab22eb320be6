/*
 * Puts the engine providers that live outside the core into ProviderRegistry, one new shared
 * instance each, and only on the first call of RegisterAll.
 */
#include "providers/extra_providers.hpp"

#include "core/data/provider_registry.hpp"
#include "providers/file_tables/file_tables_provider.hpp"
#include "providers/firebird/firebird_provider.hpp"
#include "providers/oracle/dameng_provider.hpp"
#include "providers/oracle/oracle_provider.hpp"
#include "providers/redis/redis_provider.hpp"

#include <atomic>
#include <memory>

namespace dorvane::providers {

void ExtraProviders::RegisterAll() {
    static std::atomic<bool> registered{false};
    // exchange reads and sets the flag in one atomic step, so exactly one caller sees false and
    // registers; every later call returns here.
    if (registered.exchange(true)) {
        return;
    }
    using core::data::ProviderRegistry;
    ProviderRegistry::Register(std::make_shared<FirebirdProvider>());
    ProviderRegistry::Register(std::make_shared<OracleProvider>());
    ProviderRegistry::Register(std::make_shared<DamengProvider>());
    ProviderRegistry::Register(std::make_shared<RedisProvider>());
    ProviderRegistry::Register(std::make_shared<FileTablesProvider>());
}

} // namespace dorvane::providers
