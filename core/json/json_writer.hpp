#pragma once
// A streaming JSON writer: no tree is built, so a result export can write a
// large array row by row. Output goes to a std::string or, through a small
// buffer, to a sink function.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::core::json {

enum class JsonLayout : std::uint8_t {
    // Two blanks per level, ": " after names, CR LF between lines, no line
    // break after the last bracket, [] and {} for empty containers.
    Indented,
    // No white space at all.
    Compact,
};

enum class JsonEscaping : std::uint8_t {
    // Every code point outside 0x20-0x7E as \uXXXX (upper-case hex,
    // surrogate pairs above U+FFFF), plus \" and \\. The data files.
    AsciiOnly,
    // Only what JSON requires: \" \\ and U+0000-U+001F (\b \f \n \r \t,
    // the rest \u00XX); everything else as UTF-8. The result export.
    Relaxed,
};

struct JsonWriterOptions {
    JsonLayout Layout = JsonLayout::Indented;
    JsonEscaping Escaping = JsonEscaping::AsciiOnly;
};

class JsonWriter {
public:
    using Sink = std::function<void(std::string_view)>;

    // Appends to out, which must outlive the writer.
    explicit JsonWriter(std::string& out, JsonWriterOptions options = {});
    // Hands the text to sink in pieces of a few KiB; call Flush at the end.
    explicit JsonWriter(Sink sink, JsonWriterOptions options = {});

    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // A call that does not fit where the writer stands (a value where a
    // name is due, a second root, an unbalanced end) throws
    // InvalidOperationError. Invalid UTF-8 in texts is written as U+FFFD.
    void StartObject();
    void EndObject();
    void StartArray();
    void EndArray();
    // Duplicate names are written as given.
    void PropertyName(std::string_view name);
    void String(std::string_view value);
    void Int(std::int64_t value);
    void UInt(std::uint64_t value);
    // Shortest text that reads back to the same double (1280, 12.5, 1e+21,
    // -0, 5e-324). NaN and infinities throw ArgumentError.
    void Double(double value);
    void Bool(bool value);
    void Null();
    // A number given as text, written as it is. Text that does not match the
    // JSON number grammar throws ArgumentError, so no raw JSON can be
    // spliced in through it.
    void RawNumber(std::string_view number);

    // Sends buffered text to the sink (no effect for a string target).
    void Flush();

    // True once one complete root value has been written.
    bool IsComplete() const noexcept { return root_done_ && stack_.empty(); }

private:
    struct Level {
        bool is_object = false;
        bool has_items = false;
        bool name_pending = false; // a property name waits for its value
    };

    void BeforeValue();
    void AfterScalar();
    void Start(bool is_object, char bracket);
    void End(bool is_object, char bracket);
    void NewLine(std::size_t depth);
    void WriteEscaped(std::string_view text);
    void Put(std::string_view text);
    void Put(char c);
    void MaybeFlush();

    JsonWriterOptions options_;
    std::string* out_;
    Sink sink_;
    std::string buffer_;
    std::vector<Level> stack_;
    bool root_done_ = false;
};

// True when text matches the JSON number grammar exactly:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view text) noexcept;

} // namespace dorvane::core::json
