#pragma once

#include "core/data/db_value.hpp"

#include <string>
#include <vector>

namespace dorvane::core::editing {

// One generated edit statement. Parameters follow the markers of the text in
// order; a null cell is carried as the null value. DELETE and UPDATE expect
// exactly one row, INSERT expects no count.
struct EditCommand {
    std::string Sql;
    std::vector<data::DbValue> Parameters;
    bool ExpectOneRow = false;
};

} // namespace dorvane::core::editing
