#pragma once
// The small tree JsonReader builds. Objects keep their members in file order;
// numbers keep their token text so that conversions are exact and a caller
// can tell 5 from 5.0.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::core::json {

enum class JsonType : std::uint8_t { Null, Bool, Number, String, Array, Object };

// Which callback of the parser delivered a number: an integer that fits
// int64, one that fits only uint64, or anything else (fraction, exponent,
// integers beyond uint64).
enum class NumberKind : std::uint8_t { Int64, UInt64, Double };

enum class NameMatch : std::uint8_t { Exact, IgnoreAsciiCase };

struct JsonMember;

class JsonNode {
public:
    // A null node.
    JsonNode() = default;

    static JsonNode MakeBool(bool value);
    static JsonNode MakeString(std::string value);
    // The token text must be a JSON number of the given kind.
    static JsonNode MakeNumber(std::string token, NumberKind kind);
    static JsonNode MakeArray();
    static JsonNode MakeObject();

    JsonType Type() const noexcept { return type_; }
    bool IsNull() const noexcept { return type_ == JsonType::Null; }
    bool IsBool() const noexcept { return type_ == JsonType::Bool; }
    bool IsNumber() const noexcept { return type_ == JsonType::Number; }
    bool IsString() const noexcept { return type_ == JsonType::String; }
    bool IsArray() const noexcept { return type_ == JsonType::Array; }
    bool IsObject() const noexcept { return type_ == JsonType::Object; }

    // The conversions below throw JsonError when the node has another type
    // or the number does not fit.
    bool AsBool() const;
    const std::string& AsString() const;
    // Only integer tokens (Int64/UInt64 kinds) in range: 5.0, 1e2 and
    // 2147483648 are refused for Int32.
    std::int32_t AsInt32() const;
    std::int64_t AsInt64() const;
    std::uint64_t AsUInt64() const;
    // Any number token, correctly rounded (std::from_chars). A magnitude too
    // large for a double is an error; one too small gives a signed zero.
    double AsDouble() const;

    // The token text of a number as it stood in the input ("5.0", "-0").
    const std::string& NumberText() const;
    NumberKind GetNumberKind() const;

    // Elements of an array; members of an object in file order. Both throw
    // JsonError for another type.
    const std::vector<JsonNode>& Items() const;
    const std::vector<JsonMember>& Members() const;
    std::vector<JsonNode>& Items();
    std::vector<JsonMember>& Members();

    // The value of the last member with that name, or nullptr (also when the
    // node is not an object). The reader already merged exact duplicates,
    // so "last" matters only for names that differ in ASCII case.
    const JsonNode* Find(std::string_view name, NameMatch match = NameMatch::Exact) const noexcept;

    // "null", "boolean", "number", "string", "array", "object": for messages.
    static std::string_view TypeName(JsonType type) noexcept;

private:
    JsonType type_ = JsonType::Null;
    bool bool_ = false;
    NumberKind number_kind_ = NumberKind::Int64;
    std::string text_; // string value or number token
    std::vector<JsonNode> items_;
    std::vector<JsonMember> members_;
};

struct JsonMember {
    std::string Name;
    JsonNode Value;
};

// ASCII-only case-insensitive equality, as property names are matched.
bool EqualsAsciiIgnoreCase(std::string_view a, std::string_view b) noexcept;

} // namespace dorvane::core::json
