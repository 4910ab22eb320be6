#pragma once
// Reader of delimited text files (CSV, TSV, TXT and any other non-workbook
// file chosen directly) into rows of text.

#include "providers/file_tables/text_table.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace dorvane::providers {

class CsvReader {
public:
    // The whole file as rows: decoded by its byte-order mark (UTF-8 without
    // one), split on tabs for a ".tsv" file in any letter case and otherwise
    // on the delimiter Detect chooses. File-system errors propagate (IoError,
    // AccessDeniedError); a value too long for a table cell raises
    // InvalidDataError naming the row and column (the loader names the file).
    static TextTable Read(const std::filesystem::path& path);

    // Tab, ";" or ",", whichever occurs most often in the first line (up to the
    // first line feed); ties go to that order, and "," when none occurs.
    // Quotes are not taken into account.
    static char Detect(std::string_view text);

    // Splits UTF-8 text into rows. The text becomes the table's buffer and is
    // rewritten in place. Fields keep their blanks; a quote anywhere outside
    // quotes starts quoting; a CR outside quotes is dropped; blank lines are
    // skipped. The delimiter must be an ASCII character (ArgumentError
    // otherwise), since the text is split byte by byte.
    // A field longer than max_value_bytes raises InvalidDataError naming its
    // row (the header is row 1) and column, before anything else is read.
    static TextTable Parse(std::string text, char delimiter, std::uint64_t max_value_bytes = kMaxValueBytes);
};

} // namespace dorvane::providers
