#pragma once

#include "core/connections/db_kind.hpp"
#include "core/connections/ssh_profile.hpp"
#include "core/util/date_time.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace dorvane::core::connections {

// One saved connection. Profiles are shared objects: the connection store
// keeps the very objects handed to it, and dialogs edit a Clone.
class ConnectionProfile {
public:
    // Fresh Id (32 lower-case hex digits), Group "Default", SavePassword true,
    // an SSH part with port 22.
    ConnectionProfile();

    std::optional<std::string> Id;
    std::optional<std::string> Name;
    std::optional<std::string> Group = std::string("Default");
    DbKind Kind = DbKind::Sqlite;
    std::optional<std::string> Host;
    std::int32_t Port = 0; // 0 or less: the engine's default port
    std::optional<std::string> Database;
    std::optional<std::string> User;
    std::optional<std::string> FilePath;
    bool IntegratedSecurity = false;
    std::optional<std::string> Options;
    bool SavePassword = true;
    std::optional<SshProfile> Ssh = SshProfile{};
    std::optional<util::DateTime> LastUsedUtc;

    // Name when it holds a non-blank character (as stored, not trimmed);
    // otherwise the kind's text, a blank, then FilePath when present (even
    // empty), else Host, else nothing.
    std::string DisplayName() const;
    std::string ToString() const { return DisplayName(); }

    // Every field copied; the copy gets its own SSH part (a default one when
    // the source has none), so editing it never touches the source.
    std::shared_ptr<ConnectionProfile> Clone() const;

    // A new random id: 32 lower-case hex digits.
    static std::string NewId();
};

using ProfilePtr = std::shared_ptr<ConnectionProfile>;

} // namespace dorvane::core::connections
