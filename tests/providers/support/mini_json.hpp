/*
 * Parses JSON text into a tree of Value nodes by recursive descent. Parse wraps the text in a
 * Parser whose only state is a byte offset into the viewed text; Next skips blanks and peeks,
 * while callers consume with ++pos_ or Expect. ParseDocument reads one value and fails if anything
 * but blanks follows it. Objects land in parallel keys and values vectors in document order, and
 * every error throws std::runtime_error naming the byte offset.
 */
#pragma once
// A small JSON reader for the expected-result files of the reader tests:
// objects keep their member order, numbers stay text. Test-only; it throws
// std::runtime_error on anything it does not understand.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::tests::json {

// A default Value is JSON null; only the fields that match kind are filled, e.g. items for an
// Array and keys with values for an Object.
struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    std::string text; // string value, or the number as written
    std::vector<Value> items;
    // Object members in order: keys[i] names values[i].
    std::vector<std::string> keys;
    std::vector<Value> values;

    bool IsNull() const { return kind == Kind::Null; }
    const Value& operator[](std::string_view key) const;
    bool Has(std::string_view key) const;
    const std::string& Str() const;
};

// Defined out of the class: the member list needs Value complete.
inline const Value& Value::operator[](std::string_view key) const {
    // Linear scan in member order, so with duplicate names the first one wins; a missing name
    // throws with the name in the message.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) {
            return values[i];
        }
    }
    throw std::runtime_error("JSON member missing: " + std::string(key));
}

// Same scan without throwing, so callers can test an optional member before using operator[].
inline bool Value::Has(std::string_view key) const {
    for (const auto& name : keys) {
        if (name == key) {
            return true;
        }
    }
    return false;
}

// Only String qualifies: a Number also keeps text but is refused here.
inline const std::string& Value::Str() const {
    if (kind != Kind::String) {
        throw std::runtime_error("JSON value is not a string");
    }
    return text;
}

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Value ParseDocument() {
        Value v = ParseValue();
        SkipBlanks();
        if (pos_ != s_.size()) {
            Fail("trailing text");
        }
        return v;
    }

private:
    // [[noreturn]] lets callers such as ParseString end on Fail without a return; pos_ reports how
    // far reading got.
    [[noreturn]] void Fail(const char* what) const {
        throw std::runtime_error(std::string("JSON: ") + what + " at byte " + std::to_string(pos_));
    }
    // Only the four JSON whitespace characters are skipped.
    void SkipBlanks() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
            ++pos_;
        }
    }
    // Peeks without consuming, so callers advance pos_ themselves once the character is accepted.
    char Next() {
        SkipBlanks();
        if (pos_ >= s_.size()) {
            Fail("unexpected end");
        }
        return s_[pos_];
    }
    void Expect(char c) {
        if (Next() != c) {
            Fail("unexpected character");
        }
        ++pos_;
    }
    // Does not skip blanks; ParseValue calls Next first, which has already done so.
    bool Literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    Value ParseValue() {
        Value v;
        const char c = Next();
        if (c == '{') {
            v.kind = Value::Kind::Object;
            ++pos_;
            // Checked before the member loop, so {} is accepted, but a trailing comma as in
            // {"a":1,} fails on the member-name check.
            if (Next() == '}') {
                ++pos_;
                return v;
            }
            for (;;) {
                if (Next() != '"') {
                    Fail("member name expected");
                }
                // ParseString starts by stepping over the quote that Next left at pos_.
                std::string name = ParseString();
                Expect(':');
                v.keys.push_back(std::move(name));
                v.values.push_back(ParseValue());
                if (Next() == ',') {
                    ++pos_;
                    continue;
                }
                Expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Value::Kind::Array;
            ++pos_;
            if (Next() == ']') {
                ++pos_;
                return v;
            }
            for (;;) {
                v.items.push_back(ParseValue());
                if (Next() == ',') {
                    ++pos_;
                    continue;
                }
                Expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Value::Kind::String;
            v.text = ParseString();
            return v;
        }
        if (Literal("null")) {
            return v;
        }
        if (Literal("true")) {
            v.kind = Value::Kind::Bool;
            v.boolean = true;
            return v;
        }
        if (Literal("false")) {
            v.kind = Value::Kind::Bool;
            return v;
        }
        const std::size_t start = pos_;
        // The number is the longest run of sign, digit, dot and exponent characters, kept as
        // written, e.g. -1.5e3 stays "-1.5e3"; its form is not checked here.
        while (pos_ < s_.size() &&
               std::string_view("+-.eE0123456789").find(s_[pos_]) != std::string_view::npos) {
            ++pos_;
        }
        if (pos_ == start) {
            Fail("value expected");
        }
        v.kind = Value::Kind::Number;
        v.text = std::string(s_.substr(start, pos_ - start));
        return v;
    }

    // Reads exactly four hex digits of either case, e.g. "00e9" gives 0xE9.
    unsigned Hex4() {
        if (pos_ + 4 > s_.size()) {
            Fail("short \\u escape");
        }
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = s_[pos_++];
            value <<= 4;
            if (h >= '0' && h <= '9') {
                value |= static_cast<unsigned>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                value |= static_cast<unsigned>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                value |= static_cast<unsigned>(h - 'A' + 10);
            } else {
                Fail("bad \\u escape");
            }
        }
        return value;
    }

    // UTF-8 encoding by code point range; 0xE9 takes the two-byte branch: 0xC0 | (0xE9 >> 6) =
    // 0xC3, then 0x80 | 0x29 = 0xA9.
    static void Append(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::string ParseString() {
        ++pos_; // opening quote
        std::string out;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"') {
                return out;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last byte leaves the loop and ends in the unterminated-string
            // failure.
            if (pos_ >= s_.size()) {
                break;
            }
            const char e = s_[pos_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::uint32_t cp = Hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
                    pos_ += 2;
                    const std::uint32_t low = Hex4();
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                Append(out, cp);
                break;
            }
            default:
                Fail("bad escape");
            }
        }
        Fail("unterminated string");
    }

    // A view, not a copy: the text passed in must outlive the Parser, though Values hold their own
    // strings.
    std::string_view s_;
    std::size_t pos_ = 0;
};

inline Value Parse(std::string_view text) {
    return Parser(text).ParseDocument();
}

} // namespace dorvane::tests::json
