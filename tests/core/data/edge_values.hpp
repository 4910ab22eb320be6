#pragma once
// Value lengths at every edge of the result store, and contents that tell
// each value apart, for the store's own tests and the live reads.

#include <cstddef>
#include <string>

namespace dorvane::tests {

// The cell itself (7 bytes), a length that takes two bytes to write (128),
// the first text block (16 KiB), a quarter of a block (a longer value gets a
// block of its own) and the block (1 MiB, also the size from which blocks are
// mapped), one below, at and one above.
inline constexpr std::size_t kEdgeLengths[] = {0,       1,       7,       8,       14,     15,     127,
                                               128,     129,     16383,   16384,   16385,  65536,  262143,
                                               262144,  262145,  1048575, 1048576, 1048577, 5000000};

// The letters the fillers repeat: 37 of them, so no block offset lines up.
inline constexpr const char* kFillPattern = "abcdefghijklmnopqrstuvwxyz0123456789!";

// n bytes: the tag, the length and ":", then kFillPattern over and over.
// Engines make the same text: substr(tag || n || ':' || repeat(pattern), 1, n).
inline std::string Filler(char tag, std::size_t n) {
    static const std::string pattern = [] {
        std::string p = kFillPattern;
        while (p.size() < 5100000) {
            p += p;
        }
        return p;
    }();
    std::string out = tag + std::to_string(n) + ":";
    if (out.size() < n) {
        out.append(pattern, 0, n - out.size());
    }
    out.resize(n);
    return out;
}

} // namespace dorvane::tests
