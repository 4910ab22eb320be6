/*
 * Registers the EffiProz provider with the shared provider registry, but only when its engine
 * reports itself available.
 */
#include "windows-providers/windows_providers.hpp"

#include "core/data/provider_registry.hpp"
#include "windows-providers/effiproz_provider.hpp"

#include <memory>

namespace dorvane::windows_providers {

void WindowsProviders::RegisterAll() {
    if (EffiProzProvider::EngineAvailable()) {
        core::data::ProviderRegistry::Register(std::make_shared<EffiProzProvider>());
    }
}

} // namespace dorvane::windows_providers
