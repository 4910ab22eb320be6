// Feeds arbitrary bytes to the delimited-text reader: decoding, delimiter
// detection and parsing with each usual delimiter and with awkward ones (the
// quote, CR, LF). Beyond "no crash, no hang": decoding always gives valid
// UTF-8, the fields of valid UTF-8 are valid UTF-8, no field holds more text
// than the input, and text without quotes comes back exactly, less its CRs
// and blank lines.
#include "core/util/text.hpp"
#include "providers/file_tables/csv_reader.hpp"
#include "providers/file_tables/text_decoding.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using dorvane::providers::CsvReader;
using dorvane::providers::TextTable;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The text a quote-free input must give back: CRs dropped, blank lines gone.
std::string Unquoted(std::string_view text) {
    std::string out;
    std::string line;
    const auto flush = [&] {
        if (!line.empty()) {
            if (!out.empty()) {
                out += '\n';
            }
            out += line;
        }
        line.clear();
    };
    for (const char c : text) {
        if (c == '\n') {
            flush();
        } else if (c != '\r') {
            line += c;
        }
    }
    flush();
    return out;
}

std::string Joined(const TextTable& table, char delimiter) {
    std::string out;
    for (std::size_t r = 0; r < table.RowCount(); ++r) {
        if (r > 0) {
            out += '\n';
        }
        const auto row = table.Row(r);
        for (std::size_t c = 0; c < row.Size(); ++c) {
            if (c > 0) {
                out += delimiter;
            }
            out += *row[c];
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace util = dorvane::core::util;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string text = dorvane::providers::DecodeToUtf8(bytes);
    Check(util::IsValidUtf8(text));
    const char detected = CsvReader::Detect(text);
    Check(detected == ',' || detected == ';' || detected == '\t');

    const bool quote_free = text.find('"') == std::string::npos;
    for (const char delimiter : {',', ';', '\t', '"', '\r', '\n'}) {
        const TextTable table = CsvReader::Parse(text, delimiter);
        std::size_t total = 0;
        for (std::size_t r = 0; r < table.RowCount(); ++r) {
            const auto row = table.Row(r);
            Check(row.Size() > 0);
            for (std::size_t c = 0; c < row.Size(); ++c) {
                const auto field = row[c];
                Check(field.has_value());
                Check(util::IsValidUtf8(*field));
                total += field->size();
            }
            Check(!row[row.Size()].has_value());
        }
        Check(total <= text.size());
        if (quote_free && delimiter != '"' && delimiter != '\r' && delimiter != '\n') {
            Check(Joined(table, delimiter) == Unquoted(text));
        }
    }
    return 0;
}
