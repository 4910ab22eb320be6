/*
 * Implements the JSON tree node. Each factory sets the type tag and the one payload field that
 * type uses. Each typed accessor checks that tag and throws JsonError naming the expected and the
 * found type. Numbers stay as their token text, and each integer or double conversion parses that
 * text with std::from_chars on every call, so one node can be read at different widths. Find scans
 * an object's members from the back. ASCII-only case folding serves both Find and
 * EqualsAsciiIgnoreCase.
 */
#include "core/json/json_node.hpp"

#include "core/util/errors.hpp"

#include <charconv>
#include <system_error>

namespace dorvane::core::json {

namespace {

// Builds the message from TypeName of both types, e.g. "Expected a JSON string but found number."
[[noreturn]] void ThrowWrongType(JsonType expected, JsonType found) {
    throw util::JsonError("Expected a JSON " + std::string(JsonNode::TypeName(expected)) + " but found " +
                          std::string(JsonNode::TypeName(found)) + ".");
}

// Only A-Z are folded. Bytes of multibyte UTF-8 sequences (0x80 and above) pass unchanged, so
// non-ASCII letters that differ in case compare unequal.
char AsciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool EqualsAsciiIgnoreCase(std::string_view a, std::string_view b) noexcept {
    // Folding never changes length, so texts of different sizes can never match.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

JsonNode JsonNode::MakeBool(bool value) {
    JsonNode n;
    n.type_ = JsonType::Bool;
    n.bool_ = value;
    return n;
}

JsonNode JsonNode::MakeString(std::string value) {
    JsonNode n;
    n.type_ = JsonType::String;
    n.text_ = std::move(value);
    return n;
}

JsonNode JsonNode::MakeNumber(std::string token, NumberKind kind) {
    JsonNode n;
    n.type_ = JsonType::Number;
    n.number_kind_ = kind;
    n.text_ = std::move(token);
    return n;
}

JsonNode JsonNode::MakeArray() {
    JsonNode n;
    n.type_ = JsonType::Array;
    return n;
}

JsonNode JsonNode::MakeObject() {
    JsonNode n;
    n.type_ = JsonType::Object;
    return n;
}

bool JsonNode::AsBool() const {
    if (type_ != JsonType::Bool) {
        ThrowWrongType(JsonType::Bool, type_);
    }
    return bool_;
}

const std::string& JsonNode::AsString() const {
    if (type_ != JsonType::String) {
        ThrowWrongType(JsonType::String, type_);
    }
    return text_;
}

const std::string& JsonNode::NumberText() const {
    if (type_ != JsonType::Number) {
        ThrowWrongType(JsonType::Number, type_);
    }
    return text_;
}

NumberKind JsonNode::GetNumberKind() const {
    if (type_ != JsonType::Number) {
        ThrowWrongType(JsonType::Number, type_);
    }
    return number_kind_;
}

std::int64_t JsonNode::AsInt64() const {
    const std::string& t = NumberText();
    std::int64_t v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The token must be consumed whole and be of an integer kind. A Double token such as "5.0" is
    // refused even though from_chars would read "5" and stop at ".". A UInt64 token such as
    // "9223372036854775808" fails with result_out_of_range.
    if (number_kind_ == NumberKind::Double || r.ec != std::errc{} || r.ptr != t.data() + t.size()) {
        throw util::JsonError("The JSON number " + t + " is not a 64-bit integer.");
    }
    return v;
}

std::uint64_t JsonNode::AsUInt64() const {
    const std::string& t = NumberText();
    std::uint64_t v = 0;
    // from_chars takes no sign for unsigned types, so "-0" and "-1" fail here.
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // A Double token like "1e2" would parse as 1 and stop at 'e', so the kind check must refuse it
    // explicitly.
    if (number_kind_ == NumberKind::Double || r.ec != std::errc{} || r.ptr != t.data() + t.size()) {
        throw util::JsonError("The JSON number " + t + " is not an unsigned 64-bit integer.");
    }
    return v;
}

std::int32_t JsonNode::AsInt32() const {
    const std::string& t = NumberText();
    std::int32_t v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars reports result_out_of_range for "2147483648", so an Int64 token too wide for 32
    // bits throws here.
    if (number_kind_ == NumberKind::Double || r.ec != std::errc{} || r.ptr != t.data() + t.size()) {
        throw util::JsonError("The JSON number " + t + " is not a 32-bit integer.");
    }
    return v;
}

double JsonNode::AsDouble() const {
    const std::string& t = NumberText();
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves v untouched on both overflow and underflow; tell
        // them apart by the exponent's sign.
        const auto e = t.find_first_of("eE");
        // Only an exponent that begins with '-' counts as underflow. "1e-400" gives 0.0, "-1e-400"
        // gives -0.0, and "1e400" throws.
        const bool tiny = e != std::string::npos && e + 1 < t.size() && t[e + 1] == '-';
        if (!tiny) {
            throw util::JsonError("The JSON number " + t + " is too large for a double.");
        }
        // The zero takes its sign from the token's leading minus.
        return t.front() == '-' ? -0.0 : 0.0;
    }
    if (r.ec != std::errc{} || r.ptr != t.data() + t.size()) {
        throw util::JsonError("The JSON number " + t + " is not a valid number.");
    }
    return v;
}

const std::vector<JsonNode>& JsonNode::Items() const {
    if (type_ != JsonType::Array) {
        ThrowWrongType(JsonType::Array, type_);
    }
    return items_;
}

// Mutable overloads let the reader append children in place while building the tree.
std::vector<JsonNode>& JsonNode::Items() {
    if (type_ != JsonType::Array) {
        ThrowWrongType(JsonType::Array, type_);
    }
    return items_;
}

const std::vector<JsonMember>& JsonNode::Members() const {
    if (type_ != JsonType::Object) {
        ThrowWrongType(JsonType::Object, type_);
    }
    return members_;
}

std::vector<JsonMember>& JsonNode::Members() {
    if (type_ != JsonType::Object) {
        ThrowWrongType(JsonType::Object, type_);
    }
    return members_;
}

// Unlike the accessors, Find returns nullptr instead of throwing for a non-object. The pointer
// addresses an element of members_ and stays valid only while that vector is unchanged.
const JsonNode* JsonNode::Find(std::string_view name, NameMatch match) const noexcept {
    if (type_ != JsonType::Object) {
        return nullptr;
    }
    // Scanning in reverse makes the last matching member win.
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        if (match == NameMatch::Exact ? it->Name == name : EqualsAsciiIgnoreCase(it->Name, name)) {
            return &it->Value;
        }
    }
    return nullptr;
}

std::string_view JsonNode::TypeName(JsonType type) noexcept {
    switch (type) {
    case JsonType::Null:
        return "null";
    case JsonType::Bool:
        return "boolean";
    case JsonType::Number:
        return "number";
    case JsonType::String:
        return "string";
    case JsonType::Array:
        return "array";
    case JsonType::Object:
        return "object";
    }
    // Reached only for a value outside the enumerators, e.g. a cast integer.
    return "value";
}

} // namespace dorvane::core::json
