// Drives the result store with the input as a list of operations: rows of
// any width added with values of every kind and of lengths around each edge
// of the store (the cell, a two-byte length, the first block, a quarter block, the block), cells
// overwritten, rows taken out and put back. A plain list of values follows
// along, and every row must read back exactly as that list holds it.
//
// Operations (one byte, then its arguments):
//   0 add a row: width byte, then per cell a kind byte and its arguments
//   1 overwrite a cell: row byte, column byte, kind byte and arguments
//   2 take a row out: row byte
//   3 put the row taken out last back: position byte
//   4 compare everything now
// A kind byte's low bits choose null, integer, double, text, bytes, decimal,
// GUID or date-time; text and bytes take a length (below) and a fill byte.
#include "core/data/result_rows.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using dorvane::core::data::Bytes;
using dorvane::core::data::DbRow;
using dorvane::core::data::DbValue;
using dorvane::core::data::Decimal;
using dorvane::core::data::ResultRow;
using dorvane::core::data::ResultRows;
namespace util = dorvane::core::util;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The bytes of long values one input may add in all, so a run stays quick.
constexpr std::size_t kBudget = std::size_t{4} << 20;

constexpr std::array<std::size_t, 14> kEdges = {7, 8, 128, 129, 16384, 16385, 262144, 262145,
                                                1048575, 1048576, 1048577, 32768, 65536, 4096};

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Done() const noexcept { return pos_ >= size_; }
    std::uint8_t Byte() noexcept { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint32_t Word() noexcept {
        const std::uint32_t hi = Byte();
        return hi << 16 | static_cast<std::uint32_t>(Byte()) << 8 | Byte();
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

class Run {
public:
    explicit Run(Input& in) : in_(in) {}

    void Step() {
        switch (in_.Byte() % 5) {
        case 0:
            AddRow();
            break;
        case 1:
            Overwrite();
            break;
        case 2:
            TakeOut();
            break;
        case 3:
            PutBack();
            break;
        default:
            CompareAll();
            break;
        }
    }

    void CompareAll() const {
        Check(rows_.size() == model_.size());
        for (std::size_t r = 0; r < model_.size(); ++r) {
            const ResultRow row = rows_[r];
            const DbRow& want = model_[r];
            Check(row.size() == want.size());
            for (std::size_t c = 0; c < want.size(); ++c) {
                const DbValue got = row[c];
                Check(got.Kind() == want[c].Kind() && Same(got, want[c]));
                if (const auto* text = want[c].TryGet<std::string>()) {
                    const auto view = row.Cell(c).Text();
                    Check(view && *view == *text);
                }
            }
        }
    }

private:
    // Lengths near the store's edges more often than anywhere else.
    std::size_t Length() {
        const std::uint8_t pick = in_.Byte();
        std::size_t n = 0;
        if (pick < 96) {
            n = pick % 20;
        } else if (pick < 192) {
            n = kEdges[pick % kEdges.size()] + (in_.Byte() % 3) - 1;
        } else {
            n = in_.Word() % (std::size_t{1} << 21);
        }
        if (n > 7) {
            if (n > budget_) {
                return budget_ % 8;
            }
            budget_ -= n;
        }
        return n;
    }

    DbValue Value() {
        const std::uint8_t kind = in_.Byte();
        switch (kind % 8) {
        case 0:
            return DbValue();
        case 1:
            return DbValue(static_cast<std::int64_t>(in_.Word()) - 0x800000);
        case 2:
            return DbValue(static_cast<double>(in_.Word()) / 7.0);
        case 3:
        case 4: {
            const std::size_t n = Length();
            const std::uint8_t fill = in_.Byte();
            // Marks every 997 bytes: a value read from the wrong place shows.
            if (kind % 8 == 3) {
                std::string text(n, static_cast<char>(fill));
                for (std::size_t i = 0; i < n; i += 997) {
                    text[i] = static_cast<char>(fill + i / 997 + 1);
                }
                return DbValue(std::move(text));
            }
            Bytes bytes(n, fill);
            for (std::size_t i = 0; i < n; i += 997) {
                bytes[i] = static_cast<std::uint8_t>(fill + i / 997 + 1);
            }
            return DbValue(std::move(bytes));
        }
        case 5:
            return DbValue(*Decimal::Parse(std::to_string(in_.Word()) + ".5"));
        case 6: {
            std::array<std::uint8_t, 16> bytes{};
            bytes[0] = in_.Byte();
            bytes[15] = in_.Byte();
            return DbValue(util::Guid{bytes});
        }
        default:
            return DbValue(util::DateTime{static_cast<std::int64_t>(in_.Word()) * 10000000});
        }
    }

    // The readers' fast setters for the kinds they have, or a whole value.
    void Write(const ResultRow& row, std::size_t column, const DbValue& value, bool fast) {
        if (fast) {
            if (const auto* s = value.TryGet<std::string>()) {
                row.SetText(column, *s);
                return;
            }
            if (const auto* b = value.TryGet<Bytes>()) {
                row.SetBytes(column, b->data(), b->size());
                return;
            }
            if (value.IsNull()) {
                row.SetNull(column);
                return;
            }
        }
        row.Set(column, value);
    }

    void AddRow() {
        const std::size_t width = in_.Byte() % 9;
        const bool fast = in_.Byte() % 2 == 0;
        DbRow values;
        for (std::size_t c = 0; c < width && !in_.Done(); ++c) {
            values.push_back(Value());
        }
        if (fast) {
            const ResultRow row = rows_.AddRow(values.size());
            for (std::size_t c = 0; c < values.size(); ++c) {
                Write(row, c, values[c], true);
            }
        } else {
            rows_.push_back(values);
        }
        model_.push_back(std::move(values));
    }

    void Overwrite() {
        const std::size_t r = in_.Byte();
        const std::size_t c = in_.Byte();
        const DbValue value = Value();
        if (model_.empty() || model_[r % model_.size()].empty()) {
            return;
        }
        DbRow& want = model_[r % model_.size()];
        Write(rows_[r % model_.size()], c % want.size(), value, c % 2 == 0);
        want[c % want.size()] = value;
    }

    void TakeOut() {
        const std::size_t r = in_.Byte();
        if (model_.empty()) {
            return;
        }
        const std::size_t at = r % model_.size();
        out_.push_back({rows_[at], model_[at]});
        rows_.erase(at);
        model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(at));
    }

    void PutBack() {
        const std::size_t at = in_.Byte() % (model_.size() + 1);
        if (out_.empty()) {
            return;
        }
        rows_.insert(at, out_.back().first);
        model_.insert(model_.begin() + static_cast<std::ptrdiff_t>(at), out_.back().second);
        out_.pop_back();
    }

    Input& in_;
    ResultRows rows_;
    std::vector<DbRow> model_;
    std::vector<std::pair<ResultRow, DbRow>> out_;
    std::size_t budget_ = kBudget;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Run run(in);
    while (!in.Done()) {
        run.Step();
    }
    run.CompareAll();
    return 0;
}
