#pragma once
// Turns a binary 1.x connection cache into JSON text of the same shape as the
// JSON cache, so that both forms go through one mapping.

#include "core/migration/legacy_connection_importer.hpp"
#include "core/migration/nrbf_payload.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::core::migration {

class LegacyBinaryImporter {
public:
    LegacyBinaryImporter() = delete;

    // Records deeper than this are written as null.
    static constexpr int kMaxDepth = 32;
    // Shared records are written out in full on every branch that reaches
    // them, so a small payload can stand for an enormous text; the
    // conversion stops with InvalidDataError beyond this much JSON, or
    // beyond this many values (records, members, array elements) visited:
    // ample for any real cache (some 40 per connection).
    static constexpr std::size_t kMaxJsonBytes = std::size_t{64} << 20;
    static constexpr std::uint64_t kMaxValues = 1'000'000;

    // Reads the file, converts it and parses the text with
    // LegacyConnectionImporter::Parse.
    static std::vector<LegacyConnectionImporter::Item>
    ParseFile(const std::filesystem::path& path, const LegacyConnectionImporter::Unprotect& unprotect);

    // Compact JSON (ASCII only) of the payload's root record. Refused
    // payloads, floating-point values that are not finite, decimals whose
    // text is not a plain number and oversized output raise InvalidDataError.
    static std::string ToJson(std::span<const std::uint8_t> payload);
    static std::string ToJson(const NrbfPayload& payload);

    // A serialized field name as the JSON cache names the property: the part
    // after the last "+", "<Name>k__BackingField" as "Name", "_name" as "Name".
    static std::string Normalize(std::string_view member_name);
};

} // namespace dorvane::core::migration
