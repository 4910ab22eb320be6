#pragma once
// A workbook's ZIP package opened for reading (libzip), with the guards that
// keep a hostile file from exhausting memory: every byte a part unpacks to is
// counted against the workbook's budget, whatever size the archive declares.

#include "providers/file_tables/text_table.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

struct zip;

namespace dorvane::providers {

class XmlPartParser;

// Caps for one workbook; exceeding one is an InvalidDataError. Deflate packs
// up to about 1000:1, so a small file can otherwise unpack to many gigabytes.
struct XlsxLimits {
    // Bytes all parts read from the package may unpack to together.
    std::uint64_t MaxUnpackedBytes = std::uint64_t{2} << 30;
    // Cells of one sheet (rows times the sheet's column count, a row counting
    // at least one) and entries of the shared-string table.
    std::uint64_t MaxCells = 100'000'000;
    // Bytes of one cell's text or one shared string.
    std::uint64_t MaxValueBytes = kMaxValueBytes;
    // Bytes the workbook may hold in memory at once while it is read: the
    // shared-string table and the sheet being read (its text and the entries
    // of its cells and rows). Counted as the parts stream in, so that a small
    // file that unpacks to gigabytes of tiny cells is refused on the way,
    // before they take the machine's memory.
    std::uint64_t MaxHeldBytes = std::uint64_t{1} << 30;
};

// "2048 MiB", or the exact count of bytes when that is not whole MiB.
std::string SizeText(std::uint64_t bytes);

// The spreadsheet format's own column limit (A to XFD).
inline constexpr std::int64_t kMaxColumns = 16384;
// And its row limit: a sheet of more rows is no worksheet a spreadsheet
// program wrote, and millions of tiny rows are how a small file unpacks to
// gigabytes of them.
inline constexpr std::uint64_t kMaxRows = 1'048'576;

class XlsxPackage {
public:
    // Opens the file. A missing or unreadable file raises IoError or
    // AccessDeniedError; a file that is not a ZIP archive (a truncated one
    // included) raises InvalidDataError naming the file.
    XlsxPackage(const std::filesystem::path& path, const XlsxLimits& limits);
    ~XlsxPackage();
    XlsxPackage(const XlsxPackage&) = delete;
    XlsxPackage& operator=(const XlsxPackage&) = delete;

    // True when a part of exactly this name exists (letter case counts).
    bool Has(const std::string& part) const;

    // Streams one part through the parser, DTD refused. Damaged data and an
    // exceeded budget raise InvalidDataError naming the file and the part.
    void Load(const std::string& part, XmlPartParser& parser);

    // "Cannot read workbook <path>, part <part>": the start of error messages.
    std::string Context(const std::string& part) const;
    const XlsxLimits& Limits() const noexcept { return limits_; }

private:
    std::string path_;
    XlsxLimits limits_;
    struct zip* zip_ = nullptr;
    std::uint64_t unpacked_ = 0;
};

} // namespace dorvane::providers
