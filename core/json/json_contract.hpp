#pragma once
// One record type's JSON contract: how a value is written and read back.

#include "core/json/json_node.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace dorvane::core::json {

template <class T> class JsonContract {
public:
    using WriteFn = void (*)(JsonWriter&, const T&);
    // Reads a node that is not null; throws JsonError.
    using ReadFn = T (*)(const JsonNode&);

    constexpr JsonContract(WriteFn write, ReadFn read) noexcept : write_(write), read_(read) {}

    // Indented text with every non-ASCII character escaped, as the data
    // files are written.
    std::string Serialize(const T& value) const {
        std::string out;
        JsonWriter writer(out, JsonWriterOptions{JsonLayout::Indented, JsonEscaping::AsciiOnly});
        write_(writer, value);
        return out;
    }

    // Writes the value into a writer that stands where a value may go.
    void Write(JsonWriter& writer, const T& value) const { write_(writer, value); }

    // Strict JSON text. A JSON null root gives nullopt; text that is not
    // JSON, or a value of the wrong type anywhere, throws JsonError.
    std::optional<T> Deserialize(std::string_view text) const {
        const JsonNode root = JsonReader::Parse(text, JsonReaderOptions::Strict());
        if (root.IsNull()) {
            return std::nullopt;
        }
        return read_(root);
    }

    // A node that is not null.
    T Read(const JsonNode& node) const { return read_(node); }

private:
    WriteFn write_;
    ReadFn read_;
};

} // namespace dorvane::core::json
