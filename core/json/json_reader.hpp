#pragma once
// Reads JSON text into a JsonNode tree.

#include "core/json/json_node.hpp"

#include <cstddef>
#include <string_view>

namespace dorvane::core::json {

struct JsonReaderOptions {
    // Containers nested deeper than this are an error.
    std::size_t MaxDepth = 64;
    bool AllowComments = false;
    bool AllowTrailingCommas = false;

    // RFC 8259 only: the program's own data files.
    static JsonReaderOptions Strict() noexcept { return {}; }
    // "//" and "/* */" comments and trailing commas: files that people
    // edited by hand (the 1.x connection cache).
    static JsonReaderOptions Lenient() noexcept { return {64, true, true}; }
};

class JsonReader {
public:
    // One whole JSON text. A leading UTF-8 byte-order mark is dropped and
    // invalid UTF-8 becomes U+FFFD before parsing; an escaped lone surrogate
    // ("\ud800") stays an error. Anything but white space after the value
    // is an error. Within one object an exactly repeated name keeps its
    // first position and takes the last value. Throws JsonError with the
    // line and column of the fault.
    static JsonNode Parse(std::string_view text,
                          const JsonReaderOptions& options = JsonReaderOptions::Strict());
};

} // namespace dorvane::core::json
