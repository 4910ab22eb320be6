/*
 * Decodes an NRBF byte stream in one forward pass into records owned by a Reader, then resolves
 * member references in a second pass. Run reads the header, then top-level library and object
 * records until the end record. ReadObject sends each record to the string, class or array reader;
 * these read nested values through Value and recurse with a nesting depth. References met while
 * reading are queued as fixups and patched in Resolve once every id is known, which is how forward
 * references work. Every failure throws InvalidDataError, and Decode moves the finished records,
 * id map and libraries into an NrbfPayload.
 */
#include "core/migration/nrbf_decoder.hpp"

#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <bit>
#include <string_view>

namespace dorvane::core::migration {

namespace {

using util::InvalidDataError;

// Record type codes as they appear in the first byte of each record; 11 ends the stream and 12
// defines a library.
enum RecordType : std::uint8_t {
    kHeader = 0,
    kClassWithId = 1,
    kSystemClassWithMembers = 2,
    kClassWithMembers = 3,
    kSystemClassWithMembersAndTypes = 4,
    kClassWithMembersAndTypes = 5,
    kBinaryObjectString = 6,
    kBinaryArray = 7,
    kMemberPrimitiveTyped = 8,
    kMemberReference = 9,
    kObjectNull = 10,
    kMessageEnd = 11,
    kBinaryLibrary = 12,
    kObjectNullMultiple256 = 13,
    kObjectNullMultiple = 14,
    kArraySinglePrimitive = 15,
    kArraySingleObject = 16,
    kArraySingleString = 17,
};

// Most dimensions a BinaryArray may declare; its rank must lie in 1 to 32.
constexpr std::int32_t kMaxRank = 32;

// True for the record types that create an object with an id: 1 to 7 and 15 to 17. Null,
// reference, typed primitive, library and end records fall outside.
bool IsObjectRecord(std::uint8_t type) noexcept {
    return (type >= kClassWithId && type <= kBinaryArray) ||
           (type >= kArraySinglePrimitive && type <= kArraySingleString);
}

// Fewest bytes one value of the type takes in the stream, used to check that a claimed primitive
// array can fit in the remaining data before reserving for it.
std::size_t MinPrimitiveSize(NrbfPrimitiveType t) noexcept {
    switch (t) {
    case NrbfPrimitiveType::Int16:
    case NrbfPrimitiveType::UInt16:
        return 2;
    case NrbfPrimitiveType::Int32:
    case NrbfPrimitiveType::UInt32:
    case NrbfPrimitiveType::Single:
        return 4;
    case NrbfPrimitiveType::Int64:
    case NrbfPrimitiveType::UInt64:
    case NrbfPrimitiveType::Double:
    case NrbfPrimitiveType::TimeSpan:
    case NrbfPrimitiveType::DateTime:
        return 8;
    default:
        return 1; // Boolean, Byte, SByte, Char (1-4), Decimal (length prefix)
    }
}

// A string record is stored as a Primitive record holding a std::string, so this tells string
// elements apart from boxed non-string primitives and from classes.
bool IsString(const NrbfRecord& r) noexcept {
    return r.Kind == NrbfRecordKind::Primitive && std::holds_alternative<std::string>(r.Value);
}

// What one member value or array element turned out to be.
struct ReadValue {
    // Null is the default, so a value left untouched reads as a single null.
    enum class What { Null, NullRun, Primitive, Record, Reference } Kind = What::Null;
    std::int64_t Count = 0;  // NullRun
    NrbfPrimitive Primitive; // Primitive
    // Set for Record; the record is owned by Reader::records.
    NrbfRecord* Record = nullptr;
    // Set for Reference: the object id looked up later in Resolve.
    std::int32_t Reference = 0;
};

// A reference waiting for the second pass: slot Index of Owner's members
// (classes) or slots (arrays).
struct Fixup {
    NrbfRecord* Owner;
    std::size_t Index;
    std::int32_t Target;
};

// Layout and library name kept per class id so that a later ClassWithId record can reuse them;
// Library is null for system classes.
struct LayoutSource {
    std::shared_ptr<const NrbfClassLayout> Layout;
    const std::string* Library;
};

// Holds the read position and all decoded state for one call of Decode; its public members are
// taken over by the payload afterwards.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Reads the whole stream and is called once. The header is type byte 0, the root id, a header
    // id, then major and minor version, which must be 1 and 0.
    void Run() {
        if (bytes_.empty()) {
            Fail("the data is empty");
        }
        if (U8() != kHeader) {
            // Points the error at the start of the data rather than after the bad byte.
            pos_ = 0;
            Fail("it does not start with a serialization header");
        }
        root_id_ = I32();
        (void)I32(); // header id
        const std::int32_t major = I32();
        const std::int32_t minor = I32();
        if (major != 1 || minor != 0) {
            Fail("format version " + std::to_string(major) + "." + std::to_string(minor) +
                 " is not supported");
        }
        // The top level accepts only library and object records until the end record; anything
        // else, such as a bare reference or null, is refused with the offset of its type byte.
        for (;;) {
            const std::size_t at = pos_;
            const std::uint8_t type = U8();
            if (type == kMessageEnd) {
                break;
            }
            if (type == kBinaryLibrary) {
                ReadLibrary();
            } else if (IsObjectRecord(type)) {
                ReadObject(type, 0);
            } else {
                pos_ = at;
                Fail("record type " + std::to_string(type) + " cannot stand here");
            }
        }
        // References are patched before the root is looked up, so a root defined anywhere in the
        // stream is found.
        Resolve();
        const auto it = by_id.find(root_id_);
        if (it == by_id.end()) {
            FailWhole("the root object " + std::to_string(root_id_) + " is missing");
        }
        root = it->second;
    }

