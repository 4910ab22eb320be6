#pragma once
// The CSV file the file-table benchmarks read: about 85 bytes per row, so
// 1,000,000 rows make an 85 MB file, with a non-ASCII city, dates, booleans
// and every fourth note quoted with a comma and a doubled quote inside.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace dorvane::bench {

inline void WriteBenchCsv(const std::filesystem::path& path, long rows) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string chunk = "id,customer,city,amount,ordered,paid,note,code\r\n";
    for (long i = 1; i <= rows; ++i) {
        const std::string n = std::to_string(i);
        chunk += n;
        chunk += ",Customer no. ";
        chunk += n;
        chunk += i % 3 == 0 ? ",M\xC3\xBCnchen," : ",Lyon,";
        chunk += std::to_string(i % 9973) + "." + std::to_string(10 + i % 90);
        chunk += ",2024-";
        chunk += std::to_string(10 + i % 3) + "-" + std::to_string(10 + i % 19);
        chunk += i % 2 == 0 ? ",true," : ",false,";
        chunk += i % 4 == 0 ? "\"said \"\"hi\"\", then left\"" : "a plain note";
        chunk += ",XY-";
        chunk += std::to_string(100000 + i);
        chunk += "\r\n";
        if (chunk.size() > (1 << 20)) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            chunk.clear();
        }
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace dorvane::bench
