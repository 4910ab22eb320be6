/*
 * Gives each new profile a random Id, builds the name shown for a profile without a usable Name of
 * its own, and copies a profile so that edits to the copy never reach the source.
 */
#include "core/connections/connection_profile.hpp"

#include "core/util/guid.hpp"
#include "core/util/text.hpp"

namespace dorvane::core::connections {

ConnectionProfile::ConnectionProfile() : Id(NewId()) {}

std::string ConnectionProfile::NewId() { return util::Guid::NewGuid().ToStringN(); }

std::string ConnectionProfile::DisplayName() const {
    if (Name && !util::IsBlank(*Name)) {
        return *Name;
    }
    // With neither FilePath nor Host set, the result keeps this trailing blank after the kind's
    // text.
    std::string text = ToText(Kind) + " ";
    if (FilePath) {
        text += *FilePath;
    } else if (Host) {
        text += *Host;
    }
    return text;
}

std::shared_ptr<ConnectionProfile> ConnectionProfile::Clone() const {
    auto copy = std::make_shared<ConnectionProfile>(*this);
    if (!copy->Ssh) {
        copy->Ssh = SshProfile{};
    }
    return copy;
}

} // namespace dorvane::core::connections
