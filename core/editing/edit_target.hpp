#pragma once

#include "core/data/db_object_info.hpp"

#include <optional>
#include <string>

namespace dorvane::core::editing {

// The table an editable result came from, as the statement named it.
// Table holds the unquoted Schema and Name (Type table); the flags say which
// parts were quoted, so the writer can fold unquoted names the way the
// engine does. Catalog is the first part of a three-part name.
struct EditTarget {
    data::DbObjectInfo Table;
    std::optional<std::string> Catalog;
    bool CatalogQuoted = false;
    bool SchemaQuoted = false;
    bool NameQuoted = false;

    friend bool operator==(const EditTarget&, const EditTarget&) = default;
};

} // namespace dorvane::core::editing
