#pragma once

#include "core/connections/connection_profile.hpp"
#include "core/connections/connection_secrets.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorvane::core::connections {

// One entry of a connection export file.
struct ExportedConnection {
    std::shared_ptr<ConnectionProfile> Profile;
    // Absent when the export was made without passwords.
    std::optional<ConnectionSecrets> Secrets;
};

// The whole export file; a new one already carries the format tag and version.
struct ConnectionExportFile {
    std::optional<std::string> Format = std::string("dorvane-connections");
    std::int32_t Version = 1;
    // Absent only when a file says "Connections": null, which the import
    // refuses; a file without the property gets the empty list.
    std::optional<std::vector<ExportedConnection>> Connections = std::vector<ExportedConnection>{};
};

} // namespace dorvane::core::connections
