#pragma once
// What Oracle and Dameng share: ":p" markers, FETCH FIRST and the ALL_*
// dictionary views of the session's current schema.

#include "core/data/db_provider_base.hpp"

namespace dorvane::providers {

class OracleLikeProvider : public core::data::DbProviderBase {
public:
    std::string ParameterMarker(int index) const override { return ":p" + std::to_string(index); }
    // "SELECT * FROM " + Qualified(obj) + " FETCH FIRST " + n + " ROWS ONLY".
    std::string SelectTopSql(const core::data::DbObjectInfo& obj, int n) const override;
    // Owner and name rows of the current schema (null for columns).
    std::optional<std::string> ObjectsSql(core::data::DbObjectType type) const override;
    // The names are written into the text as literals; it holds no markers.
    std::string ColumnsSql(const core::data::DbObjectInfo& table) const override;
    // Runs ColumnsSql with no parameters at all: the base would bind "@s" or
    // "@t" wherever the text merely contains them, a table named "a@tb" too.
    std::vector<core::data::DbObjectInfo> GetColumnsAsync(core::data::DbConnection& connection,
                                                          const core::data::DbObjectInfo& table,
                                                          std::stop_token token) const override;

    // The SQL string literal of s: quotes around, inner quotes doubled.
    static std::string Lit(std::string_view s);
};

} // namespace dorvane::providers
