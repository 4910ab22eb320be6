/*
 * Keeps each password in a map keyed by profile id and overwrites its bytes with explicit_bzero
 * before it leaves the map, whether through Forget, through Remember replacing it, or in the
 * destructor.
 */
#include "desktop/viewmodels/remembered_passwords.hpp"

#include <cstring>

namespace dorvane::desktop::viewmodels {

namespace {

void Wipe(std::string& text) noexcept {
    explicit_bzero(text.data(), text.size());
}

} // namespace

RememberedPasswords::~RememberedPasswords() {
    for (auto& [id, password] : passwords_) {
        Wipe(password);
    }
}

std::optional<std::string> RememberedPasswords::Find(const std::string& id) const {
    const auto it = passwords_.find(id);
    return it == passwords_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void RememberedPasswords::Remember(const std::string& id, const std::string& password) {
    // Forget goes first because emplace does not replace a key that already exists; it also wipes
    // the old password.
    Forget(id);
    passwords_.emplace(id, password);
}

void RememberedPasswords::Forget(const std::string& id) {
    if (const auto it = passwords_.find(id); it != passwords_.end()) {
        Wipe(it->second);
        passwords_.erase(it);
    }
}

} // namespace dorvane::desktop::viewmodels
