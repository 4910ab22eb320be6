#pragma once

#include "core/util/date_time.hpp"

#include <optional>
#include <string>

namespace dorvane::core::ssh {

// One trusted server key. The fields, in this order, are the properties of
// an object in "known_hosts.json".
struct KnownHostEntry {
    // Trimmed and lower-cased when the store writes it; a hand-edited file
    // may hold anything, and entries are compared through KnownHostsStore::Key.
    std::optional<std::string> Host;
    int Port = 0;
    // The key type as the SSH client names it ("ssh-ed25519", "ssh-rsa").
    std::optional<std::string> KeyType;
    // "SHA256:" followed by unpadded base64.
    std::optional<std::string> Fingerprint;
    dorvane::core::util::DateTime AddedUtc;
};

} // namespace dorvane::core::ssh
