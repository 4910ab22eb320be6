// The XLSX writer: five fixed parts, the sheet streamed row by row through
// the ZIP writer. No styles, no shared strings, no cell references.
#include "core/export/cell_text.hpp"
#include "core/export/result_exporter.hpp"
#include "core/util/number_text.hpp"
#include "core/util/text.hpp"

#include <cmath>

namespace dorvane::core::exporting {

namespace util = core::util;
using data::DbValue;
using data::ValueKind;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Excel's limit on the characters of one cell.
constexpr std::size_t kMaxCellChars = 32767;

constexpr std::string_view kXmlHeader = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(</Types>)";

constexpr std::string_view kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" )"
    R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
    R"(Target="xl/workbook.xml"/></Relationships>)";

constexpr std::string_view kWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="Result" sheetId="1" r:id="rId1"/></sheets></workbook>)";

constexpr std::string_view kWorkbookRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" )"
    R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" )"
    R"(Target="worksheets/sheet1.xml"/></Relationships>)";

constexpr std::string_view kSheetStart =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
constexpr std::string_view kSheetEnd = "</sheetData></worksheet>";

bool IsXmlChar(char32_t cp) noexcept {
    if (cp < 0x20) {
        return cp == '\t' || cp == '\n' || cp == '\r';
    }
    return cp != 0xFFFE && cp != 0xFFFF;
}

// The first max_chars code points of text (all of it when shorter).
std::string_view CutToChars(std::string_view text, std::size_t max_chars) noexcept {
    if (text.size() <= max_chars) {
        return text; // fewer bytes than the limit, so fewer characters too
    }
    std::size_t chars = 0;
    std::size_t pos = 0;
    while (pos < text.size() && chars < max_chars) {
        util::DecodeUtf8(text, pos);
        ++chars;
    }
    return text.substr(0, pos);
}

// Appends text, XML-escaped, without the characters XML cannot hold and
// with invalid UTF-8 as U+FFFD.
void AppendXmlText(std::string& out, std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) {
            const std::size_t start = pos;
            const char32_t cp = util::DecodeUtf8(text, pos);
            if (cp == util::kReplacementChar) {
                out += "\xEF\xBF\xBD";
            } else if (IsXmlChar(cp)) {
                out.append(text.data() + start, pos - start);
            }
            continue;
        }
        ++pos;
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\r':
            // A reader turns a bare CR into LF (XML end-of-line handling);
            // the reference keeps it.
            out += "&#13;";
            break;
        default:
            if (IsXmlChar(c)) {
                out.push_back(static_cast<char>(c));
            }
        }
    }
}

// "<c><v>text</v></c>" when the number's text reads as a finite double;
// otherwise (NaN, the infinities, an astronomically large decimal) false.
bool AppendNumberCell(std::string& out, const DbValue& value, std::string& scratch) {
    if (!detail::IsFinite(value)) {
        return false;
    }
    scratch.clear();
    detail::AppendText(scratch, value);
    if (value.Kind() == ValueKind::Decimal) {
        const std::optional<double> parsed = util::ParseDouble(scratch);
        if (!parsed || !std::isfinite(*parsed)) {
            return false;
        }
    }
    out += "<c><v>";
    out += scratch;
    out += "</v></c>";
    return true;
}

void AppendCell(std::string& out, const DbValue& value, std::string& scratch) {
    const ValueKind kind = value.Kind();
    if (kind == ValueKind::Null) {
        out += "<c/>";
        return;
    }
    if (kind == ValueKind::Boolean) {
        out += value.Get<bool>() ? R"(<c t="b"><v>1</v></c>)" : R"(<c t="b"><v>0</v></c>)";
        return;
    }
    if (detail::IsNumber(kind) && AppendNumberCell(out, value, scratch)) {
        return;
    }
    ResultExporter::InlineString(out, detail::TextView(value, scratch));
}

// Hands the sheet to the package in large pieces.
class SheetWriter {
public:
    explicit SheetWriter(ZipWriter& zip) : zip_(zip) { buffer_.reserve(kChunk + 4096); }
    std::string& Buffer() noexcept { return buffer_; }
    void RowDone() {
        if (buffer_.size() >= kChunk) {
            Flush();
        }
    }
    void Flush() {
        zip_.Write(buffer_);
        buffer_.clear();
    }

private:
    ZipWriter& zip_;
    std::string buffer_;
};

} // namespace

std::string ResultExporter::StripInvalidXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = util::DecodeUtf8(text, pos);
        if (!IsXmlChar(cp)) {
            continue;
        }
        if (cp == util::kReplacementChar) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.data() + start, pos - start);
        }
    }
    return out;
}

void ResultExporter::InlineString(std::string& out, std::string_view text) {
    out += R"(<c t="inlineStr"><is><t xml:space="preserve">)";
    AppendXmlText(out, CutToChars(text, kMaxCellChars));
    out += "</t></is></c>";
}

void ResultExporter::Entry(ZipWriter& package, std::string_view name, std::string_view content) {
    package.BeginEntry(name);
    package.Write(content);
    package.EndEntry();
}

void ResultExporter::WriteXlsx(const ExportTable& result, OutputStream& out) {
    WriteXlsx(result, out, ZipWriterOptions{});
}

void ResultExporter::WriteXlsx(const ExportTable& result, OutputStream& out,
                               const ZipWriterOptions& options) {
    const std::size_t n = result.Columns.size();
    ZipWriter zip(out, options);
    Entry(zip, "[Content_Types].xml", kContentTypes);
    Entry(zip, "_rels/.rels", kRootRels);
    Entry(zip, "xl/workbook.xml", kWorkbook);
    Entry(zip, "xl/_rels/workbook.xml.rels", kWorkbookRels);

    zip.BeginEntry("xl/worksheets/sheet1.xml");
    SheetWriter sheet(zip);
    std::string& line = sheet.Buffer();
    line += kXmlHeader;
    line += kSheetStart;
    line += "<row>";
    for (std::size_t i = 0; i < n; ++i) {
        InlineString(line, result.Columns[i]);
    }
    line += "</row>";
    std::string scratch;
    detail::ForEachRow(result, [&](const data::ResultRow& row) {
        line += "<row>";
        for (std::size_t i = 0; i < n; ++i) {
            // Text straight from the store, without a copy of the value.
            const data::CellView cell = row.Cell(i);
            if (const auto text = cell.Text()) {
                ResultExporter::InlineString(line, *text);
            } else {
                AppendCell(line, cell.Value(), scratch);
            }
        }
        line += "</row>";
        sheet.RowDone();
    });
    line += kSheetEnd;
    sheet.Flush();
    zip.EndEntry();
    zip.Finish();
}

} // namespace dorvane::core::exporting
