#include "providers/firebird/firebird_provider.hpp"

#include "core/util/text.hpp"
#include "providers/firebird/firebird_connection.hpp"
#include "providers/firebird/firebird_connection_string_builder.hpp"

namespace dorvane::providers {

namespace data = core::data;
namespace util = core::util;

std::string FirebirdProvider::BuildConnectionString(const core::connections::ConnectionProfile& profile,
                                                    const std::optional<std::string>& password,
                                                    const std::optional<std::string>& host, int port) const {
    FirebirdConnectionStringBuilder b;
    b.Set("data source", util::IsBlank(host) ? std::string("localhost") : *host);
    b.SetInt("port number", port > 0 ? port : 3050);
    b.Set("initial catalog", profile.Database.value_or(""));
    b.Set("user id", profile.User && !profile.User->empty() ? *profile.User : std::string("SYSDBA"));
    b.Set("password", password.value_or(""));
    b.Set("character set", "UTF8");
    b.SetInt("dialect", 3);
    b.SetInt("connection timeout", 15);
    return AppendOptions(b.ToString(), profile.Options);
}

std::unique_ptr<data::DbConnection>
FirebirdProvider::CreateConnection(const core::connections::ConnectionProfile& profile,
                                   const std::optional<std::string>& password,
                                   const std::optional<std::string>& host, int port) const {
    return std::make_unique<FirebirdConnection>(BuildConnectionString(profile, password, host, port));
}

std::string FirebirdProvider::SelectTopSql(const data::DbObjectInfo& obj, int n) const {
    return "SELECT * FROM " + Qualified(obj) + " ROWS " + std::to_string(n);
}

std::optional<std::string> FirebirdProvider::ObjectsSql(data::DbObjectType type) const {
    switch (type) {
    case data::DbObjectType::Table:
        return "SELECT NULL, TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$VIEW_BLR IS NULL AND "
               "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 2";
    case data::DbObjectType::View:
        return "SELECT NULL, TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$VIEW_BLR IS NOT NULL AND "
               "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 2";
    case data::DbObjectType::Routine:
        return "SELECT NULL, TRIM(RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) "
               "= 0 "
               "ORDER BY 2";
    default:
        return std::nullopt;
    }
}

std::string FirebirdProvider::ColumnsSql(const data::DbObjectInfo& table) const {
    (void)table;
    return "SELECT TRIM(RF.RDB$FIELD_NAME), CASE F.RDB$FIELD_TYPE WHEN 7 THEN 'SMALLINT' WHEN 8 THEN "
           "'INTEGER' "
           "WHEN 16 THEN 'BIGINT' WHEN 10 THEN 'FLOAT' WHEN 27 THEN 'DOUBLE PRECISION' WHEN 12 THEN 'DATE' "
           "WHEN "
           "13 THEN 'TIME' WHEN 35 THEN 'TIMESTAMP' WHEN 14 THEN 'CHAR(' || F.RDB$CHARACTER_LENGTH || ')' "
           "WHEN "
           "37 THEN 'VARCHAR(' || F.RDB$CHARACTER_LENGTH || ')' WHEN 261 THEN 'BLOB' WHEN 23 THEN 'BOOLEAN' "
           "ELSE 'TYPE ' || F.RDB$FIELD_TYPE END, "
           // NOT NULL on the column or its domain; the stored default source
           // begins with the word DEFAULT.
           "CASE WHEN COALESCE(RF.RDB$NULL_FLAG, 0) = 1 OR COALESCE(F.RDB$NULL_FLAG, 0) = 1 THEN 0 ELSE 1 END, "
           "TRIM(SUBSTRING(CAST(COALESCE(RF.RDB$DEFAULT_SOURCE, F.RDB$DEFAULT_SOURCE) AS VARCHAR(8191)) FROM "
           "8)), CASE WHEN EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS RC JOIN RDB$INDEX_SEGMENTS S ON "
           "S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME WHERE RC.RDB$RELATION_NAME = RF.RDB$RELATION_NAME AND "
           "RC.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' AND S.RDB$FIELD_NAME = RF.RDB$FIELD_NAME) THEN 1 ELSE 0 "
           "END, CASE WHEN RF.RDB$IDENTITY_TYPE IS NULL THEN 0 ELSE 1 END "
           "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
           "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = @t ORDER BY "
           "RF.RDB$FIELD_POSITION";
}

} // namespace dorvane::providers
