#pragma once
// Helpers of the file-reader tests: tables as plain vectors, expected rows
// from JSON, and ZIP packages written on the fly with libzip.

#include "providers/file_tables/text_table.hpp"
#include "tests/providers/support/mini_json.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace dorvane::tests {

using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;

inline Rows ToRows(const providers::TextTable& table) {
    Rows rows;
    for (std::size_t r = 0; r < table.RowCount(); ++r) {
        const providers::TextRow row = table.Row(r);
        std::vector<Cell> cells;
        for (std::size_t c = 0; c < row.Size(); ++c) {
            const auto text = row[c];
            cells.push_back(text ? Cell(std::string(*text)) : std::nullopt);
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

// A JSON array of arrays of strings or nulls.
inline Rows RowsFromJson(const json::Value& value) {
    Rows rows;
    for (const auto& row : value.items) {
        std::vector<Cell> cells;
        for (const auto& cell : row.items) {
            cells.push_back(cell.IsNull() ? std::nullopt : Cell(cell.Str()));
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

struct ZipEntry {
    std::string name;
    std::string data;
    bool stored = false; // written without compression
};

// Writes a ZIP package with the entries in order.
inline void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (z == nullptr) {
        throw std::runtime_error("zip_open failed for " + path.string());
    }
    for (const auto& entry : entries) {
        zip_source_t* source = zip_source_buffer(z, entry.data.data(), entry.data.size(), 0);
        const zip_int64_t index =
            source != nullptr ? zip_file_add(z, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(source);
            zip_discard(z);
            throw std::runtime_error("zip_file_add failed for " + entry.name);
        }
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index),
                                 entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
    }
    // The buffers are read at close, while the entries are still alive.
    if (zip_close(z) != 0) {
        const std::string message = zip_strerror(z);
        zip_discard(z);
        throw std::runtime_error("zip_close failed: " + message);
    }
}

namespace detail {

inline void PutLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

inline std::string Deflate(const std::string& data, int flush, z_stream& stream) {
    std::string out(deflateBound(&stream, data.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, flush) == Z_STREAM_ERROR) {
        throw std::runtime_error("deflate failed");
    }
    out.resize(out.size() - stream.avail_out);
    return out;
}

} // namespace detail

// Writes a ZIP package of one deflated entry: prefix followed by `mebibytes`
// MiB of blanks, plus a few small stored entries. A full flush after each MiB
// makes every MiB compress to the same block, so gigabytes are written in
// milliseconds as repeats of one block of about a kilobyte.
inline void WriteBlankBomb(const std::filesystem::path& path, const std::vector<ZipEntry>& small,
                           const std::string& name, const std::string& prefix, std::uint32_t mebibytes) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    const std::string blanks(1 << 20, ' ');
    std::string data = detail::Deflate(prefix, Z_FULL_FLUSH, stream);
    const std::string block = detail::Deflate(blanks, Z_FULL_FLUSH, stream);
    if (detail::Deflate(blanks, Z_FULL_FLUSH, stream) != block) {
        deflateEnd(&stream);
        throw std::runtime_error("blank blocks differ; the bomb cannot be built this way");
    }
    const std::string tail = detail::Deflate("", Z_FINISH, stream);
    deflateEnd(&stream);
    // The first blank MiB went into `block`, the second into the check.
    data.reserve(data.size() + block.size() * mebibytes + tail.size());
    for (std::uint32_t i = 0; i < mebibytes; ++i) {
        data += block;
    }
    data += tail;

    const uLong blank_crc =
        crc32(0, reinterpret_cast<const Bytef*>(blanks.data()), static_cast<uInt>(blanks.size()));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(prefix.data()), static_cast<uInt>(prefix.size()));
    for (std::uint32_t i = 0; i < mebibytes; ++i) {
        crc = crc32_combine(crc, blank_crc, static_cast<z_off_t>(blanks.size()));
    }
    const std::uint64_t size = prefix.size() + (std::uint64_t{mebibytes} << 20);
    if (size > 0xFFFFFFFEu) {
        throw std::runtime_error("the bomb needs ZIP64; keep it under 4 GiB");
    }

    struct Written {
        std::string name;
        std::uint32_t crc, compressed, size, offset;
        std::uint16_t method;
    };
    std::vector<Written> written;
    std::string zip;
    const auto add = [&](const std::string& entry_name, const std::string& bytes, std::uint32_t entry_crc,
                         std::uint64_t entry_size, std::uint16_t method) {
        written.push_back({entry_name, entry_crc, static_cast<std::uint32_t>(bytes.size()),
                           static_cast<std::uint32_t>(entry_size), static_cast<std::uint32_t>(zip.size()),
                           method});
        detail::PutLe(zip, 0x04034b50, 4);
        detail::PutLe(zip, 20, 2);     // version needed
        detail::PutLe(zip, 0x0800, 2); // UTF-8 names
        detail::PutLe(zip, method, 2);
        detail::PutLe(zip, 0, 4); // DOS time and date
        detail::PutLe(zip, entry_crc, 4);
        detail::PutLe(zip, bytes.size(), 4);
        detail::PutLe(zip, entry_size, 4);
        detail::PutLe(zip, entry_name.size(), 2);
        detail::PutLe(zip, 0, 2);
        zip += entry_name;
        zip += bytes;
    };
    for (const auto& entry : small) {
        add(entry.name, entry.data,
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                             static_cast<uInt>(entry.data.size()))),
            entry.data.size(), 0);
    }
    add(name, data, static_cast<std::uint32_t>(crc), size, 8);

    const std::size_t directory = zip.size();
    for (const auto& w : written) {
        detail::PutLe(zip, 0x02014b50, 4);
        detail::PutLe(zip, 20, 2); // made by
        detail::PutLe(zip, 20, 2); // version needed
        detail::PutLe(zip, 0x0800, 2);
        detail::PutLe(zip, w.method, 2);
        detail::PutLe(zip, 0, 4);
        detail::PutLe(zip, w.crc, 4);
        detail::PutLe(zip, w.compressed, 4);
        detail::PutLe(zip, w.size, 4);
        detail::PutLe(zip, w.name.size(), 2);
        detail::PutLe(zip, 0, 2); // extra
        detail::PutLe(zip, 0, 2); // comment
        detail::PutLe(zip, 0, 2); // disk
        detail::PutLe(zip, 0, 2); // internal attributes
        detail::PutLe(zip, 0, 4); // external attributes
        detail::PutLe(zip, w.offset, 4);
        zip += w.name;
    }
    const std::size_t directory_size = zip.size() - directory;
    detail::PutLe(zip, 0x06054b50, 4);
    detail::PutLe(zip, 0, 2);
    detail::PutLe(zip, 0, 2);
    detail::PutLe(zip, written.size(), 2);
    detail::PutLe(zip, written.size(), 2);
    detail::PutLe(zip, directory_size, 4);
    detail::PutLe(zip, directory, 4);
    detail::PutLe(zip, 0, 2);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(zip.data(), static_cast<std::streamsize>(zip.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace dorvane::tests
