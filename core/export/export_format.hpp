#pragma once

#include <cstdint>

namespace dorvane::core::exporting {

// The export file formats; the numbers are part of the stored contract.
enum class ExportFormat : std::uint8_t {
    Csv = 0,
    Xlsx = 1,
    Json = 2,
    Sql = 3,
};

} // namespace dorvane::core::exporting
