// Feeds arbitrary bytes to the workbook reader, in two ways chosen by the
// first byte:
//   0     the rest is a whole package, read from a memory file like a file on
//         disk (ZIP handling, part look-up, streaming, the budget);
//   other the rest is up to four part texts separated by NUL bytes (workbook,
//         relationships, shared strings, worksheet) given to the part parsers
//         directly, so mutations reach the XML rules instead of dying at a
//         checksum.
// Small limits keep every run short. Beyond "no crash, no hang, no leak":
// the only errors are InvalidDataError (and IoError for the file), every row
// of a sheet has the sheet's column count, which stays within XFD, and every
// cell reads.
#include "core/util/errors.hpp"
#include "providers/file_tables/xlsx_parts.hpp"
#include "providers/file_tables/xlsx_reader.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace providers = dorvane::providers;
namespace util = dorvane::core::util;

const providers::XlsxLimits kLimits{.MaxUnpackedBytes = 4 << 20, .MaxCells = 200'000};

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void CheckTable(const providers::TextTable& table) {
    const std::size_t width = table.ColumnCount();
    Check(width <= static_cast<std::size_t>(providers::kMaxColumns));
    std::size_t bytes = 0;
    for (std::size_t r = 0; r < table.RowCount(); ++r) {
        const auto row = table.Row(r);
        Check(row.Size() == width);
        for (std::size_t c = 0; c < width; ++c) {
            if (const auto text = row[c]) {
                bytes += text->size();
            }
        }
    }
    Check(bytes < (std::size_t{1} << 40));
}

void ReadPackage(std::string_view bytes) {
    const int fd = ::memfd_create("xlsx", MFD_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
        try {
            for (const auto& sheet :
                 providers::XlsxReader::Read("/proc/self/fd/" + std::to_string(fd), kLimits)) {
                CheckTable(sheet.Rows);
            }
        } catch (const util::InvalidDataError&) {
        } catch (const util::IoError&) {
        }
    }
    ::close(fd);
}

void ReadParts(std::string_view rest) {
    std::vector<std::string_view> parts;
    while (parts.size() < 3) {
        const std::size_t nul = rest.find('\0');
        if (nul == std::string_view::npos) {
            break;
        }
        parts.push_back(rest.substr(0, nul));
        rest.remove_prefix(nul + 1);
    }
    parts.push_back(rest);
    parts.resize(4);
    try {
        providers::WorkbookParser workbook("workbook");
        workbook.ParseAll(parts[0]);
        workbook.Take();
    } catch (const util::InvalidDataError&) {
    }
    try {
        providers::RelationshipsParser relationships("relationships");
        relationships.ParseAll(parts[1]);
        for (const auto& [id, target] : relationships.Take()) {
            Check(target.rfind("xl/", 0) == 0);
        }
    } catch (const util::InvalidDataError&) {
    }
    providers::SharedStrings shared;
    try {
        shared = providers::XlsxReader::ReadSharedStrings(parts[2], kLimits);
        for (std::size_t i = 0; i < shared.Count(); ++i) {
            shared.At(i);
        }
    } catch (const util::InvalidDataError&) {
    }
    try {
        CheckTable(providers::XlsxReader::ReadSheet(parts[3], shared, kLimits));
    } catch (const util::InvalidDataError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] == 0) {
        ReadPackage(rest);
    } else {
        ReadParts(rest);
    }
    return 0;
}
