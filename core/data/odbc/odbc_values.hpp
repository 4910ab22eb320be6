#pragma once
// Column types, cell reading and parameter binding of the ODBC client.
// Internal to the ODBC client (the text parsers are tested on their own).

#include "core/data/db_command.hpp"
#include "core/data/db_value.hpp"
#include "core/data/odbc/odbc_api.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::core::data::odbc_detail {

// SQL Server's own concise types, as FreeTDS reports them.
inline constexpr SQLSMALLINT kSsVariant = -150;
inline constexpr SQLSMALLINT kSsUdt = -151;
inline constexpr SQLSMALLINT kSsXml = -152;
inline constexpr SQLSMALLINT kSsTime2 = -154;
inline constexpr SQLSMALLINT kSsTimestampOffset = -155;

// The value kind of a column from its concise type: SQL_GUID is Guid,
// datetimeoffset DateTimeOffset, time TimeSpan, decimals are exact,
// sql_variant and unknown types Object.
ValueKind KindOfSqlType(SQLSMALLINT concise_type, bool is_unsigned) noexcept;

struct ColumnInfo {
    std::string Name;
    std::string TypeName; // SQL_DESC_TYPE_NAME; "" when the driver gives none
    SQLSMALLINT ConciseType = SQL_UNKNOWN_TYPE;
    bool Unsigned = false;
    ValueKind Kind = ValueKind::Object;
};

// Describes the columns of the statement's current result.
std::vector<ColumnInfo> DescribeColumns(SQLHSTMT statement, SQLSMALLINT count);

// Reads one cell of the current row (columns in increasing order). The
// value, or nullopt with error set when the driver could not give it.
std::optional<DbValue> ReadCell(SQLHSTMT statement, SQLUSMALLINT column, const ColumnInfo& info,
                                std::string& error);

// "[-][d.]h:mm:ss[.fffffff]" with any number of hours (MariaDB's TIME runs
// to 838 hours); fractions beyond 100 ns are cut.
std::optional<util::TimeSpan> ParseTimeText(std::string_view text) noexcept;
// "yyyy-mm-dd hh:mm:ss[.f] +hh:mm" (also "T" and "Z", the offset glued on).
std::optional<util::DateTimeOffset> ParseDateTimeOffsetText(std::string_view text) noexcept;

// How text parameters are declared to the driver.
enum class TextParameterType : std::uint8_t {
    Wide,   // SQL_WVARCHAR: nvarchar on SQL Server, so no character is lost to a code page
    Narrow, // SQL_VARCHAR
};

// The buffers of a statement's bound parameters; they must live until the
// execution is over.
class ParameterBuffers {
public:
    ParameterBuffers();
    ~ParameterBuffers();
    ParameterBuffers(ParameterBuffers&&) noexcept;
    ParameterBuffers& operator=(ParameterBuffers&&) noexcept;

    // Binds the parameters in marker order (order[i] is the parameter of
    // marker i). DbException with the driver's text on failure.
    void Bind(SQLHSTMT statement, const std::vector<DbParameter>& parameters,
              const std::vector<std::size_t>& order, TextParameterType text_type);

private:
    struct Slot;
    std::vector<std::unique_ptr<Slot>> slots_;
};

} // namespace dorvane::core::data::odbc_detail
