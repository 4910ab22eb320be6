#pragma once

namespace dorvane::windows_providers {

// The providers of Windows-only engines.
struct WindowsProviders {
    // Registers each one whose engine this build has (registering again
    // replaces it). On Linux there is none, so EffiProz stays unavailable.
    static void RegisterAll();
};

} // namespace dorvane::windows_providers
