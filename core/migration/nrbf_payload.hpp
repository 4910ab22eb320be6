#pragma once
// The records of a decoded [MS-NRBF] payload: plain data, inspected and never
// turned back into objects. Type names are only texts here.

#include "core/util/date_time.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace dorvane::core::migration {

// The payload's primitive type codes.
enum class NrbfPrimitiveType : std::uint8_t {
    Boolean = 1,
    Byte = 2,
    Char = 3,
    Decimal = 5,
    Double = 6,
    Int16 = 7,
    Int32 = 8,
    Int64 = 9,
    SByte = 10,
    Single = 11,
    TimeSpan = 12,
    DateTime = 13,
    UInt16 = 14,
    UInt32 = 15,
    UInt64 = 16,
};

// How a member or an array declares the type of what it holds.
enum class NrbfBinaryType : std::uint8_t {
    Primitive = 0,
    String = 1,
    Object = 2,
    SystemClass = 3,
    Class = 4,
    ObjectArray = 5,
    StringArray = 6,
    PrimitiveArray = 7,
};

enum class NrbfArrayType : std::uint8_t {
    Single = 0,
    Jagged = 1,
    Rectangular = 2,
    SingleOffset = 3,
    JaggedOffset = 4,
    RectangularOffset = 5,
};

// A decimal travels as its invariant text; it is kept as that text.
struct NrbfDecimal {
    std::string Text;
    friend bool operator==(const NrbfDecimal&, const NrbfDecimal&) = default;
};

// A primitive value. Char is one code point; text is UTF-8.
using NrbfPrimitive = std::variant<bool, std::uint8_t, std::int8_t, std::int16_t, std::uint16_t, std::int32_t,
                                   std::uint32_t, std::int64_t, std::uint64_t, float, double, char32_t,
                                   NrbfDecimal, util::TimeSpan, util::DateTime, std::string>;

class NrbfRecord;

// A member value or an array element as stored: null, a value written inline,
// or another record.
using NrbfValue = std::variant<std::monostate, NrbfPrimitive, const NrbfRecord*>;

enum class NrbfRecordKind : std::uint8_t {
    // A string record, or a typed primitive standing as an element of an
    // object array.
    Primitive,
    Class,
    // One dimension, zero-based, elements of a class or object type.
    ArrayOfRecords,
    // One dimension, zero-based, strings.
    ArrayOfStrings,
    // One dimension, zero-based, primitive values.
    ArrayOfPrimitives,
    // Jagged, rectangular and non-zero-based arrays.
    OtherArray,
};

struct NrbfMemberType {
    NrbfBinaryType Binary = NrbfBinaryType::Object;
    // For Primitive and PrimitiveArray.
    std::optional<NrbfPrimitiveType> Primitive;
    // For Class and SystemClass.
    std::string ClassName;
};

// The name and members of a class, shared by every record that reuses it.
struct NrbfClassLayout {
    std::string TypeName;
    std::vector<std::string> MemberNames;
    // Empty for the record forms that carry no member types; every member
    // value is then a record of its own.
    std::vector<NrbfMemberType> MemberTypes;
    bool IsSystemClass = false;
};

// A member's value as a reader sees it: a string or a boxed primitive held in
// a record of its own counts as that plain value.
struct NrbfRawValue {
    const NrbfPrimitive* Primitive = nullptr;
    const NrbfRecord* Record = nullptr;
    bool IsNull() const noexcept { return Primitive == nullptr && Record == nullptr; }
};

struct NrbfClass {
    std::shared_ptr<const NrbfClassLayout> Layout;
    // The library's full name ("OldTool, Version=1.4.0.0, ..."); nullptr for
    // system classes, which name no library.
    const std::string* LibraryName = nullptr;
    // In the order of Layout->MemberNames.
    std::vector<NrbfValue> Members;

    const std::string& TypeName() const noexcept { return Layout->TypeName; }
    const std::vector<std::string>& MemberNames() const noexcept { return Layout->MemberNames; }
    NrbfRawValue RawValue(std::size_t index) const noexcept;
    // The position of the first member of that name (ordinal).
    std::optional<std::size_t> IndexOf(std::string_view name) const noexcept;
};

// Consecutive array elements: one element, or a run of Count nulls (a run of
// nulls can rightly stand for many elements in a few bytes).
struct NrbfArraySlot {
    NrbfValue Value;
    std::uint32_t Count = 1;
};

struct NrbfArray {
    NrbfArrayType Type = NrbfArrayType::Single;
    std::vector<std::int32_t> Lengths;
    std::vector<std::int32_t> LowerBounds; // only for the offset forms
    NrbfMemberType ElementType;
    std::uint64_t Length = 0; // all elements
    std::vector<NrbfArraySlot> Slots;
};

class NrbfRecord {
public:
    NrbfRecordKind Kind = NrbfRecordKind::Primitive;
    // 0 for a boxed primitive, which has no id.
    std::int32_t Id = 0;
    NrbfPrimitive Value;              // Primitive
    std::unique_ptr<NrbfClass> Class; // Class
    std::unique_ptr<NrbfArray> Array; // every array kind
};

// A whole decoded payload. Records refer to each other by address, so a
// payload is moved, never copied.
class NrbfPayload {
public:
    NrbfPayload() = default;
    NrbfPayload(NrbfPayload&&) noexcept = default;
    NrbfPayload& operator=(NrbfPayload&&) noexcept = default;
    NrbfPayload(const NrbfPayload&) = delete;
    NrbfPayload& operator=(const NrbfPayload&) = delete;

    const NrbfRecord& Root() const noexcept { return *root_; }
    // The record with that object id, or nullptr.
    const NrbfRecord* Find(std::int32_t id) const noexcept;

private:
    friend class NrbfDecoder;

    std::vector<std::unique_ptr<NrbfRecord>> records_;
    std::unordered_map<std::int32_t, NrbfRecord*> by_id_;
    std::unordered_map<std::int32_t, std::unique_ptr<std::string>> libraries_;
    const NrbfRecord* root_ = nullptr;
};

} // namespace dorvane::core::migration
