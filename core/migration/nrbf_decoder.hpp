#pragma once
// Decoder of [MS-NRBF] payloads (the binary serialization of .NET), record
// types 0 to 17. It only builds records: no type named in the payload is
// ever looked up or instantiated.

#include "core/migration/nrbf_payload.hpp"

#include <cstdint>
#include <span>

namespace dorvane::core::migration {

class NrbfDecoder {
public:
    // Inline records nested deeper than this are refused, so a hostile file
    // cannot exhaust the stack.
    static constexpr int kMaxNesting = 64;

    // Reads the header, every record up to the end record, then resolves the
    // references (forward ones included). A payload that does not fit the
    // format (truncated, unknown record or type codes, duplicate or unknown
    // ids, a missing root, a run of nulls past its array) raises
    // InvalidDataError. Nothing is sized from a claimed count before the
    // bytes for it are there. Bytes after the end record are not read.
    static NrbfPayload Decode(std::span<const std::uint8_t> bytes);
};

} // namespace dorvane::core::migration
