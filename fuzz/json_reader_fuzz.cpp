// Feeds arbitrary bytes to the JSON reader, strict and lenient (first byte).
// Beyond "no crash, no hang": the only error is JsonError, and a text that
// reads writes back (compact and indented) to a text that reads to the same
// tree, so that rewriting a data file never changes what it holds.
#include "core/json/json_node.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/util/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace dorvane::core::json;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void WriteNode(JsonWriter& writer, const JsonNode& node) {
    switch (node.Type()) {
    case JsonType::Null:
        writer.Null();
        break;
    case JsonType::Bool:
        writer.Bool(node.AsBool());
        break;
    case JsonType::Number:
        writer.RawNumber(node.NumberText());
        break;
    case JsonType::String:
        writer.String(node.AsString());
        break;
    case JsonType::Array:
        writer.StartArray();
        for (const JsonNode& item : node.Items()) {
            WriteNode(writer, item);
        }
        writer.EndArray();
        break;
    case JsonType::Object:
        writer.StartObject();
        for (const JsonMember& member : node.Members()) {
            writer.PropertyName(member.Name);
            WriteNode(writer, member.Value);
        }
        writer.EndObject();
        break;
    }
}

std::string Text(const JsonNode& node, JsonLayout layout, JsonEscaping escaping) {
    std::string out;
    JsonWriter writer(out, JsonWriterOptions{layout, escaping});
    WriteNode(writer, node);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const JsonReaderOptions options =
        (data[0] & 1) != 0 ? JsonReaderOptions::Lenient() : JsonReaderOptions::Strict();
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    JsonNode root;
    try {
        root = JsonReader::Parse(text, options);
    } catch (const dorvane::core::util::JsonError&) {
        return 0;
    }
    const std::string compact = Text(root, JsonLayout::Compact, JsonEscaping::AsciiOnly);
    for (const auto& [layout, escaping] : {std::pair{JsonLayout::Compact, JsonEscaping::AsciiOnly},
                                           std::pair{JsonLayout::Indented, JsonEscaping::AsciiOnly},
                                           std::pair{JsonLayout::Indented, JsonEscaping::Relaxed}}) {
        const JsonNode again = JsonReader::Parse(Text(root, layout, escaping), JsonReaderOptions::Strict());
        Check(Text(again, JsonLayout::Compact, JsonEscaping::AsciiOnly) == compact);
    }
    return 0;
}
