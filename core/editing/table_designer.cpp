#include "core/editing/table_designer.hpp"

#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <unordered_map>

namespace dorvane::core::editing {

using connections::DbKind;
using data::DbObjectInfo;
using data::IDbProvider;

namespace {

// Firebird 3 has its own ALTER TABLE words (no COLUMN after ADD or DROP,
// ALTER COLUMN ... TO for a rename, ALTER COLUMN ... TYPE); the common forms
// fail there with "Token unknown".
bool IsFirebird(const IDbProvider& provider) {
    return provider.Kind() == DbKind::Firebird;
}

// Firebird, Oracle and Dameng take a column's DEFAULT before its NOT NULL.
bool DefaultFirst(const IDbProvider& provider) {
    const DbKind kind = provider.Kind();
    return kind == DbKind::Firebird || kind == DbKind::Oracle || kind == DbKind::Dameng;
}

// A T-SQL Unicode literal: N'...' with every "'" doubled. A plain '...'
// literal goes through the database's code page, which turns names outside
// it into "?".
std::string UnicodeLiteral(std::string_view text) {
    std::string out = "N'";
    for (const char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    out += '\'';
    return out;
}

std::string RenameSql(const IDbProvider& provider, const DbObjectInfo& table, const std::string& alter,
                      const std::string& loaded_name, const std::string& new_name) {
    switch (provider.Kind()) {
    case DbKind::SqlServer: {
        // sp_rename splits its object name at the dots itself, so each part
        // is bracket-quoted; the new name is taken literally and stays bare.
        std::string object;
        if (table.Schema && !table.Schema->empty()) {
            object = provider.QuoteIdentifier(*table.Schema) + ".";
        }
        object += provider.QuoteIdentifier(table.Name) + "." + provider.QuoteIdentifier(loaded_name);
        return "EXEC sp_rename " + UnicodeLiteral(object) + ", " + UnicodeLiteral(new_name) + ", N'COLUMN'";
    }
    case DbKind::SqlCe:
    case DbKind::Access:
        throw util::NotSupportedError(
            connections::ToText(provider.Kind()) +
            " cannot rename columns with SQL; add a new column and copy the data instead.");
    case DbKind::Firebird:
        return alter + " ALTER COLUMN " + provider.QuoteIdentifier(loaded_name) + " TO " +
               provider.QuoteIdentifier(new_name);
    case DbKind::Dameng:
        return alter + " ALTER COLUMN " + provider.QuoteIdentifier(loaded_name) + " RENAME TO " +
               provider.QuoteIdentifier(new_name);
    default:
        return alter + " RENAME COLUMN " + provider.QuoteIdentifier(loaded_name) + " TO " +
               provider.QuoteIdentifier(new_name);
    }
}

std::string TypeChangeSql(const IDbProvider& provider, const std::string& alter, const ColumnDesign& column,
                          const std::string& new_name, const std::string& type) {
    const std::string quoted = provider.QuoteIdentifier(new_name);
    switch (provider.Kind()) {
    case DbKind::Sqlite:
        throw util::NotSupportedError(
            "SQLite cannot change a column's type; create a new table and copy the data instead.");
    case DbKind::MySql:
        // MODIFY replaces the whole definition: what it does not restate,
        // the column loses.
        return alter + " MODIFY COLUMN " + TableDesigner::ColumnDef(provider, column) +
               (column.Identity ? " AUTO_INCREMENT" : "") +
               (column.KeptClauses ? " " + *column.KeptClauses : std::string());
    case DbKind::PostgreSql:
    case DbKind::Firebird:
        return alter + " ALTER COLUMN " + quoted + " TYPE " + type;
    case DbKind::EffiProz:
        return alter + " ALTER COLUMN " + quoted + " " + type;
    case DbKind::Oracle:
        // Oracle keeps what a MODIFY leaves out, and refuses to set NOT NULL
        // or NULL again where it already holds.
        return alter + " MODIFY (" + quoted + " " + type + ")";
    case DbKind::Dameng:
        // Dameng's MODIFY takes a whole column definition.
        return alter + " MODIFY " + TableDesigner::ColumnDef(provider, column);
    default:
        return alter + " ALTER COLUMN " + quoted + " " + type + (column.Nullable ? " NULL" : " NOT NULL");
    }
}

std::string AddSql(const IDbProvider& provider, const std::string& alter, const ColumnDesign& column) {
    const DbKind kind = provider.Kind();
    if (kind == DbKind::Oracle) {
        return alter + " ADD (" + TableDesigner::ColumnDef(provider, column) + ")";
    }
    const bool bare_add = kind == DbKind::SqlServer || kind == DbKind::SqlCe || kind == DbKind::Firebird;
    return alter + (bare_add ? " ADD " : " ADD COLUMN ") + TableDesigner::ColumnDef(provider, column);
}

std::string DropSql(const IDbProvider& provider, const std::string& alter, const std::string& loaded_name) {
    return alter + (IsFirebird(provider) ? " DROP " : " DROP COLUMN ") +
           provider.QuoteIdentifier(loaded_name);
}

} // namespace

const std::vector<std::string>& TableDesigner::TypeSuggestions(DbKind kind) {
    static const std::vector<std::string> sqlite{"INTEGER", "TEXT", "REAL", "NUMERIC", "BLOB"};
    static const std::vector<std::string> mysql{"INT",           "BIGINT", "VARCHAR(255)", "TEXT",
                                                "DECIMAL(18,2)", "DOUBLE", "DATETIME",     "DATE",
                                                "TINYINT(1)",    "BLOB"};
    static const std::vector<std::string> postgresql{
        "integer", "bigint",    "serial", "varchar(255)", "text",  "numeric(18,2)", "double precision",
        "boolean", "timestamp", "date",   "uuid",         "bytea", "jsonb"};
    static const std::vector<std::string> sqlce{
        "int", "bigint",   "nvarchar(255)",    "ntext",           "numeric(18,2)", "float",
        "bit", "datetime", "uniqueidentifier", "varbinary(8000)", "image"};
    static const std::vector<std::string> access{"INTEGER", "LONG",      "COUNTER",  "TEXT(255)",
                                                 "MEMO",    "DOUBLE",    "CURRENCY", "DATETIME",
                                                 "YESNO",   "LONGBINARY"};
    static const std::vector<std::string> effiproz{"INTEGER",       "BIGINT", "VARCHAR(255)",
                                                   "DECIMAL(18,2)", "DOUBLE", "BOOLEAN",
                                                   "TIMESTAMP",     "DATE",   "VARBINARY(8000)"};
    // Every kind without a list of its own.
    static const std::vector<std::string> sql_server_style{
        "int", "bigint",    "nvarchar(255)", "nvarchar(max)",    "decimal(18,2)", "float",
        "bit", "datetime2", "date",          "uniqueidentifier", "varbinary(max)"};
    switch (kind) {
    case DbKind::Sqlite:
        return sqlite;
    case DbKind::MySql:
        return mysql;
    case DbKind::PostgreSql:
        return postgresql;
    case DbKind::SqlCe:
        return sqlce;
    case DbKind::Access:
        return access;
    case DbKind::EffiProz:
        return effiproz;
    default:
        return sql_server_style;
    }
}

void TableDesigner::Validate(const std::vector<ColumnDesign>& columns) {
    if (columns.empty()) {
        throw util::InvalidOperationError("A table needs at least one column.");
    }
    for (const auto& column : columns) {
        if (util::IsBlank(column.Name)) {
            throw util::InvalidOperationError("Every column needs a name.");
        }
        if (util::IsBlank(column.DataType)) {
            throw util::InvalidOperationError("Column " + column.Name + " needs a data type.");
        }
    }
    // Groups in order of first appearance; the first group with two members
    // is reported by its first spelling, which need not be the first name
    // that repeats an earlier one.
    std::unordered_map<std::string, int> counts;
    std::vector<std::pair<std::string, std::string>> firsts; // key, trimmed name as first written
    for (const auto& column : columns) {
        std::string trimmed = util::Trim(column.Name);
        std::string key = util::ToUpperInvariant(trimmed);
        if (counts[key]++ == 0) {
            firsts.emplace_back(std::move(key), std::move(trimmed));
        }
    }
    for (const auto& [key, name] : firsts) {
        if (counts[key] > 1) {
            throw util::InvalidOperationError("Duplicate column name: " + name);
        }
    }
}

std::string TableDesigner::Qualified(const IDbProvider& provider, const DbObjectInfo& table) {
    if (table.Schema && !table.Schema->empty()) {
        return provider.QuoteIdentifier(*table.Schema) + "." + provider.QuoteIdentifier(table.Name);
    }
    return provider.QuoteIdentifier(table.Name);
}

std::string TableDesigner::ColumnDef(const IDbProvider& provider, const ColumnDesign& column) {
    std::string def = provider.QuoteIdentifier(util::Trim(column.Name)) + " " + util::Trim(column.DataType);
    const bool not_null = !column.Nullable || column.PrimaryKey;
    const bool has_default = !util::IsBlank(column.Default);
    const std::string default_clause =
        has_default ? " DEFAULT " + util::Trim(*column.Default) : std::string();
    if (DefaultFirst(provider)) {
        def += default_clause;
        if (not_null) {
            def += " NOT NULL";
        }
        return def;
    }
    if (not_null) {
        def += " NOT NULL";
    }
    def += default_clause;
    return def;
}

std::string TableDesigner::CreateTableSql(const IDbProvider& provider, const DbObjectInfo& table,
                                          const std::vector<ColumnDesign>& columns) {
    if (util::IsBlank(table.Name)) {
        throw util::InvalidOperationError("The table needs a name.");
    }
    Validate(columns);
    std::vector<std::string> lines;
    std::string key;
    for (const auto& column : columns) {
        lines.push_back("    " + ColumnDef(provider, column));
        if (column.PrimaryKey) {
            key += (key.empty() ? "" : ", ") + provider.QuoteIdentifier(util::Trim(column.Name));
        }
    }
    if (!key.empty()) {
        lines.push_back("    PRIMARY KEY (" + key + ")");
    }
    std::string sql = "CREATE TABLE " + Qualified(provider, table) + " (\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        sql += lines[i];
        sql += i + 1 < lines.size() ? ",\n" : "\n";
    }
    sql += ")";
    return sql;
}

std::vector<std::string> TableDesigner::AlterTableSql(const IDbProvider& provider, const DbObjectInfo& table,
                                                      const std::vector<ColumnDesign>& loaded_columns,
                                                      const std::vector<ColumnDesign>& columns) {
    Validate(columns);
    const std::string alter = "ALTER TABLE " + Qualified(provider, table);
    std::vector<std::string> statements;

    for (const auto& loaded : loaded_columns) {
        bool kept = false;
        for (const auto& column : columns) {
            if (column.LoadedName && util::EqualsOrdinalIgnoreCase(*column.LoadedName, loaded.Name)) {
                kept = true;
                break;
            }
        }
        if (!kept) {
            statements.push_back(DropSql(provider, alter, loaded.Name));
        }
    }

    for (const auto& column : columns) {
        if (!column.LoadedName) {
            continue;
        }
        const std::string name = util::Trim(column.Name);
        if (name != *column.LoadedName) {
            statements.push_back(RenameSql(provider, table, alter, *column.LoadedName, name));
        }
        const std::string type = util::Trim(column.DataType);
        if (column.LoadedType && !util::EqualsOrdinalIgnoreCase(type, util::Trim(*column.LoadedType))) {
            statements.push_back(TypeChangeSql(provider, alter, column, name, type));
        }
    }

    for (const auto& column : columns) {
        if (!column.LoadedName) {
            statements.push_back(AddSql(provider, alter, column));
        }
    }
    return statements;
}

} // namespace dorvane::core::editing
