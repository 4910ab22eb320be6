/*
 * Implements the streaming writer. Each value call first runs BeforeValue, which checks against a
 * stack of Level records that the value may appear where the writer stands and emits the
 * separating comma and indentation. The call then appends its text through Put, and AfterScalar
 * marks the root done when no container is open and may flush. Output always goes into *out_:
 * either the caller's string, or the internal buffer_ that is handed to the sink once it reaches
 * kSinkChunk bytes. Strings and names pass through WriteEscaped. IsJsonNumber guards RawNumber.
 */
#include "core/json/json_writer.hpp"

#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace dorvane::core::json {

namespace {

// Flushing is checked only after a complete value, so a chunk can exceed this by that value's
// text.
constexpr std::size_t kSinkChunk = 8192;
constexpr char kHex[] = "0123456789ABCDEF";

void AppendU16Escape(std::string& out, std::uint32_t unit) {
    out += "\\u";
    out.push_back(kHex[(unit >> 12) & 0xF]);
    out.push_back(kHex[(unit >> 8) & 0xF]);
    out.push_back(kHex[(unit >> 4) & 0xF]);
    out.push_back(kHex[unit & 0xF]);
}

// The short escape of a control character or quote, or nullptr.
const char* ShortEscape(unsigned char c) noexcept {
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return nullptr;
    }
}

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

} // namespace

// Walks the grammar with one index. "-0.5e+3" passes. "01" stops after the 0 and fails the final i
// == n check. "1." fails for want of fraction digits, and "+1" fails at the first character.
bool IsJsonNumber(std::string_view t) noexcept {
    std::size_t i = 0;
    const std::size_t n = t.size();
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < n && IsDigit(t[i])) {
            ++i;
        }
        return i > start;
    };
    if (i < n && t[i] == '-') {
        ++i;
    }
    if (i < n && t[i] == '0') {
        ++i;
    } else if (i < n && t[i] >= '1' && t[i] <= '9') {
        // The result of digits() is not needed here because the first digit already matched.
        digits();
    } else {
        return false;
    }
    if (i < n && t[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == n;
}

JsonWriter::JsonWriter(std::string& out, JsonWriterOptions options) : options_(options), out_(&out) {}

// out_ points at buffer_, so every Put fills the buffer that Flush hands to the sink.
JsonWriter::JsonWriter(Sink sink, JsonWriterOptions options)
    : options_(options), out_(&buffer_), sink_(std::move(sink)) {
    // An empty std::function is rejected here, because it could not be called later.
    if (!sink_) {
        throw util::ArgumentNullError("sink");
    }
    buffer_.reserve(kSinkChunk + 256);
}

void JsonWriter::Put(std::string_view text) {
    out_->append(text);
}
void JsonWriter::Put(char c) {
    out_->push_back(c);
}

void JsonWriter::MaybeFlush() {
    // sink_ is empty for a string target, so nothing is flushed.
    if (sink_ && buffer_.size() >= kSinkChunk) {
        Flush();
    }
}

void JsonWriter::Flush() {
    // The buffer is cleared only after the sink returns, so text stays buffered if the sink
    // throws.
    if (sink_ && !buffer_.empty()) {
        sink_(buffer_);
        buffer_.clear();
    }
}

void JsonWriter::NewLine(std::size_t depth) {
    // Compact writes nothing. Indented writes CR LF and then two blanks per level, so depth 2
    // gives four blanks.
    if (options_.Layout == JsonLayout::Indented) {
        Put("\r\n");
        out_->append(depth * 2, ' ');
    }
}

void JsonWriter::BeforeValue() {
    if (stack_.empty()) {
        // At root level, only one value may ever be written.
        if (root_done_) {
            throw util::InvalidOperationError("The JSON text already holds a complete value.");
        }
        return;
    }
    Level& top = stack_.back();
    if (top.is_object) {
        // In an object the value consumes the pending name. The comma and line break were already
        // written by PropertyName.
        if (!top.name_pending) {
            throw util::InvalidOperationError("A JSON object member needs a property name before its value.");
        }
        top.name_pending = false;
        return;
    }
    // In an array, each element but the first is preceded by a comma. stack_.size() is the depth
    // of the array's contents.
    if (top.has_items) {
        Put(',');
    }
    top.has_items = true;
    NewLine(stack_.size());
}

void JsonWriter::AfterScalar() {
    if (stack_.empty()) {
        // Also runs after End, so closing the outermost container completes the root.
        root_done_ = true;
    }
    MaybeFlush();
}

void JsonWriter::Start(bool is_object, char bracket) {
    // BeforeValue runs before the push, so the container is validated and separated as a value of
    // its parent.
    BeforeValue();
    Put(bracket);
    stack_.push_back(Level{is_object, false, false});
}

void JsonWriter::End(bool is_object, char bracket) {
    if (stack_.empty() || stack_.back().is_object != is_object) {
        throw util::InvalidOperationError(is_object ? "No JSON object is open." : "No JSON array is open.");
    }
    if (stack_.back().name_pending) {
        throw util::InvalidOperationError("A JSON property name has no value.");
    }
    const bool had_items = stack_.back().has_items;
    stack_.pop_back();
    // The closing bracket goes on its own line, at the parent's depth, only when the container had
    // items; empty ones stay "[]" or "{}".
    if (had_items) {
        NewLine(stack_.size());
    }
    Put(bracket);
    AfterScalar();
}

void JsonWriter::StartObject() {
    Start(true, '{');
}
void JsonWriter::EndObject() {
    End(true, '}');
}
void JsonWriter::StartArray() {
    Start(false, '[');
}
void JsonWriter::EndArray() {
    End(false, ']');
}

void JsonWriter::PropertyName(std::string_view name) {
    if (stack_.empty() || !stack_.back().is_object) {
        throw util::InvalidOperationError("A JSON property name can only be written inside an object.");
    }
    Level& top = stack_.back();
    if (top.name_pending) {
        throw util::InvalidOperationError("A JSON property name has no value.");
    }
    // The comma and line break are emitted here rather than in BeforeValue, so the value that
    // follows goes right after the colon.
    if (top.has_items) {
        Put(',');
    }
    top.has_items = true;
    top.name_pending = true;
    NewLine(stack_.size());
    WriteEscaped(name);
    Put(options_.Layout == JsonLayout::Indented ? std::string_view(": ") : std::string_view(":"));
}

void JsonWriter::String(std::string_view value) {
    BeforeValue();
    WriteEscaped(value);
    AfterScalar();
}

void JsonWriter::Int(std::int64_t value) {
    BeforeValue();
    // 24 chars hold any int64: the longest, INT64_MIN, is 20 characters.
    std::array<char, 24> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    Put(std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data())));
    AfterScalar();
}

