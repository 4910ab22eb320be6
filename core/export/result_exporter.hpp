#pragma once
// Result export: the display text of every cell (shared by the grid, the
// clipboard and every export format, so a value looks the same everywhere),
// the clipboard text, and the CSV, XLSX, JSON and SQL INSERT files.
//
// Writers expect valid UTF-8 but never write an invalid file: bad bytes in
// engine text come out as U+FFFD. Byte arrays are cut to their first 4096
// bytes everywhere except in the SQL script, which keeps them whole.

#include "core/data/db_value.hpp"
#include "core/export/export_format.hpp"
#include "core/export/export_table.hpp"
#include "core/export/output_stream.hpp"
#include "core/export/zip_writer.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dorvane::core::exporting {

class ResultExporter {
public:
    ResultExporter() = delete;

    // ".xlsx", ".json" and ".sql" (any case) choose their format; anything
    // else, no extension included, gives CSV.
    static ExportFormat FromExtension(std::string_view path);

    // Writes the whole file. table_name is used by the SQL format only. The
    // file appears under path only once it is complete; on any failure the
    // error propagates and whatever was at path before is left as it was
    // (unless the folder takes no new files and the old file is rewritten in
    // place, see ExportFile).
    static void Export(const ExportTable& result, const std::filesystem::path& path, ExportFormat format,
                       std::string_view table_name);

    // The display text of one cell: "" for null, "0x" and upper-case hex of
    // at most 4096 bytes, "yyyy-MM-dd" for a date-time at midnight, else
    // "yyyy-MM-dd HH:mm:ss.FFFFFFF", "yyyy-MM-dd HH:mm:ss.FFFFFFFzzz" with an
    // offset, and the invariant text of everything else ("True", "1E+15",
    // GUIDs in lower case, time spans in the "c" form).
    static std::string Text(const data::DbValue& value);
    // True when the grid cannot show the value whole, so editing what it
    // shows would write a shortened value back: bytes beyond the 4096 that
    // Text shows, and text longer than the grid's one-line edit box holds
    // (kEditTextLimit UTF-16 units).
    static bool IsCutForDisplay(const data::DbValue& value);
    static constexpr std::size_t kEditTextLimit = 32767;

    // Tab-separated clipboard text: the names line when names are given,
    // then one line per row with tabs and line feeds in cells turned into
    // blanks and carriage returns dropped; every line ends with "\n".
    static std::string ToTsv(std::optional<std::span<const std::string>> columns,
                             std::span<const data::ResultRow> rows);
    static std::string ToTsv(std::optional<std::span<const std::string>> columns, const data::ResultRows& rows);

    // UTF-8 with byte-order mark, CR LF after every line, a names line first.
    static void WriteCsv(const ExportTable& result, OutputStream& out);
    // One sheet "Result" with inline strings, no styles. The options are for
    // tests that need the ZIP64 records.
    static void WriteXlsx(const ExportTable& result, OutputStream& out);
    static void WriteXlsx(const ExportTable& result, OutputStream& out, const ZipWriterOptions& zip);
    // An indented array with one object per row (duplicate column names
    // give duplicate members).
    static void WriteJson(const ExportTable& result, OutputStream& out);
    // One standard-SQL INSERT line per row, CR LF after each.
    static void WriteSql(const ExportTable& result, OutputStream& out, std::string_view table_name);

    // The text quoted when it holds a comma, a double quote, CR or LF, or
    // starts or ends with a blank; otherwise unchanged.
    static std::string CsvField(std::string_view text);

    // NULL, 1/0 for booleans, numbers bare, X'...' for bytes, everything else
    // as a quoted text literal with "'" doubled.
    static std::string SqlLiteral(const data::DbValue& value);

    // Appends one inline-string cell: the text cut to 32767 characters,
    // stripped of characters XML cannot hold, and escaped; CR is written as
    // "&#13;", since a reader turns a literal CR into LF.
    static void InlineString(std::string& out, std::string_view text);

    // The text without the characters XML 1.0 cannot hold: C0 controls other
    // than tab, LF and CR, and U+FFFE / U+FFFF.
    static std::string StripInvalidXml(std::string_view text);

    // Writes one whole package part.
    static void Entry(ZipWriter& package, std::string_view name, std::string_view content);
};

} // namespace dorvane::core::exporting
