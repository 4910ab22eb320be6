#pragma once
// Decides from the statement text alone whether a result can be edited: a
// plain "SELECT [TOP n] * FROM table [alias] [WHERE/ORDER BY/LIMIT/... tail]"
// with at most one trailing ";". Anything else (a column list, a join, a
// second statement, GROUP BY without a WHERE before it) is refused.

#include "core/data/db_object_info.hpp"
#include "core/editing/edit_target.hpp"

#include <string>
#include <string_view>

namespace dorvane::core::editing {

class EditTargetParser {
public:
    EditTargetParser() = delete;

    // True and the target when the statement selects every column of one
    // table. Blank text, text that is not valid UTF-8 and any failure of the
    // matcher give false; target is only written on success.
    static bool TryParse(std::string_view sql, EditTarget& target);
    // The same, giving only the table (Schema, Name, Type table).
    static bool TryParse(std::string_view sql, data::DbObjectInfo& table);

    // One name part without its enclosing "", [] or `` (inner doubled quotes
    // stay as they are); unchanged when it is not enclosed.
    static std::string Unquote(std::string_view part);
};

} // namespace dorvane::core::editing
