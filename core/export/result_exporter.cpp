#include "core/export/result_exporter.hpp"

#include "core/export/cell_text.hpp"
#include "core/export/export_file.hpp"
#include "core/json/json_writer.hpp"
#include "core/util/errors.hpp"
#include "core/util/number_text.hpp"
#include "core/util/path.hpp"
#include "core/util/text.hpp"

#include <cmath>
#include <type_traits>

namespace dorvane::core::exporting {

namespace util = core::util;
using data::DbValue;
using data::ValueKind;

namespace {

// Lines are collected into chunks of about this size before they are written.
constexpr std::size_t kChunk = 64 * 1024;

bool NeedsCsvQuotes(std::string_view text) noexcept {
    if (text.empty()) {
        return false;
    }
    if (text.front() == ' ' || text.back() == ' ') {
        return true;
    }
    for (const char c : text) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            return true;
        }
    }
    return false;
}

void AppendCsvField(std::string& out, std::string_view text) {
    if (!NeedsCsvQuotes(text)) {
        detail::AppendValidUtf8(out, text);
        return;
    }
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            detail::AppendValidUtf8(out, text.substr(start, i + 1 - start));
            out.push_back('"');
            start = i + 1;
        }
    }
    detail::AppendValidUtf8(out, text.substr(start));
    out.push_back('"');
}

// Text between single quotes with every quote doubled; the same rule quotes
// identifiers with double quotes.
void AppendQuoted(std::string& out, std::string_view text, char quote) {
    out.push_back(quote);
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == quote) {
            detail::AppendValidUtf8(out, text.substr(start, i + 1 - start));
            out.push_back(quote);
            start = i + 1;
        }
    }
    detail::AppendValidUtf8(out, text.substr(start));
    out.push_back(quote);
}

void AppendSqlLiteral(std::string& out, const DbValue& value, std::string& scratch) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const ValueKind kind = value.Kind();
    if (kind == ValueKind::Null) {
        out += "NULL";
    } else if (kind == ValueKind::Boolean) {
        out.push_back(value.Get<bool>() ? '1' : '0');
    } else if (detail::IsNumber(kind)) {
        // Standard SQL has no word for NaN and the infinities, so a bare NaN
        // would break the script. Quoted, they are PostgreSQL's input for
        // real, double precision and numeric, and SQLite keeps them as text
        // (as the file-table engine stores them); engines that cannot hold
        // them reject the value with their own message.
        const bool quote = !detail::IsFinite(value);
        if (quote) {
            out.push_back('\'');
        }
        detail::AppendText(out, value);
        if (quote) {
            out.push_back('\'');
        }
    } else if (const data::Bytes* bytes = value.TryGet<data::Bytes>()) {
        // The whole value: a script must restore what was read.
        out.reserve(out.size() + 3 + 2 * bytes->size());
        out += "X'";
        for (const std::uint8_t b : *bytes) {
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
        out.push_back('\'');
    } else {
        AppendQuoted(out, detail::TextView(value, scratch), '\'');
    }
}

void WriteJsonValue(json::JsonWriter& w, const DbValue& value, std::string& scratch) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                w.Null();
            } else if constexpr (std::is_same_v<T, bool>) {
                w.Bool(v);
            } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
                w.Int(v);
            } else if constexpr (std::is_integral_v<T>) {
                w.UInt(v);
            } else if constexpr (std::is_floating_point_v<T>) {
                // A single is widened first, so 0.1f reads 0.10000000149011612.
                const double d = static_cast<double>(v);
                if (std::isfinite(d)) {
                    w.RawNumber(util::FormatDouble(d));
                } else {
                    w.String(util::FormatDouble(d));
                }
            } else if constexpr (std::is_same_v<T, data::Decimal>) {
                const std::string text = v.ToString();
                if (json::IsJsonNumber(text)) {
                    w.RawNumber(text);
                } else {
                    w.String(text);
                }
            } else {
                w.String(detail::TextView(value, scratch));
            }
        },
        value.Value());
}

// Collects text and hands it to the stream in large chunks.
class ChunkWriter {
public:
    explicit ChunkWriter(OutputStream& out) : out_(out) { buffer_.reserve(kChunk + 4096); }
    std::string& Buffer() noexcept { return buffer_; }
    void LineDone() {
        if (buffer_.size() >= kChunk) {
            out_.Write(buffer_);
            buffer_.clear();
        }
    }
    void Flush() {
        if (!buffer_.empty()) {
            out_.Write(buffer_);
            buffer_.clear();
        }
    }

private:
    OutputStream& out_;
    std::string buffer_;
};

} // namespace

ExportFormat ResultExporter::FromExtension(std::string_view path) {
    const std::string extension = util::ToLowerInvariant(util::GetExtension(path));
    if (extension == ".xlsx") {
        return ExportFormat::Xlsx;
    }
    if (extension == ".json") {
        return ExportFormat::Json;
    }
    if (extension == ".sql") {
        return ExportFormat::Sql;
    }
    return ExportFormat::Csv;
}

void ResultExporter::Export(const ExportTable& result, const std::filesystem::path& path, ExportFormat format,
                            std::string_view table_name) {
    if (format != ExportFormat::Csv && format != ExportFormat::Xlsx && format != ExportFormat::Json &&
        format != ExportFormat::Sql) {
        throw util::ArgumentError("Unknown export format " + std::to_string(static_cast<int>(format)) + ".",
                                  "format");
    }
    ExportFile file(path);
    switch (format) {
    case ExportFormat::Csv:
        WriteCsv(result, file.Stream());
        break;
    case ExportFormat::Xlsx:
        WriteXlsx(result, file.Stream());
        break;
    case ExportFormat::Json:
        WriteJson(result, file.Stream());
        break;
    case ExportFormat::Sql:
        WriteSql(result, file.Stream(), table_name);
        break;
    }
    file.Commit();
}

