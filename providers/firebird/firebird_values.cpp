#include "providers/firebird/firebird_values.hpp"

#include "core/data/server_value_text.hpp"
#include "core/util/text.hpp"

#include <cstring>

namespace dorvane::providers::firebird_detail {

namespace data = core::data;
namespace util = core::util;

namespace {

constexpr unsigned kCharSetNone = 0;
constexpr unsigned kCharSetOctets = 1;
constexpr unsigned kCharSetUtf8 = 4;
// Longer texts go as blobs: VARCHAR stops at 32765 bytes.
constexpr std::size_t kMaxVaryingBytes = 32000;

template <typename T> T Load(const unsigned char* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void Store(unsigned char* p, T v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

unsigned BytesPerChar(unsigned charset) noexcept {
    return charset == kCharSetUtf8 ? 4 : 1;
}

data::DbValue Scaled(std::int64_t value, int scale) {
    if (scale >= 0) {
        return data::DbValue(value);
    }
    std::string text = std::to_string(value);
    const bool negative = !text.empty() && text.front() == '-';
    std::string magnitude = negative ? text.substr(1) : text;
    const std::size_t places = static_cast<std::size_t>(-scale);
    if (magnitude.size() <= places) {
        magnitude.insert(0, places - magnitude.size() + 1, '0');
    }
    magnitude.insert(magnitude.size() - places, ".");
    return data::DbValue(*data::Decimal::Parse((negative ? "-" : "") + magnitude));
}

// The first n code points of text; CHAR(n) in UTF8 pads its 4n bytes with
// blanks, of which only those up to n characters belong to the value.
std::string FirstCodePoints(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < text.size() && count < n) {
        util::DecodeUtf8(text, pos);
        ++count;
    }
    return std::string(text.substr(0, pos));
}

data::DbValue Text(const Column& c, std::string_view bytes) {
    if (c.CharSet == kCharSetOctets) {
        return data::DbValue(data::Bytes(bytes.begin(), bytes.end()));
    }
    return data::DbValue(std::string(bytes));
}

util::CivilTime Civil(Handle& h, ISC_DATE date) {
    unsigned y = 0, m = 0, d = 0;
    h.util->decodeDate(date, &y, &m, &d);
    util::CivilTime c;
    c.Year = static_cast<int>(y);
    c.Month = static_cast<int>(m);
    c.Day = static_cast<int>(d);
    return c;
}

void Clock(Handle& h, ISC_TIME time, util::CivilTime& c) {
    unsigned hh = 0, mm = 0, ss = 0, fr = 0;
    h.util->decodeTime(time, &hh, &mm, &ss, &fr);
    c.Hour = static_cast<int>(hh);
    c.Minute = static_cast<int>(mm);
    c.Second = static_cast<int>(ss);
    c.FractionTicks = static_cast<std::int64_t>(fr) * 1000; // 1/10000 s
}

data::DbValue ReadBlob(Handle& h, Firebird::ThrowStatusWrapper* status, Firebird::ITransaction* tra,
                       const Column& c, const unsigned char* p) {
    ISC_QUAD id = Load<ISC_QUAD>(p);
    Firebird::IBlob* blob = h.attachment->openBlob(status, tra, &id, 0, nullptr);
    std::string bytes;
    try {
        unsigned char chunk[32768];
        for (;;) {
            unsigned got = 0;
            const int rc = blob->getSegment(status, sizeof chunk, chunk, &got);
            if (rc != Firebird::IStatus::RESULT_OK && rc != Firebird::IStatus::RESULT_SEGMENT) {
                break;
            }
            bytes.append(reinterpret_cast<const char*>(chunk), got);
        }
        blob->close(status);
    } catch (...) {
        blob->release();
        throw;
    }
    if (c.SubType == 1 && c.CharSet != kCharSetOctets) {
        return data::DbValue(std::move(bytes));
    }
    return data::DbValue(data::Bytes(bytes.begin(), bytes.end()));
}

} // namespace

std::vector<Column> ReadColumns(Firebird::ThrowStatusWrapper* status, Firebird::IMessageMetadata* meta) {
    std::vector<Column> columns;
    const unsigned n = meta->getCount(status);
    for (unsigned i = 0; i < n; ++i) {
        Column c;
        const char* alias = meta->getAlias(status, i);
        c.Name = alias != nullptr && *alias != '\0' ? alias : meta->getField(status, i);
        c.Type = meta->getType(status, i) & ~1U;
        c.SubType = meta->getSubType(status, i);
        c.Scale = meta->getScale(status, i);
        c.Length = meta->getLength(status, i);
        c.CharSet = meta->getCharSet(status, i);
        c.Offset = meta->getOffset(status, i);
        c.NullOffset = meta->getNullOffset(status, i);
        columns.push_back(std::move(c));
    }
    return columns;
}

std::string TypeName(const Column& c) {
    switch (c.Type) {
    case SQL_TEXT:
        return "CHAR";
    case SQL_VARYING:
        return "VARCHAR";
    case SQL_SHORT:
        return c.Scale < 0 ? "NUMERIC" : "SMALLINT";
    case SQL_LONG:
        return c.Scale < 0 ? "NUMERIC" : "INTEGER";
    case SQL_INT64:
        return c.Scale < 0 ? "NUMERIC" : "BIGINT";
    case SQL_FLOAT:
        return "FLOAT";
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return "DOUBLE PRECISION";
    case SQL_TIMESTAMP:
        return "TIMESTAMP";
    case SQL_TYPE_DATE:
        return "DATE";
    case SQL_TYPE_TIME:
        return "TIME";
    case SQL_BOOLEAN:
        return "BOOLEAN";
    case SQL_BLOB:
        return "BLOB";
    default:
        return "TYPE " + std::to_string(c.Type);
    }
}

data::ValueKind FieldType(const Column& c) {
    switch (c.Type) {
    case SQL_TEXT:
    case SQL_VARYING:
        return c.CharSet == kCharSetOctets ? data::ValueKind::Bytes : data::ValueKind::String;
    case SQL_SHORT:
        return c.Scale < 0 ? data::ValueKind::Decimal : data::ValueKind::Int16;
    case SQL_LONG:
        return c.Scale < 0 ? data::ValueKind::Decimal : data::ValueKind::Int32;
    case SQL_INT64:
        return c.Scale < 0 ? data::ValueKind::Decimal : data::ValueKind::Int64;
    case SQL_FLOAT:
        return data::ValueKind::Single;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return data::ValueKind::Double;
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
        return data::ValueKind::DateTime;
    case SQL_TYPE_TIME:
        return data::ValueKind::TimeSpan;
    case SQL_BOOLEAN:
        return data::ValueKind::Boolean;
    case SQL_BLOB:
        return c.SubType == 1 ? data::ValueKind::String : data::ValueKind::Bytes;
    default:
        return data::ValueKind::Object;
    }
}

data::DbValue ReadCell(Handle& h, Firebird::ThrowStatusWrapper* status, Firebird::ITransaction* tra,
                       const Column& c, const unsigned char* buffer) {
    if (Load<short>(buffer + c.NullOffset) != 0) {
        return {};
    }
    const unsigned char* p = buffer + c.Offset;
    switch (c.Type) {
    case SQL_TEXT: {
        const std::string_view all(reinterpret_cast<const char*>(p), c.Length);
        if (c.CharSet == kCharSetOctets) {
            return Text(c, all);
        }
        return data::DbValue(FirstCodePoints(all, c.Length / BytesPerChar(c.CharSet)));
    }
    case SQL_VARYING: {
        const auto length = Load<std::uint16_t>(p);
        return Text(c, std::string_view(reinterpret_cast<const char*>(p + 2), length));
    }
    case SQL_SHORT:
        return c.Scale < 0 ? Scaled(Load<std::int16_t>(p), c.Scale) : data::DbValue(Load<std::int16_t>(p));
    case SQL_LONG:
        return c.Scale < 0 ? Scaled(Load<std::int32_t>(p), c.Scale) : data::DbValue(Load<std::int32_t>(p));
    case SQL_INT64:
        return Scaled(Load<std::int64_t>(p), c.Scale);
    case SQL_FLOAT:
        return data::DbValue(Load<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return data::DbValue(Load<double>(p));
    case SQL_TIMESTAMP: {
        const auto ts = Load<ISC_TIMESTAMP>(p);
        util::CivilTime civil = Civil(h, ts.timestamp_date);
        Clock(h, ts.timestamp_time, civil);
        return data::DbValue(util::DateTime::FromCivil(civil));
    }
    case SQL_TYPE_DATE:
        return data::DbValue(util::DateTime::FromCivil(Civil(h, Load<ISC_DATE>(p))));
    case SQL_TYPE_TIME: {
        util::CivilTime civil;
        Clock(h, Load<ISC_TIME>(p), civil);
        return data::DbValue(util::TimeSpan{civil.Hour * util::kTicksPerHour +
                                            civil.Minute * util::kTicksPerMinute +
                                            civil.Second * util::kTicksPerSecond + civil.FractionTicks});
    }
    case SQL_BOOLEAN:
        return data::DbValue(*p != 0);
    case SQL_BLOB:
        return ReadBlob(h, status, tra, c, p);
    case SQL_NULL:
        return {};
    default:
        throw util::NotSupportedError("Firebird values of type " + std::to_string(c.Type) +
                                      " are not supported by this client.");
    }
}

InputMessage::InputMessage(Handle& h, Firebird::ThrowStatusWrapper* status, Firebird::ITransaction* tra,
                           const std::vector<const data::DbValue*>& values) {
    const auto n = static_cast<unsigned>(values.size());
    Firebird::IMetadataBuilder* builder = h.master->getMetadataBuilder(status, n);
    std::vector<std::string> texts(n);
    try {
        for (unsigned i = 0; i < n; ++i) {
            const data::DbValue& v = *values[i];
            unsigned type = SQL_VARYING;
            unsigned length = 1;
            unsigned charset = kCharSetUtf8;
            switch (v.Kind()) {
            case data::ValueKind::Null:
                break;
            case data::ValueKind::Boolean:
                type = SQL_BOOLEAN;
                break;
            case data::ValueKind::SByte:
            case data::ValueKind::Byte:
            case data::ValueKind::Int16:
            case data::ValueKind::UInt16:
            case data::ValueKind::Int32:
            case data::ValueKind::UInt32:
            case data::ValueKind::Int64:
                type = SQL_INT64;
                length = 8;
                break;
            case data::ValueKind::Single:
            case data::ValueKind::Double:
                type = SQL_DOUBLE;
                length = 8;
                break;
            case data::ValueKind::Bytes: {
                const auto& b = v.Get<data::Bytes>();
                texts[i].assign(b.begin(), b.end());
                charset = kCharSetOctets;
                break;
            }
            case data::ValueKind::DateTime:
                // As a TIMESTAMP, which the engine narrows for a DATE column;
                // DATE does not take the text of a time of day.
                type = SQL_TIMESTAMP;
                length = sizeof(ISC_TIMESTAMP);
                break;
            case data::ValueKind::TimeSpan: {
                const std::int64_t ticks = v.Get<util::TimeSpan>().Ticks;
                if (ticks >= 0 && ticks < util::kTicksPerDay) {
                    type = SQL_TYPE_TIME;
                    length = sizeof(ISC_TIME);
                } else {
                    texts[i] = data::FormatServerClock(ticks, 4);
                }
                break;
            }
            case data::ValueKind::String:
                texts[i] = v.Get<std::string>();
                break;
            default:
                // Decimals, unsigned 64-bit numbers, GUIDs, offsets: their
                // invariant text, which the engine reads as a literal.
                texts[i] = v.ToString();
                break;
            }
            if (type == SQL_VARYING && v.Kind() != data::ValueKind::Null) {
                if (texts[i].size() > kMaxVaryingBytes) {
                    type = SQL_BLOB;
                    length = sizeof(ISC_QUAD);
                } else {
                    length = std::max<unsigned>(1, static_cast<unsigned>(texts[i].size()));
                }
            }
            builder->setType(status, i, type + 1);
            builder->setLength(status, i, length);
            if (type == SQL_VARYING) {
                builder->setCharSet(status, i, charset);
            } else if (type == SQL_BLOB) {
                builder->setSubType(status, i, charset == kCharSetOctets ? 0 : 1);
                builder->setCharSet(status, i, charset == kCharSetOctets ? kCharSetNone : kCharSetUtf8);
            } else {
                builder->setScale(status, i, 0);
            }
        }
        meta_ = builder->getMetadata(status);
        builder->release();
        builder = nullptr;
    } catch (...) {
        if (builder != nullptr) {
            builder->release();
        }
        throw;
    }
    buffer_.assign(meta_->getMessageLength(status), 0);
    for (unsigned i = 0; i < n; ++i) {
        const data::DbValue& v = *values[i];
        unsigned char* p = buffer_.data() + meta_->getOffset(status, i);
        unsigned char* null_flag = buffer_.data() + meta_->getNullOffset(status, i);
        if (v.IsNull()) {
            Store<short>(null_flag, -1);
            continue;
        }
        Store<short>(null_flag, 0);
        const unsigned type = meta_->getType(status, i) & ~1U;
        if (type == SQL_BOOLEAN) {
            *p = v.Get<bool>() ? 1 : 0;
        } else if (type == SQL_INT64) {
            std::int64_t x = 0;
            std::visit(
                [&x](const auto& a) {
                    using T = std::decay_t<decltype(a)>;
                    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
                        x = static_cast<std::int64_t>(a);
                    }
                },
                v.Value());
            Store(p, x);
        } else if (type == SQL_DOUBLE) {
            Store(p, *v.ToDouble());
        } else if (type == SQL_TIMESTAMP) {
            const util::CivilTime c = v.Get<util::DateTime>().ToCivil();
            ISC_TIMESTAMP ts{};
            ts.timestamp_date = h.util->encodeDate(
                static_cast<unsigned>(c.Year), static_cast<unsigned>(c.Month), static_cast<unsigned>(c.Day));
            ts.timestamp_time = h.util->encodeTime(
                static_cast<unsigned>(c.Hour), static_cast<unsigned>(c.Minute),
                static_cast<unsigned>(c.Second), static_cast<unsigned>(c.FractionTicks / 1000));
            Store(p, ts);
        } else if (type == SQL_TYPE_TIME) {
            std::int64_t ticks = v.Get<util::TimeSpan>().Ticks;
            const auto hours = static_cast<unsigned>(ticks / util::kTicksPerHour);
            ticks %= util::kTicksPerHour;
            const auto minutes = static_cast<unsigned>(ticks / util::kTicksPerMinute);
            ticks %= util::kTicksPerMinute;
            const auto seconds = static_cast<unsigned>(ticks / util::kTicksPerSecond);
            ticks %= util::kTicksPerSecond;
            Store(p, h.util->encodeTime(hours, minutes, seconds, static_cast<unsigned>(ticks / 1000)));
        } else if (type == SQL_BLOB) {
            ISC_QUAD id{};
            Firebird::IBlob* blob = h.attachment->createBlob(status, tra, &id, 0, nullptr);
            try {
                const std::string& t = texts[i];
                for (std::size_t at = 0; at < t.size(); at += 32000) {
                    const std::size_t part = std::min<std::size_t>(32000, t.size() - at);
                    blob->putSegment(status, static_cast<unsigned>(part), t.data() + at);
                }
                blob->close(status);
            } catch (...) {
                blob->release();
                throw;
            }
            Store(p, id);
        } else {
            Store(p, static_cast<std::uint16_t>(texts[i].size()));
            std::memcpy(p + 2, texts[i].data(), texts[i].size());
        }
    }
}

InputMessage::~InputMessage() {
    if (meta_ != nullptr) {
        meta_->release();
    }
}

} // namespace dorvane::providers::firebird_detail
