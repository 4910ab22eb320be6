#include "providers/extra_providers.hpp"

#include "core/data/provider_registry.hpp"
#include "providers/file_tables/file_tables_provider.hpp"
#include "providers/redis/redis_provider.hpp"

#include <atomic>
#include <memory>

namespace dorvane::providers {

void ExtraProviders::RegisterAll() {
    static std::atomic<bool> registered{false};
    if (registered.exchange(true)) {
        return;
    }
    core::data::ProviderRegistry::Register(std::make_shared<RedisProvider>());
    core::data::ProviderRegistry::Register(std::make_shared<FileTablesProvider>());
}

} // namespace dorvane::providers
