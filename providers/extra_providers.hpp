#pragma once

namespace dorvane::providers {

// The engine providers outside the core, registered once per process.
struct ExtraProviders {
    // Registers them in ProviderRegistry; a second call does nothing. The
    // program calls it at start, before any other work.
    static void RegisterAll();
};

} // namespace dorvane::providers
