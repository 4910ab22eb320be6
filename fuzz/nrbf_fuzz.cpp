// Feeds arbitrary bytes to the binary cache decoder and its JSON conversion.
// Beyond "no crash, no hang, no leak": a refusal is always InvalidDataError
// (any other exception escapes and counts as a crash), and a conversion that
// succeeds gives compact ASCII JSON that the cache parser reads back.
#include "core/migration/legacy_binary_importer.hpp"
#include "core/migration/legacy_connection_importer.hpp"
#include "core/util/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Parsing builds a tree far larger than the text; the cap lets the text reach
// 64 MiB, which would only measure the fuzzer's memory limit.
constexpr std::size_t kParseAtMost = std::size_t{1} << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using dorvane::core::migration::LegacyBinaryImporter;
    using dorvane::core::migration::LegacyConnectionImporter;

    std::string json;
    try {
        json = LegacyBinaryImporter::ToJson(std::span<const std::uint8_t>(data, size));
    } catch (const dorvane::core::util::InvalidDataError&) {
        return 0;
    }
    Check(!json.empty() && json.size() <= LegacyBinaryImporter::kMaxJsonBytes);
    for (const char c : json) {
        Check(c >= 0x20 && c < 0x7F);
    }
    if (json.size() <= kParseAtMost) {
        try {
            (void)LegacyConnectionImporter::Parse(json, {});
        } catch (...) {
            Check(false);
        }
    }
    return 0;
}