void JsonWriter::UInt(std::uint64_t value) {
    BeforeValue();
    std::array<char, 24> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    Put(std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data())));
    AfterScalar();
}

void JsonWriter::Double(double value) {
    // The check comes before BeforeValue, so a rejected value leaves the writer's state unchanged.
    if (!std::isfinite(value)) {
        throw util::ArgumentError("JSON cannot hold NaN or an infinite number.", "value");
    }
    BeforeValue();
    std::array<char, 32> buf{};
    // to_chars with no format argument gives the shortest text that reads back exactly.
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    Put(std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data())));
    AfterScalar();
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    Put(value ? std::string_view("true") : std::string_view("false"));
    AfterScalar();
}

void JsonWriter::Null() {
    BeforeValue();
    Put("null");
    AfterScalar();
}

void JsonWriter::RawNumber(std::string_view number) {
    if (!IsJsonNumber(number)) {
        // Only the first 64 bytes are quoted, and they are sanitized so the message stays valid
        // UTF-8.
        throw util::ArgumentError("'" + util::SanitizeUtf8(number.substr(0, 64)) + "' is not a JSON number.",
                                  "number");
    }
    BeforeValue();
    Put(number);
    AfterScalar();
}

void JsonWriter::WriteEscaped(std::string_view text) {
    // Writes straight into *out_ without flushing; flushing waits for AfterScalar, so one long
    // string can grow the buffer past kSinkChunk.
    std::string& out = *out_;
    out.push_back('"');
    const bool ascii_only = options_.Escaping == JsonEscaping::AsciiOnly;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Copy the run of characters that need nothing.
        std::size_t run = pos;
        while (run < text.size()) {
            const auto c = static_cast<unsigned char>(text[run]);
            // A run stops at control characters, quote, backslash, any non-ASCII byte, and DEL in
            // AsciiOnly mode.
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80 || (ascii_only && c == 0x7F)) {
                break;
            }
            ++run;
        }
        out.append(text.data() + pos, run - pos);
        pos = run;
        if (pos >= text.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            ++pos;
            const char* esc = ShortEscape(c);
            if (esc != nullptr && (!ascii_only || c == '"' || c == '\\')) {
                out += esc;
            } else {
                AppendU16Escape(out, c);
            }
            continue;
        }
        const std::size_t start = pos;
        // DecodeUtf8 advances pos past one code point and yields kReplacementChar for an invalid
        // sequence.
        const char32_t cp = util::DecodeUtf8(text, pos);
        if (!ascii_only) {
            if (cp == util::kReplacementChar) {
                out += "\xEF\xBF\xBD";
            } else {
                // Relaxed mode copies the original bytes of a valid sequence unchanged.
                out.append(text.data() + start, pos - start);
            }
        } else if (cp >= 0x10000) {
            const std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
            AppendU16Escape(out, 0xD800 + (v >> 10));
            AppendU16Escape(out, 0xDC00 + (v & 0x3FF));
        } else {
            // A BMP code point, including U+FFFD from an invalid sequence, becomes a single
            // escape.
            AppendU16Escape(out, static_cast<std::uint32_t>(cp));
        }
    }
    out.push_back('"');
}

} // namespace dorvane::core::json