std::string ResultExporter::Text(const DbValue& value) {
    std::string out;
    detail::AppendText(out, value);
    return out;
}

bool ResultExporter::IsCutForDisplay(const DbValue& value) {
    if (const auto* bytes = value.TryGet<data::Bytes>()) {
        return bytes->size() > detail::kTextByteLimit;
    }
    const auto* text = value.TryGet<std::string>();
    // Every UTF-16 unit takes at least one byte of UTF-8.
    if (text == nullptr || text->size() <= kEditTextLimit) {
        return false;
    }
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text->size();) {
        units += util::DecodeUtf8(*text, pos) > 0xFFFF ? 2 : 1;
        if (units > kEditTextLimit) {
            return true;
        }
    }
    return false;
}

std::string ResultExporter::CsvField(std::string_view text) {
    std::string out;
    AppendCsvField(out, text);
    return out;
}

std::string ResultExporter::SqlLiteral(const DbValue& value) {
    std::string out;
    std::string scratch;
    AppendSqlLiteral(out, value, scratch);
    return out;
}

namespace {

template <typename Rows>
std::string TsvOf(std::optional<std::span<const std::string>> columns, const Rows& rows) {
    std::string out;
    if (columns) {
        for (std::size_t i = 0; i < columns->size(); ++i) {
            if (i != 0) {
                out.push_back('\t');
            }
            out += (*columns)[i];
        }
        out.push_back('\n');
    }
    std::string scratch;
    for (const data::ResultRow row : rows) {
        if (row) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i != 0) {
                    out.push_back('\t');
                }
                for (const char c : detail::TextView(row.Cell(i), scratch)) {
                    if (c == '\t' || c == '\n') {
                        out.push_back(' ');
                    } else if (c != '\r') {
                        out.push_back(c);
                    }
                }
            }
        }
        out.push_back('\n');
    }
    return util::IsValidUtf8(out) ? out : util::SanitizeUtf8(out);
}

} // namespace

std::string ResultExporter::ToTsv(std::optional<std::span<const std::string>> columns,
                                  std::span<const data::ResultRow> rows) {
    return TsvOf(columns, rows);
}

std::string ResultExporter::ToTsv(std::optional<std::span<const std::string>> columns,
                                  const data::ResultRows& rows) {
    return TsvOf(columns, rows);
}

void ResultExporter::WriteCsv(const ExportTable& result, OutputStream& out) {
    const std::size_t n = result.Columns.size();
    ChunkWriter chunk(out);
    std::string& line = chunk.Buffer();
    line += "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) {
            line.push_back(',');
        }
        AppendCsvField(line, result.Columns[i]);
    }
    line += "\r\n";
    std::string scratch;
    detail::ForEachRow(result, [&](const data::ResultRow& row) {
        for (std::size_t i = 0; i < n; ++i) {
            if (i != 0) {
                line.push_back(',');
            }
            AppendCsvField(line, detail::TextView(row.Cell(i), scratch));
        }
        line += "\r\n";
        chunk.LineDone();
    });
    chunk.Flush();
}

void ResultExporter::WriteJson(const ExportTable& result, OutputStream& out) {
    const std::size_t n = result.Columns.size();
    json::JsonWriter w([&out](std::string_view text) { out.Write(text); },
                       {json::JsonLayout::Indented, json::JsonEscaping::Relaxed});
    std::string scratch;
    w.StartArray();
    detail::ForEachRow(result, [&](const data::ResultRow& row) {
        w.StartObject();
        for (std::size_t i = 0; i < n; ++i) {
            w.PropertyName(result.Columns[i]);
            // Text straight from the store, without a copy of the value.
            const data::CellView cell = row.Cell(i);
            if (const auto text = cell.Text()) {
                w.String(*text);
            } else {
                WriteJsonValue(w, cell.Value(), scratch);
            }
        }
        w.EndObject();
    });
    w.EndArray();
    w.Flush();
}

void ResultExporter::WriteSql(const ExportTable& result, OutputStream& out, std::string_view table_name) {
    const std::size_t n = result.Columns.size();
    // "INSERT INTO "t" ("a", "b") VALUES (" is the same for every row.
    std::string prefix = "INSERT INTO ";
    AppendQuoted(prefix, table_name, '"');
    prefix += " (";
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) {
            prefix += ", ";
        }
        AppendQuoted(prefix, result.Columns[i], '"');
    }
    prefix += ") VALUES (";

    ChunkWriter chunk(out);
    std::string& line = chunk.Buffer();
    std::string scratch;
    detail::ForEachRow(result, [&](const data::ResultRow& row) {
        line += prefix;
        for (std::size_t i = 0; i < n; ++i) {
            if (i != 0) {
                line += ", ";
            }
            const data::CellView cell = row.Cell(i);
            if (const auto text = cell.Text()) {
                AppendQuoted(line, *text, '\'');
            } else {
                AppendSqlLiteral(line, cell.Value(), scratch);
            }
        }
        line += ");\r\n";
        chunk.LineDone();
    });
    chunk.Flush();
}

} // namespace dorvane::core::exporting
