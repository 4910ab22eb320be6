#pragma once
// MariaDB / MySQL values of the text protocol: the kind and name of a
// column from its field description, a cell's DbValue, and the SQL literal a
// parameter becomes. Internal to the MySQL client.

#include "core/data/db_value.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace dorvane::core::data::mysql_detail {

// What the client needs of a MYSQL_FIELD, so that the conversions can be
// tested without a server.
struct FieldInfo {
    int Type = 0;                  // enum_field_types
    unsigned int Flags = 0;        // UNSIGNED_FLAG, ENUM_FLAG, ...
    unsigned int Charset = 0;      // 63 = binary
    unsigned long Length = 0;      // display length in bytes
    unsigned int MaxCharBytes = 1; // of the field's character set
};

inline constexpr unsigned int kBinaryCharset = 63;

ValueKind FieldKind(const FieldInfo& field) noexcept;
// "INT UNSIGNED", "VARCHAR", "DECIMAL", "LONGBLOB"...
std::string TypeName(const FieldInfo& field);

// The kind under which a cell's text may be kept as it came (when it is that
// kind's invariant text, see number_text_form.hpp): the integers (not BIT,
// whose bytes are no digits, nor a TINYINT(1) boolean), DOUBLE and DECIMAL;
// Null for every other type.
ValueKind KeptTextKind(const FieldInfo& field) noexcept;

// A cell's value from its bytes. A zero date ("0000-00-00") becomes
// DateTime's smallest value when convert_zero_date_time is set, else an
// InvalidDataError; other texts that do not fit raise InvalidDataError or
// OverflowError with a clear message.
DbValue ParseValue(const FieldInfo& field, std::string_view data, bool convert_zero_date_time);

// The SQL literal of a parameter value; escape_text quotes a text for the
// connection (mysql_real_escape_string, which knows NO_BACKSLASH_ESCAPES).
// Bytes become X'..'. NaN and infinities have no MySQL form: ArgumentError.
std::string Literal(const DbValue& value, const std::function<std::string(std::string_view)>& escape_text);

} // namespace dorvane::core::data::mysql_detail
