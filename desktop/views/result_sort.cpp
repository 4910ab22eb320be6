#include "desktop/views/result_sort.hpp"
#include <optional>
#include <QLocale>
#include <unicode/ucol.h>
#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace dorvane::desktop::views {

using core::data::DbValue;

namespace {

struct Key {
    std::uint8_t Rank = 0;
    long double Number = 0; // rank 1
    std::int64_t Ticks = 0; // ranks 3 to 5; the sort-key index for text
    const DbValue* Value = nullptr;
};

std::optional<DbValue> Cell(const core::data::ResultRow& row, int column) {
    if (!row || column < 0 || static_cast<std::size_t>(column) >= row.size()) {
        return std::nullopt;
    }
    return row[static_cast<std::size_t>(column)];
}

Key MakeKey(const DbValue* value) {
    Key key;
    key.Value = value;
    if (value == nullptr) {
        return key;
    }
    key.Rank = static_cast<std::uint8_t>(ResultSort::Rank(*value));
    std::visit(
        [&key](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                key.Number = v ? 1 : 0;
            } else if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>) {
                key.Number = static_cast<long double>(v);
            } else if constexpr (std::is_same_v<T, core::data::Decimal>) {
                key.Number = v.ToDouble();
            } else if constexpr (std::is_same_v<T, core::util::DateTime>) {
                key.Ticks = v.Ticks;
            } else if constexpr (std::is_same_v<T, core::util::DateTimeOffset>) {
                key.Ticks = v.UtcTicks();
            } else if constexpr (std::is_same_v<T, core::util::TimeSpan>) {
                key.Ticks = v.Ticks;
            }
        },
        value->Value());
    return key;
}

int Sign(const auto& a, const auto& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// Everything but text (which needs the collator).
int CompareSameRank(const Key& a, const Key& b) {
    switch (a.Rank) {
    case 1: {
        const bool an = std::isnan(a.Number);
        const bool bn = std::isnan(b.Number);
        if (an || bn) {
            return an == bn ? 0 : an ? -1 : 1;
        }
        return Sign(a.Number, b.Number);
    }
    case 3:
    case 4:
    case 5:
        return Sign(a.Ticks, b.Ticks);
    case 6:
        return Sign(a.Value->Get<core::util::Guid>().Bytes, b.Value->Get<core::util::Guid>().Bytes);
    case 7: {
        const auto& x = a.Value->Get<core::data::Bytes>();
        const auto& y = b.Value->Get<core::data::Bytes>();
        return Sign(x, y);
    }
    default:
        return 0;
    }
}

QString TextOf(const DbValue& value) {
    return QString::fromStdString(value.Get<std::string>());
}

using Collator = std::unique_ptr<UCollator, decltype(&ucol_close)>;

// The current locale's collation (the root order when ICU does not know it).
Collator OpenCollator() {
    UErrorCode status = U_ZERO_ERROR;
    Collator collator(ucol_open(QLocale().bcp47Name().toUtf8().constData(), &status), &ucol_close);
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(ucol_open("", &status));
    }
    return collator;
}

} // namespace

int ResultSort::Rank(const DbValue& value) noexcept {
    using core::data::ValueKind;
    switch (value.Kind()) {
    case ValueKind::Null:
    case ValueKind::Object:
        return 0;
    case ValueKind::String:
        return 2;
    case ValueKind::DateTime:
        return 3;
    case ValueKind::DateTimeOffset:
        return 4;
    case ValueKind::TimeSpan:
        return 5;
    case ValueKind::Guid:
        return 6;
    case ValueKind::Bytes:
        return 7;
    default:
        return 1;
    }
}

int ResultSort::Compare(const DbValue* a, const DbValue* b) {
    const Key ka = MakeKey(a);
    const Key kb = MakeKey(b);
    if (ka.Rank != kb.Rank) {
        return ka.Rank < kb.Rank ? -1 : 1;
    }
    if (ka.Rank == 2) {
        const Collator collator = OpenCollator();
        if (!collator) {
            return Sign(a->Get<std::string>(), b->Get<std::string>());
        }
        const QString x = TextOf(*a);
        const QString y = TextOf(*b);
        const UCollationResult c =
            ucol_strcoll(collator.get(), reinterpret_cast<const UChar*>(x.utf16()), static_cast<std::int32_t>(x.size()),
                         reinterpret_cast<const UChar*>(y.utf16()), static_cast<std::int32_t>(y.size()));
        return c == UCOL_LESS ? -1 : c == UCOL_GREATER ? 1 : 0;
    }
    return CompareSameRank(ka, kb);
}

