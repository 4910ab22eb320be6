#pragma once
// A tiny writer of binary serialization payloads, byte by byte, so that tests
// can build exactly the records they need, hostile ones included. It checks
// nothing.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::tests {

class NrbfWriter {
public:
    // Primitive type codes.
    enum : std::uint8_t {
        kBoolean = 1,
        kByte = 2,
        kChar = 3,
        kDecimal = 5,
        kDouble = 6,
        kInt16 = 7,
        kInt32 = 8,
        kInt64 = 9,
        kSByte = 10,
        kSingle = 11,
        kTimeSpan = 12,
        kDateTime = 13,
        kUInt16 = 14,
        kUInt32 = 15,
        kUInt64 = 16,
    };

    // A member of a class record that declares member types.
    struct Member {
        std::string Name;
        std::uint8_t Binary = 2; // 0 primitive, 1 string, 2 object, 3 system class, 4 class, 5-7 arrays
        std::uint8_t Primitive = 0;
        std::string ClassName;
        std::int32_t Library = 0;
    };
    static Member Prim(std::string name, std::uint8_t type) { return {std::move(name), 0, type, {}, 0}; }
    static Member Str(std::string name) { return {std::move(name), 1, 0, {}, 0}; }
    static Member Obj(std::string name) { return {std::move(name), 2, 0, {}, 0}; }
    static Member Cls(std::string name, std::string cls, std::int32_t library) {
        return {std::move(name), 4, 0, std::move(cls), library};
    }

    NrbfWriter& U8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    NrbfWriter& Raw(std::initializer_list<std::uint8_t> v) {
        bytes_.insert(bytes_.end(), v);
        return *this;
    }
    NrbfWriter& I16(std::int16_t v) { return Le(static_cast<std::uint16_t>(v), 2); }
    NrbfWriter& I32(std::int32_t v) { return Le(static_cast<std::uint32_t>(v), 4); }
    NrbfWriter& I64(std::int64_t v) { return Le(static_cast<std::uint64_t>(v), 8); }
    NrbfWriter& U64(std::uint64_t v) { return Le(v, 8); }
    NrbfWriter& F32(float v) {
        std::uint32_t b;
        std::memcpy(&b, &v, 4);
        return Le(b, 4);
    }
    NrbfWriter& F64(double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, 8);
        return Le(b, 8);
    }
    // A length in 7-bit groups, then the bytes.
    NrbfWriter& Lps(std::string_view text) {
        std::size_t n = text.size();
        do {
            std::uint8_t b = n & 0x7F;
            n >>= 7;
            if (n != 0) {
                b |= 0x80;
            }
            bytes_.push_back(b);
        } while (n != 0);
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }

    NrbfWriter& Header(std::int32_t root = 1) { return U8(0).I32(root).I32(-1).I32(1).I32(0); }
    NrbfWriter& Library(std::int32_t id, std::string_view name) { return U8(12).I32(id).Lps(name); }
    NrbfWriter& End() { return U8(11); }

    // ClassWithMembersAndTypes (5), or SystemClassWithMembersAndTypes (4)
    // when library is 0. The member values follow, written by the caller.
    NrbfWriter& Class(std::int32_t id, std::string_view type, const std::vector<Member>& members,
                      std::int32_t library = 2) {
        U8(library == 0 ? 4 : 5).I32(id).Lps(type).I32(static_cast<std::int32_t>(members.size()));
        for (const Member& m : members) {
            Lps(m.Name);
        }
        for (const Member& m : members) {
            U8(m.Binary);
        }
        for (const Member& m : members) {
            if (m.Binary == 0 || m.Binary == 7) {
                U8(m.Primitive);
            } else if (m.Binary == 3) {
                Lps(m.ClassName);
            } else if (m.Binary == 4) {
                Lps(m.ClassName).I32(m.Library);
            }
        }
        return library == 0 ? *this : I32(library);
    }
    // ClassWithMembers (3): no member types, every value a record.
    NrbfWriter& UntypedClass(std::int32_t id, std::string_view type, const std::vector<std::string>& members,
                             std::int32_t library = 2) {
        U8(3).I32(id).Lps(type).I32(static_cast<std::int32_t>(members.size()));
        for (const std::string& m : members) {
            Lps(m);
        }
        return I32(library);
    }
    NrbfWriter& ClassWithId(std::int32_t id, std::int32_t metadata) { return U8(1).I32(id).I32(metadata); }

    NrbfWriter& String(std::int32_t id, std::string_view text) { return U8(6).I32(id).Lps(text); }
    NrbfWriter& Ref(std::int32_t id) { return U8(9).I32(id); }
    NrbfWriter& Null() { return U8(10); }
    NrbfWriter& Nulls(std::int32_t n) {
        return n < 256 ? U8(13).U8(static_cast<std::uint8_t>(n)) : U8(14).I32(n);
    }
    // MemberPrimitiveTyped; the value follows.
    NrbfWriter& Typed(std::uint8_t type) { return U8(8).U8(type); }

    NrbfWriter& ObjectArray(std::int32_t id, std::int32_t length) { return U8(16).I32(id).I32(length); }
    NrbfWriter& StringArray(std::int32_t id, std::int32_t length) { return U8(17).I32(id).I32(length); }
    NrbfWriter& PrimitiveArray(std::int32_t id, std::int32_t length, std::uint8_t type) {
        return U8(15).I32(id).I32(length).U8(type);
    }
    // BinaryArray of class elements (type 4 with the class name and library).
    NrbfWriter& ClassArray(std::int32_t id, std::uint8_t array_type, std::vector<std::int32_t> lengths,
                           std::string_view element_class, std::int32_t library = 2) {
        U8(7).I32(id).U8(array_type).I32(static_cast<std::int32_t>(lengths.size()));
        for (std::int32_t l : lengths) {
            I32(l);
        }
        return U8(4).Lps(element_class).I32(library);
    }
    // BinaryArray of primitive elements.
    NrbfWriter& PrimitiveBinaryArray(std::int32_t id, std::uint8_t array_type,
                                     std::vector<std::int32_t> lengths, std::uint8_t type) {
        U8(7).I32(id).U8(array_type).I32(static_cast<std::int32_t>(lengths.size()));
        for (std::int32_t l : lengths) {
            I32(l);
        }
        return U8(0).U8(type);
    }

    const std::vector<std::uint8_t>& Bytes() const noexcept { return bytes_; }
    std::span<const std::uint8_t> Span() const noexcept { return bytes_; }
    std::string Text() const { return std::string(bytes_.begin(), bytes_.end()); }

private:
    NrbfWriter& Le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
        return *this;
    }

    std::vector<std::uint8_t> bytes_;
};

} // namespace dorvane::tests
