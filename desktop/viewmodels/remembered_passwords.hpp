#pragma once
// Passwords the user typed when a connection asked for one, kept in memory
// for their profile until the program ends or a connect with one fails, so
// that each password is asked once. Never written to a file or a log. Used
// on the UI thread only.

#include <map>
#include <optional>
#include <string>

namespace dorvane::desktop::viewmodels {

class RememberedPasswords {
public:
    RememberedPasswords() = default;
    RememberedPasswords(const RememberedPasswords&) = delete;
    RememberedPasswords& operator=(const RememberedPasswords&) = delete;
    ~RememberedPasswords();

    // The password kept for the profile id, if any.
    std::optional<std::string> Find(const std::string& id) const;
    void Remember(const std::string& id, const std::string& password);
    // Drops (and wipes) the profile's password; nothing when there is none.
    void Forget(const std::string& id);

private:
    std::map<std::string, std::string> passwords_;
};

} // namespace dorvane::desktop::viewmodels