std::vector<std::uint32_t> ResultSort::Sort(const core::data::ResultRows& rows,
                                            std::vector<std::uint32_t> order, int column,
                                            Qt::SortOrder direction) {
    // A stale index (rows changed under the order) would read out of range.
    std::erase_if(order, [&rows](std::uint32_t i) { return i >= rows.size(); });
    // The keys themselves are sorted, in the shown order, so the sort walks
    // memory in sequence instead of jumping to a key per comparison.
    struct Entry {
        Key K;
        std::uint32_t Index = 0;
        std::uint32_t TextLength = 0; // rank 2: K.Ticks is the offset in the arena
    };
    std::vector<Entry> entries;
    entries.reserve(order.size());
    // Text compares by collation keys made once per cell, kept in one arena:
    // a collator call per comparison costs far more on large sorts.
    std::string arena;
    Collator collator(nullptr, &ucol_close);
    std::vector<std::uint8_t> buffer(256);
    // Values the comparisons read again (GUIDs, bytes); the rest need only
    // their keys.
    std::deque<DbValue> kept;
    for (const std::uint32_t i : order) {
        std::optional<DbValue> value = Cell(rows[i], column);
        Entry e{MakeKey(value ? &*value : nullptr), i, 0};
        if (e.K.Rank == 6 || e.K.Rank == 7) {
            kept.push_back(std::move(*value));
            e.K.Value = &kept.back();
        }
        if (e.K.Rank == 2) {
            if (!collator) {
                collator = OpenCollator();
            }
            const QString text = TextOf(*e.K.Value);
            const auto* units = reinterpret_cast<const UChar*>(text.utf16());
            const auto length = static_cast<std::int32_t>(text.size());
            std::int32_t needed = 0;
            if (collator) {
                needed = ucol_getSortKey(collator.get(), units, length, buffer.data(),
                                         static_cast<std::int32_t>(buffer.size()));
                if (needed > static_cast<std::int32_t>(buffer.size())) {
                    buffer.resize(static_cast<std::size_t>(needed));
                    needed = ucol_getSortKey(collator.get(), units, length, buffer.data(), needed);
                }
            }
            e.K.Ticks = static_cast<std::int64_t>(arena.size());
            if (collator) {
                e.TextLength = static_cast<std::uint32_t>(needed);
                arena.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(needed));
            } else {
                // No collator at all: code-point order of the UTF-8 bytes.
                const std::string& raw = e.K.Value->Get<std::string>();
                e.TextLength = static_cast<std::uint32_t>(raw.size());
                arena += raw;
            }
        }
        if (e.K.Rank != 6 && e.K.Rank != 7) {
            e.K.Value = nullptr;
        }
        entries.push_back(e);
    }
    const auto compare = [&arena](const Entry& a, const Entry& b) {
        if (a.K.Rank != b.K.Rank) {
            return a.K.Rank < b.K.Rank ? -1 : 1;
        }
        if (a.K.Rank == 2) {
            const std::string_view x(arena.data() + a.K.Ticks, a.TextLength);
            const std::string_view y(arena.data() + b.K.Ticks, b.TextLength);
            const int c = x.compare(y);
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        return CompareSameRank(a.K, b.K);
    };
    if (direction == Qt::AscendingOrder) {
        std::stable_sort(entries.begin(), entries.end(),
                         [&compare](const Entry& x, const Entry& y) { return compare(x, y) < 0; });
    } else {
        std::stable_sort(entries.begin(), entries.end(),
                         [&compare](const Entry& x, const Entry& y) { return compare(y, x) < 0; });
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        order[i] = entries[i].Index;
    }
    return order;
}

} // namespace dorvane::desktop::views
