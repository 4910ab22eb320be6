#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvane::core::ssh {

// The host-key algorithms offered to a server, best first. The SSH client
// takes the first one the server also has, so the type already trusted for
// that host goes first: a server with several keys then shows the trusted
// one instead of a "changed key" question. The others always follow, so a
// server that lost that key shows its new one (and the question) instead
// of failing the key exchange. "ssh-rsa" names the key type; its SHA-1
// signature is refused by current servers, so it is offered as the SHA-2
// RSA signatures. An unknown recorded type changes nothing.
std::string HostKeyAlgorithms(std::optional<std::string_view> recorded_key_type);

} // namespace dorvane::core::ssh
