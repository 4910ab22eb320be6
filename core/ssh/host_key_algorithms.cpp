#include "core/ssh/host_key_algorithms.hpp"

#include "core/util/text.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace dorvane::core::ssh {

namespace {

constexpr std::array<std::string_view, 6> kDefaultOrder = {
    "ssh-ed25519",         "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp256", "rsa-sha2-512",        "rsa-sha2-256",
};

std::vector<std::string_view> Preferred(std::string_view key_type) {
    namespace util = dorvane::core::util;
    if (util::EqualsOrdinalIgnoreCase(key_type, "ssh-rsa")) {
        return {"rsa-sha2-512", "rsa-sha2-256"};
    }
    for (std::string_view name : kDefaultOrder) {
        if (util::EqualsOrdinalIgnoreCase(key_type, name)) {
            return {name};
        }
    }
    return {};
}

} // namespace

std::string HostKeyAlgorithms(std::optional<std::string_view> recorded_key_type) {
    std::vector<std::string_view> order;
    if (recorded_key_type) {
        order = Preferred(*recorded_key_type);
    }
    for (std::string_view name : kDefaultOrder) {
        if (std::find(order.begin(), order.end(), name) == order.end()) {
            order.push_back(name);
        }
    }
    std::string list;
    for (std::string_view name : order) {
        if (!list.empty()) {
            list += ',';
        }
        list += name;
    }
    return list;
}

} // namespace dorvane::core::ssh