    // Owns every record, including boxed primitives that have no id; pointers to records stay
    // valid when the vector grows or moves because each record lives on the heap.
    std::vector<std::unique_ptr<NrbfRecord>> records;
    // Only records with an id: strings, classes and arrays.
    std::unordered_map<std::int32_t, NrbfRecord*> by_id;
    // Names are boxed so that LibraryName pointers in classes stay valid as the map grows or is
    // moved.
    std::unordered_map<std::int32_t, std::unique_ptr<std::string>> libraries;
    const NrbfRecord* root = nullptr;

private:
    // The reported offset is pos_, which callers rewind to the start of the bad item before
    // calling.
    [[noreturn]] void Fail(const std::string& what) const {
        throw InvalidDataError("The file is not a valid binary cache: " + what + " (at byte " +
                               std::to_string(pos_) + ").");
    }
    // For errors found in Resolve or in the root lookup, where no single byte position applies.
    [[noreturn]] static void FailWhole(const std::string& what) {
        throw InvalidDataError("The file is not a valid binary cache: " + what + ".");
    }

    std::size_t Left() const noexcept { return bytes_.size() - pos_; }

    // Every read goes through this check, so truncated data fails instead of reading past the
    // span.
    void Need(std::size_t n) const {
        if (Left() < n) {
            Fail("the data ends too early");
        }
    }

    // Assembles n bytes, least significant first: bytes 0x34 0x12 with n 2 give 0x1234. It
    // advances pos_ past them.
    std::uint64_t LittleEndian(std::size_t n) {
        Need(n);
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            v |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << (8 * i);
        }
        pos_ += n;
        return v;
    }

