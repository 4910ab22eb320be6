#pragma once
// Hooks for the tests of the SSH tunnel; the program never calls them.

#include <filesystem>
#include <optional>

namespace dorvane::core::ssh::testing {

// Forgets the process-wide known-hosts store, so that the next Open reads
// the data folder again.
void ResetKnownHostsStore();

// Points the SSH client's per-user folder (normally ~/.ssh, found through
// the account, not $HOME) at folder; nullopt restores the default. Open must
// read nothing from it either way.
void SetSshDir(std::optional<std::filesystem::path> folder);

} // namespace dorvane::core::ssh::testing
