#pragma once
// Bytes of a text file to UTF-8, for the delimited-text reader.

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvane::providers {

// The encoding comes from a byte-order mark at the start (UTF-8, UTF-16 LE/BE,
// UTF-32 LE/BE; the mark is dropped); without one the bytes are UTF-8. Invalid
// UTF-8 gets one U+FFFD per maximal ill-formed subpart (E2 82 41 gives
// U+FFFD "A", F0 80 gives two), as the common decoders do. Valid UTF-8, the
// usual case, is returned in the same buffer without a copy.
std::string DecodeToUtf8(std::string bytes);

// The length of the longest valid UTF-8 prefix.
std::size_t ValidUtf8Prefix(std::string_view text) noexcept;

} // namespace dorvane::providers
