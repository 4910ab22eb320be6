#include "core/migration/legacy_binary_importer.hpp"

#include "core/json/json_date.hpp"
#include "core/json/json_writer.hpp"
#include "core/migration/nrbf_decoder.hpp"
#include "core/util/errors.hpp"
#include "core/util/file_io.hpp"
#include "core/util/text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dorvane::core::migration {

namespace {

using util::InvalidDataError;

// A bound on the work beside the one on the output: every record, member and
// array element visited costs a step. The text cap alone lets a tiny payload
// (a null run of millions) through as 64 MiB of nulls, whose parse then takes
// seconds and gigabytes.
constexpr std::uint64_t kMaxSteps = LegacyBinaryImporter::kMaxValues;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

template <class... F> struct Overloaded : F... {
    using F::operator()...;
};
template <class... F> Overloaded(F...) -> Overloaded<F...>;

[[noreturn]] void TooLarge() {
    throw InvalidDataError("The binary cache is too large to convert: its JSON form would pass 64 MiB "
                           "or 1,000,000 values. Records that many branches share are written out once "
                           "per branch.");
}

void AppendTwo(std::string& out, std::uint64_t v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

// The constant ("c") form: [-][d.]hh:mm:ss[.fffffff], the fraction only when
// it is not zero.
std::string FormatTimeSpan(util::TimeSpan span) {
    std::string out;
    // Through unsigned arithmetic, so the smallest span does not overflow.
    std::uint64_t t = static_cast<std::uint64_t>(span.Ticks);
    if (span.Ticks < 0) {
        out.push_back('-');
        t = ~t + 1;
    }
    const auto per_day = static_cast<std::uint64_t>(util::kTicksPerDay);
    const std::uint64_t days = t / per_day;
    t %= per_day;
    if (days != 0) {
        out += std::to_string(days);
        out.push_back('.');
    }
    AppendTwo(out, t / static_cast<std::uint64_t>(util::kTicksPerHour));
    t %= static_cast<std::uint64_t>(util::kTicksPerHour);
    out.push_back(':');
    AppendTwo(out, t / static_cast<std::uint64_t>(util::kTicksPerMinute));
    t %= static_cast<std::uint64_t>(util::kTicksPerMinute);
    out.push_back(':');
    AppendTwo(out, t / static_cast<std::uint64_t>(util::kTicksPerSecond));
    const std::uint64_t fraction = t % static_cast<std::uint64_t>(util::kTicksPerSecond);
    if (fraction != 0) {
        const std::string digits = std::to_string(fraction);
        out.push_back('.');
        out.append(7 - digits.size(), '0');
        out += digits;
    }
    return out;
}

bool IsCollection(std::string_view type_name) noexcept {
    return util::StartsWith(type_name, "System.Collections.ObjectModel.") ||
           util::StartsWith(type_name, "System.Collections.Generic.");
}

class Converter {
    struct Key {
        std::size_t Index;
        std::string Name;
    };
    struct Shape {
        std::string Type;
        std::vector<Key> Keys;
        bool IsEnum = false;
        std::optional<std::size_t> ListItems;
        std::optional<std::size_t> ListSize;
        std::optional<std::size_t> WrappedItems;
    };
    struct ShapeId {
        const NrbfClassLayout* Layout;
        const std::string* Library;
        bool operator==(const ShapeId&) const = default;
    };
    struct ShapeHash {
        std::size_t operator()(const ShapeId& id) const noexcept {
            return std::hash<const void*>()(id.Layout) ^ (std::hash<const void*>()(id.Library) << 1);
        }
    };

public:
    Converter()
        : writer_([this](std::string_view piece) { Append(piece); },
                  json::JsonWriterOptions{json::JsonLayout::Compact, json::JsonEscaping::AsciiOnly}) {}

    std::string Run(const NrbfRecord& root) {
        WriteRecord(root, 0);
        writer_.Flush();
        return std::move(out_);
    }

private:
    void Append(std::string_view piece) {
        if (piece.size() > LegacyBinaryImporter::kMaxJsonBytes - out_.size()) {
            TooLarge();
        }
        out_ += piece;
    }

    // The depth limit keeps the path short: a scan beats a hash set here.
    bool OnPath(const NrbfRecord* r) const noexcept {
        const NrbfRecord* const* p = path_.data();
        for (std::size_t i = 0, n = path_.size(); i < n; ++i) {
            if (p[i] == r) {
                return true;
            }
        }
        return false;
    }

    void Step() {
        if (++steps_ > kMaxSteps) {
            TooLarge();
        }
    }

    // A record in place of a member value or an element: null when it lies
    // too deep or closes a cycle. The path holds exactly the records from the
    // root to here; a record shared by two branches is written in each.
    void WriteRecord(const NrbfRecord& r, int depth) {
        Step();
        if (depth > LegacyBinaryImporter::kMaxDepth || OnPath(&r)) {
            writer_.Null();
            return;
        }
        path_.push_back(&r);
        struct Leave {
            std::vector<const NrbfRecord*>& path;
            ~Leave() { path.pop_back(); }
        } leave{path_};

        switch (r.Kind) {
        case NrbfRecordKind::Primitive:
            WritePrimitive(r.Value);
            break;
        case NrbfRecordKind::ArrayOfRecords:
            WriteArray(*r.Array, depth, kNoLimit);
            break;
        case NrbfRecordKind::ArrayOfStrings:
            WriteStrings(*r.Array);
            break;
        case NrbfRecordKind::Class:
            WriteClass(*r.Class, depth);
            break;
        default: // arrays of primitives, jagged and rectangular arrays
            writer_.Null();
            break;
        }
    }

    void WriteMember(const NrbfRawValue& v, int depth) {
        if (v.Primitive != nullptr) {
            WritePrimitive(*v.Primitive);
        } else if (v.Record != nullptr) {
            WriteRecord(*v.Record, depth);
        } else {
            writer_.Null();
        }
    }

    // The first limit elements, each at depth + 1.
    void WriteArray(const NrbfArray& a, int depth, std::uint64_t limit) {
        writer_.StartArray();
        std::uint64_t written = 0;
        for (const NrbfArraySlot& slot : a.Slots) {
            if (written >= limit) {
                break;
            }
            if (const auto* r = std::get_if<const NrbfRecord*>(&slot.Value)) {
                WriteRecord(**r, depth + 1);
                ++written;
            } else if (const auto* p = std::get_if<NrbfPrimitive>(&slot.Value)) {
                Step();
                WritePrimitive(*p);
                ++written;
            } else {
                const std::uint64_t n = std::min<std::uint64_t>(slot.Count, limit - written);
                for (std::uint64_t i = 0; i < n; ++i) {
                    Step();
                    writer_.Null();
                }
                written += n;
            }
        }
        writer_.EndArray();
    }

    void WriteStrings(const NrbfArray& a) {
        writer_.StartArray();
        for (const NrbfArraySlot& slot : a.Slots) {
            if (const auto* r = std::get_if<const NrbfRecord*>(&slot.Value)) {
                Step();
                writer_.String(std::get<std::string>((*r)->Value));
                continue;
            }
            for (std::uint32_t i = 0; i < slot.Count; ++i) {
                Step();
                writer_.Null();
            }
        }
        writer_.EndArray();
    }

    void WriteClass(const NrbfClass& c, int depth) {
        const Shape& shape = ShapeOf(c);

        // An enumeration value is written as its number.
        if (shape.IsEnum) {
            const NrbfRawValue v = c.RawValue(0);
            if (v.Primitive != nullptr) {
                WritePrimitive(*v.Primitive);
            } else {
                writer_.Null();
            }
            return;
        }

        // A list: the used part of its backing array.
        if (shape.ListItems && shape.ListSize) {
            const NrbfRawValue backing = c.RawValue(*shape.ListItems);
            if (backing.Record != nullptr && backing.Record->Kind == NrbfRecordKind::ArrayOfRecords) {
                std::uint64_t limit = kNoLimit;
                const NrbfRawValue n = c.RawValue(*shape.ListSize);
                if (n.Primitive != nullptr) {
                    if (const auto* count = std::get_if<std::int32_t>(n.Primitive)) {
                        limit = *count < 0 ? 0 : static_cast<std::uint64_t>(*count);
                    }
                }
                WriteArray(*backing.Record->Array, depth, limit);
                return;
            }
        }

        // A collection wrapper stands for the list it wraps.
        if (shape.WrappedItems) {
            const NrbfRawValue inner = c.RawValue(*shape.WrappedItems);
            if (inner.Record != nullptr) {
                WriteRecord(*inner.Record, depth + 1);
                return;
            }
        }

        writer_.StartObject();
        writer_.PropertyName("$type");
        writer_.String(shape.Type);
        for (const Key& k : shape.Keys) {
            Step();
            writer_.PropertyName(k.Name);
            WriteMember(c.RawValue(k.Index), depth + 1);
        }
        writer_.EndObject();
    }

    // What the rules need to know of a class, worked out once per layout and
    // library, so that members which are skipped cost nothing however often
    // their class is written.
    const Shape& ShapeOf(const NrbfClass& c) {
        auto [it, added] = shapes_.try_emplace(ShapeId{c.Layout.get(), c.LibraryName});
        Shape& shape = it->second;
        if (!added) {
            return shape;
        }
        const auto& names = c.MemberNames();
        shape.IsEnum = names.size() == 1 && names[0] == "value__";
        shape.ListItems = c.IndexOf("_items");
        shape.ListSize = c.IndexOf("_size");
        shape.Type = c.TypeName() + ", ";
        if (c.LibraryName != nullptr) {
            shape.Type += std::string_view(*c.LibraryName).substr(0, c.LibraryName->find(','));
        }
        // The first of each non-empty normalized name, in payload order;
        // "$type" is taken already.
        std::unordered_set<std::string> seen{"$type"};
        bool items_seen = false;
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string key = LegacyBinaryImporter::Normalize(names[i]);
            if (key == "items" && !items_seen) {
                items_seen = true;
                if (IsCollection(c.TypeName())) {
                    shape.WrappedItems = i;
                }
            }
            if (!key.empty() && seen.insert(key).second) {
                shape.Keys.push_back({i, std::move(key)});
            }
        }
        return shape;
    }

    void WritePrimitive(const NrbfPrimitive& value) {
        std::visit(Overloaded{
                       [&](bool v) { writer_.Bool(v); },
                       [&](std::uint8_t v) { writer_.UInt(v); },
                       [&](std::int8_t v) { writer_.Int(v); },
                       [&](std::int16_t v) { writer_.Int(v); },
                       [&](std::uint16_t v) { writer_.UInt(v); },
                       [&](std::int32_t v) { writer_.Int(v); },
                       [&](std::uint32_t v) { writer_.UInt(v); },
                       [&](std::int64_t v) { writer_.Int(v); },
                       [&](std::uint64_t v) { writer_.UInt(v); },
                       [&](float v) {
                           RequireFinite(v);
                           // The shortest text of the single, not of its widened double.
                           char buf[32];
                           const auto r = std::to_chars(buf, buf + sizeof buf, v);
                           writer_.RawNumber(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
                       },
                       [&](double v) {
                           RequireFinite(v);
                           writer_.Double(v);
                       },
                       [&](char32_t v) {
                           std::string text;
                           util::AppendUtf8(text, v);
                           writer_.String(text);
                       },
                       [&](const NrbfDecimal& v) {
                           // Checked, so that no JSON can be spliced into the text through it.
                           if (!json::IsJsonNumber(v.Text)) {
                               throw InvalidDataError(
                                   "The binary cache holds a decimal value that is not a number.");
                           }
                           writer_.RawNumber(v.Text);
                       },
                       [&](util::TimeSpan v) { writer_.String(FormatTimeSpan(v)); },
                       [&](const util::DateTime& v) { writer_.String(json::FormatIsoDateTime(v)); },
                       [&](const std::string& v) { writer_.String(v); },
                   },
                   value);
    }

    static void RequireFinite(double v) {
        if (!std::isfinite(v)) {
            throw InvalidDataError("The binary cache holds a floating-point value that is not a finite "
                                   "number, which JSON cannot hold.");
        }
    }

    std::string out_;
    json::JsonWriter writer_;
    std::unordered_map<ShapeId, Shape, ShapeHash> shapes_;
    std::uint64_t steps_ = 0;
    std::vector<const NrbfRecord*> path_;
};

} // namespace

std::string LegacyBinaryImporter::ToJson(const NrbfPayload& payload) {
    Converter converter;
    return converter.Run(payload.Root());
}

std::string LegacyBinaryImporter::ToJson(std::span<const std::uint8_t> payload) {
    return ToJson(NrbfDecoder::Decode(payload));
}

std::vector<LegacyConnectionImporter::Item>
LegacyBinaryImporter::ParseFile(const std::filesystem::path& path,
                                const LegacyConnectionImporter::Unprotect& unprotect) {
    const std::string bytes = util::ReadAllBytes(path);
    const std::string json =
        ToJson(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return LegacyConnectionImporter::Parse(json, unprotect);
}

std::string LegacyBinaryImporter::Normalize(std::string_view name) {
    if (const std::size_t plus = name.rfind('+'); plus != std::string_view::npos) {
        name = name.substr(plus + 1); // inherited fields: "Base+_field"
    }
    if (name.empty()) {
        return {};
    }
    if (name.front() == '<') {
        // "<Name>k__BackingField" of an auto-property.
        const std::size_t close = name.find('>');
        if (close != std::string_view::npos && close >= 2) {
            return std::string(name.substr(1, close - 1));
        }
        return std::string(name);
    }
    if (name.front() == '_' && name.size() > 1) {
        std::size_t end = 1;
        const char32_t cp = util::DecodeUtf8(name, end);
        std::string out;
        const std::string_view second = name.substr(1, end - 1);
        // Above U+FFFF the character is a surrogate pair to .NET, which
        // leaves it alone.
        out += cp > 0xFFFF ? std::string(second) : util::ToUpperInvariant(second);
        out += name.substr(end);
        return out;
    }
    return std::string(name);
}

} // namespace dorvane::core::migration
