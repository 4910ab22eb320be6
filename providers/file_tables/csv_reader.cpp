#include "providers/file_tables/csv_reader.hpp"

#include "core/util/errors.hpp"
#include "core/util/file_io.hpp"
#include "core/util/path.hpp"
#include "core/util/text.hpp"
#include "providers/file_tables/text_decoding.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dorvane::providers {

namespace util = core::util;

TextTable CsvReader::Read(const std::filesystem::path& path) {
    std::string text = DecodeToUtf8(util::ReadAllBytes(path));
    const bool tsv = util::EqualsOrdinalIgnoreCase(util::GetExtension(path.string()), ".tsv");
    const char delimiter = tsv ? '\t' : Detect(text);
    // A value too long is named by row and column; the loader adds the file.
    return Parse(std::move(text), delimiter);
}

char CsvReader::Detect(std::string_view text) {
    const std::string_view first_line = text.substr(0, text.find('\n'));
    char best = ',';
    std::ptrdiff_t best_count = 0;
    for (const char candidate : {'\t', ';', ','}) {
        const auto count = std::count(first_line.begin(), first_line.end(), candidate);
        if (count > best_count) {
            best = candidate;
            best_count = count;
        }
    }
    return best;
}

namespace {

// The first position from `at` that holds a quote, the delimiter, CR or LF
// (`special`), or size. Sixteen bytes at a time where the CPU allows: most
// fields are short, so one compare usually finds the field's end.
std::size_t SkipPlain(const char* s, std::size_t at, std::size_t size, const std::array<bool, 256>& special,
                      char delimiter) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i delim = _mm_set1_epi8(delimiter);
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (at + 16 <= size) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, delim)),
                                          _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) {
            return at + static_cast<std::size_t>(__builtin_ctz(mask));
        }
        at += 16;
    }
#else
    (void)delimiter;
#endif
    while (at < size && !special[static_cast<unsigned char>(s[at])]) {
        ++at;
    }
    return at;
}

} // namespace

TextTable CsvReader::Parse(std::string text, char delimiter, std::uint64_t max_value_bytes) {
    if (static_cast<unsigned char>(delimiter) >= 0x80) {
        throw util::ArgumentError("The delimiter must be an ASCII character.", "delimiter");
    }
    TextTable table;
    const std::size_t size = text.size();
    char* const s = text.data();

    // Every cell ends at a delimiter or a line feed (or the end), so these
    // counts bound the cells and rows, and the vectors never grow part-way.
    const auto line_feeds = static_cast<std::size_t>(std::count(s, s + size, '\n'));
    const auto delimiters =
        delimiter == '\n' ? 0 : static_cast<std::size_t>(std::count(s, s + size, delimiter));
    table.fields_ = true;
    table.ends_.reserve(line_feeds + delimiters + 1);
    table.rows_.reserve(line_feeds + 1);

    std::array<bool, 256> special{};
    for (const char c : {'"', delimiter, '\r', '\n'}) {
        special[static_cast<unsigned char>(c)] = true;
    }

    // The fields are written back into the same buffer: a doubled quote gives
    // one and quotes and CRs vanish, so the write position never passes the
    // read position.
    std::size_t read = 0;
    std::size_t write = 0;
    std::size_t field_start = 0;
    std::size_t row_base = 0;
    std::size_t row_first = 0;
    bool in_quotes = false;
    bool has_content = false;

    const auto copy = [&](std::size_t from, std::size_t count) {
        if (write != from) {
            std::memmove(s + write, s + from, count);
        }
        write += count;
    };
    const auto end_field = [&] {
        if (write - field_start > max_value_bytes) {
            throw util::InvalidDataError(ValueTooLong("row " + std::to_string(table.rows_.size() + 1) +
                                                          ", column " +
                                                          std::to_string(table.ends_.size() - row_first + 1),
                                                      max_value_bytes));
        }
        const std::size_t end = write - row_base;
        if (end > std::numeric_limits<std::uint32_t>::max()) {
            throw util::InvalidDataError("A line of the file is longer than 4 GiB.");
        }
        table.ends_.push_back(static_cast<std::uint32_t>(end));
        field_start = write;
    };
    const auto end_row = [&] {
        table.rows_.push_back({row_first, table.ends_.size() - row_first, row_base});
        row_first = table.ends_.size();
        row_base = write;
    };

    while (read < size) {
        if (in_quotes) {
            const void* quote = std::memchr(s + read, '"', size - read);
            const std::size_t stop =
                quote != nullptr ? static_cast<std::size_t>(static_cast<const char*>(quote) - s) : size;
            copy(read, stop - read);
            read = stop;
            if (read == size) {
                break; // an unterminated quote runs to the end
            }
            if (read + 1 < size && s[read + 1] == '"') {
                s[write++] = '"';
                read += 2;
            } else {
                in_quotes = false;
                ++read;
            }
            continue;
        }
        const std::size_t run = read;
        read = SkipPlain(s, read, size, special, delimiter);
        if (read > run) {
            copy(run, read - run);
            has_content = true;
        }
        if (read == size) {
            break;
        }
        const char c = s[read++];
        // The order of these tests matters when the delimiter is '"', CR or LF.
        if (c == '"') {
            in_quotes = true;
            has_content = true;
        } else if (c == delimiter) {
            end_field();
            has_content = true;
        } else if (c == '\r') {
            // dropped
        } else {
            // A line with nothing at all on it is skipped; its (empty) field
            // goes with it.
            if (has_content) {
                end_field();
                end_row();
            }
            has_content = false;
        }
    }
    if (has_content || write > field_start || table.ends_.size() > row_first) {
        end_field();
        end_row();
    }
    text.resize(write);
    table.arena_ = std::move(text);
    return table;
}

} // namespace dorvane::providers
