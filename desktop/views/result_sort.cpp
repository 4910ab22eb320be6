#include "desktop/views/result_sort.hpp"

#include <QCollator>
#include <QCollatorSortKey>
#include <algorithm>
#include <cmath>
#include <optional>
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

const DbValue* Cell(const core::data::DbRowPtr& row, int column) {
    if (!row || column < 0 || static_cast<std::size_t>(column) >= row->size()) {
        return nullptr;
    }
    return &(*row)[static_cast<std::size_t>(column)];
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
        const int c = QCollator().compare(TextOf(*a), TextOf(*b));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return CompareSameRank(ka, kb);
}

std::vector<std::uint32_t> ResultSort::Sort(const std::vector<core::data::DbRowPtr>& rows,
                                            std::vector<std::uint32_t> order, int column,
                                            Qt::SortOrder direction) {
    std::vector<Key> keys;
    keys.reserve(rows.size());
    // Text compares through collation keys made once per cell: a collator
    // call per comparison costs far more on large sorts.
    std::vector<QCollatorSortKey> text_keys;
    std::optional<QCollator> collator;
    for (const auto& row : rows) {
        Key key = MakeKey(Cell(row, column));
        if (key.Rank == 2) {
            if (!collator) {
                collator.emplace();
            }
            key.Ticks = static_cast<std::int64_t>(text_keys.size());
            text_keys.push_back(collator->sortKey(TextOf(*key.Value)));
        }
        keys.push_back(key);
    }
    const auto compare = [&keys, &text_keys](std::uint32_t x, std::uint32_t y) {
        const Key& a = keys[x];
        const Key& b = keys[y];
        if (a.Rank != b.Rank) {
            return a.Rank < b.Rank ? -1 : 1;
        }
        if (a.Rank == 2) {
            return text_keys[static_cast<std::size_t>(a.Ticks)].compare(text_keys[static_cast<std::size_t>(b.Ticks)]);
        }
        return CompareSameRank(a, b);
    };
    // A stale index (rows changed under the order) would read out of range.
    std::erase_if(order, [&rows](std::uint32_t i) { return i >= rows.size(); });
    if (direction == Qt::AscendingOrder) {
        std::stable_sort(order.begin(), order.end(),
                         [&compare](std::uint32_t x, std::uint32_t y) { return compare(x, y) < 0; });
    } else {
        std::stable_sort(order.begin(), order.end(),
                         [&compare](std::uint32_t x, std::uint32_t y) { return compare(y, x) < 0; });
    }
    return order;
}

} // namespace dorvane::desktop::views
