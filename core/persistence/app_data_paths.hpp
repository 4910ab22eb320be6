#pragma once

#include <filesystem>

namespace dorvane::core::persistence {

// The per-user data folder: $XDG_CONFIG_HOME/Dorvane (an absolute
// XDG_CONFIG_HOME only), else $HOME/.config/Dorvane, else the account's home
// plus /.config/Dorvane; with no base at all the relative "Dorvane".
// Computed and created (0700, missing parents too) on every call, never
// cached, so a folder deleted while the program runs comes back.
struct AppDataPaths {
    static std::filesystem::path Root();
    // The base folder without "Dorvane" (empty when none can be found).
    static std::filesystem::path ConfigBase();
};

} // namespace dorvane::core::persistence