    std::uint8_t U8() { return static_cast<std::uint8_t>(LittleEndian(1)); }
    // The unsigned value is converted to a signed two's complement value, so bytes FF FF FF FF
    // give -1.
    std::int32_t I32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(LittleEndian(4))); }

    // Reads an int32 that must not be negative; on failure the position steps back to the start of
    // the count.
    std::int32_t Count(const char* what) {
        const std::int32_t n = I32();
        if (n < 0) {
            pos_ -= 4;
            Fail(std::string("a negative ") + what);
        }
        return n;
    }

    // How many items of at least min_size bytes the rest of the data can
    // still hold: the most that is ever reserved for a claimed count.
    std::size_t Reservable(std::uint64_t claimed, std::size_t min_size) const noexcept {
        // A claimed 1,000,000 members with 10 bytes left and min_size 1 reserves only 10; the
        // vector still grows if more items are actually read.
        return static_cast<std::size_t>(std::min<std::uint64_t>(claimed, Left() / min_size));
    }

    // A length of 1 to 5 bytes, 7 bits each, then that many bytes of UTF-8.
    std::string String() {
        // The length is 7-bit groups, low group first, with the top bit meaning another byte
        // follows: bytes 0x96 0x01 give 0x16 + (1 << 7) = 150.
        std::uint32_t length = 0;
        for (int i = 0;; ++i) {
            const std::uint8_t b = U8();
            // The fifth byte may add only 3 more bits (28 + 3 = 31), so any value above 7 there is
            // refused.
            if (i == 4 && b > 0x07) {
                Fail("a text length does not fit 31 bits");
            }
            length |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) {
                break;
            }
        }
        Need(length);
        const std::string_view raw(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
        pos_ += length;
        // The raw bytes pass through util::SanitizeUtf8 before being stored.
        return util::SanitizeUtf8(raw);
    }

    // One UTF-8 sequence of 1 to 4 bytes, its length told by the lead byte.
    char32_t Char() {
        // The lead byte is peeked, not consumed, to size the sequence: F0 to F7 take 4 bytes, E0
        // to EF take 3, C0 to DF take 2, and anything else takes 1.
        Need(1);
        const std::uint8_t lead = bytes_[pos_];
        std::size_t n = 1;
        if (lead >= 0xF0 && lead <= 0xF7) {
            n = 4;
        } else if (lead >= 0xE0) {
            n = lead <= 0xEF ? 3 : 1;
        } else if (lead >= 0xC0) {
            n = 2;
        }
        Need(n);
        const std::string_view seq(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        std::size_t at = 0;
        const char32_t cp = util::DecodeUtf8(seq, at);
        // If decoding did not use exactly the n bytes taken, the result is util::kReplacementChar;
        // the n bytes are skipped either way.
        return at == n ? cp : util::kReplacementChar;
    }

    NrbfPrimitiveType PrimitiveType() {
        const std::uint8_t code = U8();
        // Codes 0, 4 and anything above 16 have no primitive type and are refused.
        if (code == 0 || code == 4 || code > static_cast<std::uint8_t>(NrbfPrimitiveType::UInt64)) {
            pos_ -= 1;
            Fail("unknown primitive type " + std::to_string(code));
        }
        return static_cast<NrbfPrimitiveType>(code);
    }

    // Reads one value of the given type in its wire form; Decimal is a length-prefixed text and
    // Char is a UTF-8 sequence, so both vary in size.
    NrbfPrimitive Primitive(NrbfPrimitiveType type) {
        switch (type) {
        case NrbfPrimitiveType::Boolean:
            return U8() != 0;
        case NrbfPrimitiveType::Byte:
            return U8();
        case NrbfPrimitiveType::SByte:
            return static_cast<std::int8_t>(U8());
        case NrbfPrimitiveType::Int16:
            return static_cast<std::int16_t>(static_cast<std::uint16_t>(LittleEndian(2)));
        case NrbfPrimitiveType::UInt16:
            return static_cast<std::uint16_t>(LittleEndian(2));
        case NrbfPrimitiveType::Int32:
            return I32();
        case NrbfPrimitiveType::UInt32:
            return static_cast<std::uint32_t>(LittleEndian(4));
        case NrbfPrimitiveType::Int64:
            return static_cast<std::int64_t>(LittleEndian(8));
        case NrbfPrimitiveType::UInt64:
            return LittleEndian(8);
        case NrbfPrimitiveType::Single:
            return std::bit_cast<float>(static_cast<std::uint32_t>(LittleEndian(4)));
        case NrbfPrimitiveType::Double:
            return std::bit_cast<double>(LittleEndian(8));
        case NrbfPrimitiveType::Char:
            return Char();
        case NrbfPrimitiveType::Decimal:
            return NrbfDecimal{String()};
        case NrbfPrimitiveType::TimeSpan:
            return util::TimeSpan{static_cast<std::int64_t>(LittleEndian(8))};
        case NrbfPrimitiveType::DateTime: {
            // The low 62 bits are ticks, the top two the kind (3 is a local
            // time in the repeated hour of a daylight-saving change).
            const std::uint64_t raw = LittleEndian(8);
            // Masks off the top two bits to keep the 62-bit tick count.
            const auto ticks = static_cast<std::int64_t>(raw & ((std::uint64_t{1} << 62) - 1));
            if (ticks > util::DateTime::kMaxTicks) {
                pos_ -= 8;
                Fail("a date lies beyond the year 9999");
            }
            const std::uint64_t kind = raw >> 62;
            return util::DateTime{ticks, kind == 0   ? util::DateTimeKind::Unspecified
                                         : kind == 1 ? util::DateTimeKind::Utc
                                                     : util::DateTimeKind::Local};
        }
        }
        // Reached only if type holds a value outside the enumerators, since every enumerator
        // returns above.
        Fail("unknown primitive type");
    }

    NrbfBinaryType BinaryType() {
        const std::uint8_t code = U8();
        // Codes 0 to 7 are the binary types; higher codes are refused.
        if (code > static_cast<std::uint8_t>(NrbfBinaryType::PrimitiveArray)) {
            pos_ -= 1;
            Fail("unknown member type " + std::to_string(code));
        }
        return static_cast<NrbfBinaryType>(code);
    }

    // The extra information that follows a member or element type.
    void TypeInfo(NrbfMemberType& t) {
        switch (t.Binary) {
        case NrbfBinaryType::Primitive:
        case NrbfBinaryType::PrimitiveArray:
            t.Primitive = PrimitiveType();
            break;
        case NrbfBinaryType::SystemClass:
            t.ClassName = String();
            break;
        case NrbfBinaryType::Class:
            t.ClassName = String();
            (void)I32(); // library id of the member's class: not needed
            break;
        // String, Object and the three array types carry no extra information.
        default:
            break;
        }
    }

    // A library is an id and a name; ids must be unique, and classes refer to libraries by id.
    void ReadLibrary() {
        const std::size_t at = pos_;
        const std::int32_t id = I32();
        std::string name = String();
        // A repeated id rewinds to the record's id so that the error names its offset.
        if (libraries.contains(id)) {
            pos_ = at;
            Fail("library id " + std::to_string(id) + " appears twice");
        }
        libraries.emplace(id, std::make_unique<std::string>(std::move(name)));
    }

    // Each record is appended to records, which owns it; the returned pointer stays valid.
    NrbfRecord* NewRecord(NrbfRecordKind kind) {
        records.push_back(std::make_unique<NrbfRecord>());
        records.back()->Kind = kind;
        return records.back().get();
    }

    // Adds the record to by_id; a second record with the same id fails with the offset at.
    void Register(NrbfRecord* r, std::size_t at) {
        if (!by_id.emplace(r->Id, r).second) {
            pos_ = at;
            Fail("object id " + std::to_string(r->Id) + " appears twice");
        }
    }

    // nesting counts how many inline records enclose this one; Value checks it before reading a
    // nested record.
    NrbfRecord* ReadObject(std::uint8_t type, int nesting) {
        switch (type) {
        // A string record is an id followed by a length-prefixed string, stored as a Primitive
        // record.
        case kBinaryObjectString: {
            const std::size_t at = pos_;
            NrbfRecord* r = NewRecord(NrbfRecordKind::Primitive);
            r->Id = I32();
            r->Value = String();
            Register(r, at);
            return r;
        }
        case kBinaryArray:
        case kArraySinglePrimitive:
        case kArraySingleObject:
        case kArraySingleString:
            return ReadArray(type, nesting);
        default:
            return ReadClass(type, nesting);
        }
    }

    // Reads class metadata, or reuses earlier metadata for ClassWithId, then reads the member
    // values in layout order.
    NrbfRecord* ReadClass(std::uint8_t type, int nesting) {
        const std::size_t at = pos_;
        NrbfRecord* r = NewRecord(NrbfRecordKind::Class);
        r->Class = std::make_unique<NrbfClass>();
        NrbfClass& c = *r->Class;
        r->Id = I32();
        // ClassWithId carries only its own id and the id of an earlier class whose layout and
        // library it reuses.
        if (type == kClassWithId) {
            const std::int32_t metadata_id = I32();
            const auto it = layouts_.find(metadata_id);
            if (it == layouts_.end()) {
                pos_ = at;
                Fail("a class refers to the layout of object " + std::to_string(metadata_id) +
                     ", which is not an earlier class");
            }
            c.Layout = it->second.Layout;
            c.LibraryName = it->second.Library;
        } else {
            auto layout = std::make_shared<NrbfClassLayout>();
            layout->TypeName = String();
            // The member count must not be negative; that many names follow one after another.
            const std::int32_t count = Count("member count");
            layout->MemberNames.reserve(Reservable(static_cast<std::uint64_t>(count), 1));
            for (std::int32_t i = 0; i < count; ++i) {
                layout->MemberNames.push_back(String());
            }
            // Only the two WithMembersAndTypes forms list types: all binary types come first, then
            // their extra information in the same order, which is why TypeInfo runs in a second
            // loop.
            if (type == kSystemClassWithMembersAndTypes || type == kClassWithMembersAndTypes) {
                layout->MemberTypes.reserve(Reservable(static_cast<std::uint64_t>(count), 1));
                for (std::int32_t i = 0; i < count; ++i) {
                    layout->MemberTypes.push_back({BinaryType(), std::nullopt, {}});
                }
                for (auto& t : layout->MemberTypes) {
                    TypeInfo(t);
                }
            }
            // System classes carry no library id; the others end their metadata with a library id
            // that must already be defined.
            layout->IsSystemClass =
                type == kSystemClassWithMembers || type == kSystemClassWithMembersAndTypes;
            if (!layout->IsSystemClass) {
                const std::int32_t library_id = I32();
                const auto lib = libraries.find(library_id);
                if (lib == libraries.end()) {
                    pos_ -= 4;
                    Fail("a class names library " + std::to_string(library_id) +
                         ", which is not defined before it");
                }
                c.LibraryName = lib->second.get();
            }
            c.Layout = std::move(layout);
        }
        // Registered before its members are read, so nested ClassWithId records can reuse this
        // layout, and a duplicate-id error points at this record.
        Register(r, at);
        // insert_or_assign keyed by this record's id, so a ClassWithId record also becomes a
        // source of the same layout.
        layouts_.insert_or_assign(r->Id, LayoutSource{c.Layout, c.LibraryName});

        const NrbfClassLayout& layout = *c.Layout;
        const std::size_t n = layout.MemberNames.size();
        c.Members.reserve(Reservable(n, 1));
        for (std::size_t i = 0; i < n; ++i) {
            // Members typed Primitive are written bare, with no record type byte. All other
            // members, and every member of a form without types, are read through Value.
            if (!layout.MemberTypes.empty() && layout.MemberTypes[i].Binary == NrbfBinaryType::Primitive) {
                c.Members.emplace_back(Primitive(*layout.MemberTypes[i].Primitive));
                continue;
            }
            const std::size_t value_at = pos_;
            ReadValue v = Value(nesting);
            switch (v.Kind) {
            case ReadValue::What::Null:
                c.Members.emplace_back(std::monostate{});
                break;
            // A run of nulls is allowed only inside arrays.
            case ReadValue::What::NullRun:
                pos_ = value_at;
                Fail("a run of nulls stands outside an array");
            case ReadValue::What::Primitive:
                c.Members.emplace_back(std::move(v.Primitive));
                break;
            case ReadValue::What::Record:
                c.Members.emplace_back(static_cast<const NrbfRecord*>(v.Record));
                break;
            case ReadValue::What::Reference:
                // The index is taken before the placeholder null is appended, so it points at that
                // placeholder, which Resolve overwrites.
                fixups_.push_back({r, c.Members.size(), v.Reference});
                c.Members.emplace_back(std::monostate{});
                break;
            }
        }
        return r;
    }

    // The kind starts as ArrayOfRecords and is narrowed once the element type is known.
    NrbfRecord* ReadArray(std::uint8_t type, int nesting) {
        const std::size_t at = pos_;
        NrbfRecord* r = NewRecord(NrbfRecordKind::ArrayOfRecords);
        r->Array = std::make_unique<NrbfArray>();
        NrbfArray& a = *r->Array;
        r->Id = I32();
        if (type == kBinaryArray) {
            const std::uint8_t array_type = U8();
            if (array_type > static_cast<std::uint8_t>(NrbfArrayType::RectangularOffset)) {
                pos_ -= 1;
                Fail("unknown array type " + std::to_string(array_type));
            }
            a.Type = static_cast<NrbfArrayType>(array_type);
            const std::int32_t rank = I32();
            if (rank < 1 || rank > kMaxRank) {
                pos_ -= 4;
                Fail("an array of rank " + std::to_string(rank));
            }
            // The total element count is the product of the lengths: lengths 3 and 4 give 12. A
            // product that overflows 64 bits is refused.
            a.Length = 1;
            for (std::int32_t i = 0; i < rank; ++i) {
                const std::int32_t length = Count("array length");
                a.Lengths.push_back(length);
                if (__builtin_mul_overflow(a.Length, static_cast<std::uint64_t>(length), &a.Length)) {
                    Fail("an array claims too many elements");
                }
            }
            // Only the offset forms carry lower bounds, one per dimension.
            if (a.Type == NrbfArrayType::SingleOffset || a.Type == NrbfArrayType::JaggedOffset ||
                a.Type == NrbfArrayType::RectangularOffset) {
                for (std::int32_t i = 0; i < rank; ++i) {
                    a.LowerBounds.push_back(I32());
                }
            }
            a.ElementType.Binary = BinaryType();
            TypeInfo(a.ElementType);
            // Only a one-dimensional array of type Single gets one of the three plain kinds; any
            // other shape is OtherArray.
            if (a.Type == NrbfArrayType::Single && rank == 1) {
                r->Kind = a.ElementType.Binary == NrbfBinaryType::Primitive
                              ? NrbfRecordKind::ArrayOfPrimitives
                          : a.ElementType.Binary == NrbfBinaryType::String ? NrbfRecordKind::ArrayOfStrings
                                                                           : NrbfRecordKind::ArrayOfRecords;
            } else {
                r->Kind = NrbfRecordKind::OtherArray;
            }
        } else {
            // The three short forms are one-dimensional and zero-based: an id, a length, and for
            // primitive arrays the element type.
            const std::int32_t length = Count("array length");
            a.Lengths.push_back(length);
            a.Length = static_cast<std::uint64_t>(length);
            if (type == kArraySinglePrimitive) {
                r->Kind = NrbfRecordKind::ArrayOfPrimitives;
                a.ElementType = {NrbfBinaryType::Primitive, PrimitiveType(), {}};
            } else if (type == kArraySingleString) {
                r->Kind = NrbfRecordKind::ArrayOfStrings;
                a.ElementType.Binary = NrbfBinaryType::String;
            } else {
                // ArraySingleObject keeps the default ArrayOfRecords kind.
                a.ElementType.Binary = NrbfBinaryType::Object;
            }
        }
        // Registered before its elements are read, as with classes.
        Register(r, at);
        Elements(r, nesting);
        return r;
    }

    void Elements(NrbfRecord* r, int nesting) {
        NrbfArray& a = *r->Array;
        // Primitive elements follow bare, with no record type bytes, so the whole length is
        // checked against the data first: 100 Int32 elements with 40 bytes left gives 40 / 4 = 10,
        // which is below 100, so it fails.
        if (a.ElementType.Binary == NrbfBinaryType::Primitive) {
            const NrbfPrimitiveType p = *a.ElementType.Primitive;
            const std::size_t size = MinPrimitiveSize(p);
            if (a.Length > Left() / size) {
                Fail("an array claims " + std::to_string(a.Length) + " elements, more than the data holds");
            }
            a.Slots.reserve(static_cast<std::size_t>(a.Length));
            for (std::uint64_t i = 0; i < a.Length; ++i) {
                a.Slots.push_back({Primitive(p), 1});
            }
            return;
        }
        const bool strings = r->Kind == NrbfRecordKind::ArrayOfStrings;
        // Other elements are read through Value, one slot per value or per run of nulls, until the
        // element count is reached.
        a.Slots.reserve(Reservable(a.Length, 1));
        std::uint64_t filled = 0;
        while (filled < a.Length) {
            const std::size_t at = pos_;
            ReadValue v = Value(nesting);
            switch (v.Kind) {
            case ReadValue::What::Null:
                a.Slots.push_back({std::monostate{}, 1});
                ++filled;
                break;
            case ReadValue::What::NullRun:
                // A run must cover at least one element and must not pass the end: with Length 10
                // and 7 filled, a run of 4 fails.
                if (v.Count <= 0 || static_cast<std::uint64_t>(v.Count) > a.Length - filled) {
                    pos_ = at;
                    Fail(v.Count <= 0 ? "an empty run of nulls"
                                      : "a run of nulls passes the end of its array");
                }
                a.Slots.push_back({std::monostate{}, static_cast<std::uint32_t>(v.Count)});
                filled += static_cast<std::uint64_t>(v.Count);
                break;
            case ReadValue::What::Primitive: {
                if (strings) {
                    pos_ = at;
                    Fail("a string array holds a value that is not a string");
                }
                // A typed primitive is boxed into a record with no id, owned by records but absent
                // from by_id.
                NrbfRecord* boxed = NewRecord(NrbfRecordKind::Primitive);
                boxed->Value = std::move(v.Primitive);
                a.Slots.push_back({static_cast<const NrbfRecord*>(boxed), 1});
                ++filled;
                break;
            }
            case ReadValue::What::Record:
                if (strings && !IsString(*v.Record)) {
                    pos_ = at;
                    Fail("a string array holds a record that is not a string");
                }
                a.Slots.push_back({static_cast<const NrbfRecord*>(v.Record), 1});
                ++filled;
                break;
            case ReadValue::What::Reference:
                // As for class members, the slot index points at the null placeholder pushed next.
                fixups_.push_back({r, a.Slots.size(), v.Reference});
                a.Slots.push_back({std::monostate{}, 1});
                ++filled;
                break;
            }
        }
    }

    // One member value or array element, with any library records before it.
    ReadValue Value(int nesting) {
        // Library records may come before a value and are consumed by the loop; every other type
        // byte ends it.
        for (;;) {
            const std::size_t at = pos_;
            const std::uint8_t type = U8();
            ReadValue v;
            switch (type) {
            case kBinaryLibrary:
                ReadLibrary();
                continue;
            case kMemberReference:
                v.Kind = ReadValue::What::Reference;
                v.Reference = I32();
                return v;
            case kObjectNull:
                return v;
            case kObjectNullMultiple256:
                v.Kind = ReadValue::What::NullRun;
                // ObjectNullMultiple256 holds a count of up to 255 in one byte; ObjectNullMultiple
                // holds an int32, whose sign Elements checks.
                v.Count = U8();
                return v;
            case kObjectNullMultiple:
                v.Kind = ReadValue::What::NullRun;
                v.Count = I32();
                return v;
            case kMemberPrimitiveTyped:
                v.Kind = ReadValue::What::Primitive;
                v.Primitive = Primitive(PrimitiveType());
                return v;
            default:
                if (!IsObjectRecord(type)) {
                    pos_ = at;
                    Fail("record type " + std::to_string(type) + " cannot stand here");
                }
                // The depth limit applies only to inline object records; references, nulls and
                // primitives add no depth.
                if (nesting >= NrbfDecoder::kMaxNesting) {
                    pos_ = at;
                    Fail("records nest deeper than " + std::to_string(NrbfDecoder::kMaxNesting) + " levels");
                }
                v.Kind = ReadValue::What::Record;
                v.Record = ReadObject(type, nesting + 1);
                return v;
            }
        }
    }

    // Patches every queued reference now that all ids are known: class owners write into Members
    // and array owners into Slots at the recorded index.
    void Resolve() {
        for (const Fixup& f : fixups_) {
            const auto it = by_id.find(f.Target);
            if (it == by_id.end()) {
                FailWhole("a reference to object " + std::to_string(f.Target) + ", which it does not hold");
            }
            const NrbfRecord* target = it->second;
            if (f.Owner->Class) {
                f.Owner->Class->Members[f.Index] = target;
                continue;
            }
            // A string array may refer only to string records; this check needs the target, so it
            // runs here rather than when the reference was read.
            if (f.Owner->Kind == NrbfRecordKind::ArrayOfStrings && !IsString(*target)) {
                FailWhole("a string array refers to object " + std::to_string(f.Target) +
                          ", which is not a string");
            }
            f.Owner->Array->Slots[f.Index].Value = target;
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    // The root object id from the header, looked up in Run after all records are read.
    std::int32_t root_id_ = 0;
    // Keyed by the object id of each class that defines or reuses a layout.
    std::unordered_map<std::int32_t, LayoutSource> layouts_;
    // References in stream order, each applied once in Resolve.
    std::vector<Fixup> fixups_;
};

} // namespace

// Any InvalidDataError from Run propagates, and the partly filled Reader is discarded. The record
// pointers move into the payload and the records stay where they are, so the addresses held by
// records, by_id and root stay valid.
NrbfPayload NrbfDecoder::Decode(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    reader.Run();
    NrbfPayload payload;
    payload.records_ = std::move(reader.records);
    payload.by_id_ = std::move(reader.by_id);
    payload.libraries_ = std::move(reader.libraries);
    payload.root_ = reader.root;
    return payload;
}

} // namespace dorvane::core::migration
