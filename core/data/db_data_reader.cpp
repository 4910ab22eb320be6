#include "core/data/db_data_reader.hpp"

#include "core/util/errors.hpp"

#include <string>

namespace dorvane::core::data {

std::size_t DbDataReader::CheckedOrdinal(int ordinal, std::size_t count) {
    if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= count) {
        throw util::ArgumentError("Column index out of range: " + std::to_string(ordinal) + ".", "ordinal");
    }
    return static_cast<std::size_t>(ordinal);
}

} // namespace dorvane::core::data
