#include "providers/oracle/oracle_like_provider.hpp"

namespace dorvane::providers {

namespace data = core::data;

namespace {
constexpr const char* kCurrentSchema = "SYS_CONTEXT('USERENV','CURRENT_SCHEMA')";
}

std::string OracleLikeProvider::Lit(std::string_view s) {
    std::string out = "'";
    for (const char c : s) {
        out.push_back(c);
        if (c == '\'') {
            out.push_back('\'');
        }
    }
    out.push_back('\'');
    return out;
}

std::string OracleLikeProvider::SelectTopSql(const data::DbObjectInfo& obj, int n) const {
    return "SELECT * FROM " + Qualified(obj) + " FETCH FIRST " + std::to_string(n) + " ROWS ONLY";
}

std::optional<std::string> OracleLikeProvider::ObjectsSql(data::DbObjectType type) const {
    const std::string cs = kCurrentSchema;
    switch (type) {
    case data::DbObjectType::Table:
        return "SELECT OWNER, TABLE_NAME FROM ALL_TABLES WHERE OWNER = " + cs + " ORDER BY 2";
    case data::DbObjectType::View:
        return "SELECT OWNER, VIEW_NAME FROM ALL_VIEWS WHERE OWNER = " + cs + " ORDER BY 2";
    case data::DbObjectType::Routine:
        return "SELECT OWNER, OBJECT_NAME FROM ALL_OBJECTS WHERE OWNER = " + cs +
               " AND OBJECT_TYPE IN ('PROCEDURE','FUNCTION','PACKAGE') ORDER BY 2";
    default:
        return std::nullopt;
    }
}

std::string OracleLikeProvider::ColumnsSql(const data::DbObjectInfo& table) const {
    const std::string owner = table.Schema && !table.Schema->empty() ? Lit(*table.Schema) : kCurrentSchema;
    // Identity is not listed: the dictionary column for it exists only in
    // newer releases, and a MODIFY of the type alone keeps it.
    return "SELECT C.COLUMN_NAME, C.DATA_TYPE || CASE WHEN C.DATA_TYPE LIKE '%CHAR%' THEN '(' || "
           "C.CHAR_LENGTH || ')' ELSE '' END, CASE WHEN C.NULLABLE = 'N' THEN 0 ELSE 1 END, C.DATA_DEFAULT, "
           "CASE WHEN EXISTS (SELECT 1 FROM ALL_CONSTRAINTS K JOIN ALL_CONS_COLUMNS KC ON KC.OWNER = K.OWNER "
           "AND KC.CONSTRAINT_NAME = K.CONSTRAINT_NAME WHERE K.CONSTRAINT_TYPE = 'P' AND K.OWNER = C.OWNER "
           "AND K.TABLE_NAME = C.TABLE_NAME AND KC.COLUMN_NAME = C.COLUMN_NAME) THEN 1 ELSE 0 END, 0 FROM "
           "ALL_TAB_COLUMNS C WHERE C.OWNER = " +
           owner + " AND C.TABLE_NAME = " + Lit(table.Name) + " ORDER BY C.COLUMN_ID";
}

std::vector<data::DbObjectInfo> OracleLikeProvider::GetColumnsAsync(data::DbConnection& connection,
                                                                    const data::DbObjectInfo& table,
                                                                    std::stop_token token) const {
    std::vector<data::DbObjectInfo> list;
    auto command = connection.CreateCommand();
    command->SetCommandText(ColumnsSql(table));
    auto reader = command->ExecuteReader(token);
    const std::string owner = table.QualifiedName();
    while (reader->Read(token)) {
        data::DbObjectInfo info;
        info.Schema = owner;
        ReadColumnRow(*reader, info);
        list.push_back(std::move(info));
    }
    reader->Close();
    return list;
}

} // namespace dorvane::providers
