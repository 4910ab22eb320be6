/*
 * Parses a whole JSON text into a JsonNode tree by driving Boost.JSON's basic_parser with
 * TreeBuilder as its event handler. Parse first drops a UTF-8 byte-order mark, replaces invalid
 * UTF-8, and rejects blank text. The parser then fires callbacks: each open array or object gets a
 * Frame on a stack, split keys, strings and numbers collect in buffers, and each finished value is
 * attached to the top frame or, when no frame is open, becomes the root. Parse errors and trailing
 * text become JsonError with a 1-based line and column computed from the byte offset where parsing
 * stopped.
 */
#include "core/json/json_reader.hpp"

#include "core/util/errors.hpp"
#include "core/util/text.hpp"

// The one translation unit that instantiates basic_parser with our handler.
#include <boost/json/basic_parser_impl.hpp>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dorvane::core::json {

namespace {

using boost::json::error_code;
using boost::json::string_view;

// Objects with more members than this get a name index, so a hostile file
// with many members cannot make the duplicate check quadratic.
constexpr std::size_t kIndexThreshold = 16;

// One open container. key collects the pending member name across on_key_part and on_key. index
// maps names to member positions and is filled only once the object reaches kIndexThreshold
// members.
struct Frame {
    JsonNode node;
    std::string key; // the name waiting for its value (objects)
    std::unordered_map<std::string, std::size_t> index;
};

class TreeBuilder {
public:
    // basic_parser requires these limits on its handler. The maximum size_t means TreeBuilder adds
    // no size cap, leaving nesting to parse_options.max_depth.
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    // The container lives on stack_ until its end callback, when Close moves it into its parent.
    bool on_array_begin(error_code&) {
        stack_.push_back(Frame{JsonNode::MakeArray(), {}, {}});
        return true;
    }
    // The count argument is ignored because the node's vectors already hold the children.
    bool on_array_end(std::size_t, error_code&) { return Close(); }
    bool on_object_begin(error_code&) {
        stack_.push_back(Frame{JsonNode::MakeObject(), {}, {}});
        return true;
    }
    bool on_object_end(std::size_t, error_code&) { return Close(); }

    // Keys, strings and numbers may arrive in pieces; the final callback's
    // view holds only the last piece.
    bool on_key_part(string_view s, std::size_t, error_code&) {
        // Pieces accumulate in the top frame's key. Value resets it with std::exchange once the
        // member's value arrives.
        stack_.back().key.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code&) {
        stack_.back().key.append(s.data(), s.size());
        return true;
    }
    bool on_string_part(string_view s, std::size_t, error_code&) {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code&) {
        text_.append(s.data(), s.size());
        // std::exchange moves the text out and leaves text_ empty for the next string or number.
        return Value(JsonNode::MakeString(std::exchange(text_, {})));
    }
    bool on_number_part(string_view s, error_code&) {
        text_.append(s.data(), s.size());
        return true;
    }
    // s is only the final piece; Number appends it to whatever on_number_part collected.
    bool on_int64(std::int64_t, string_view s, error_code&) { return Number(s, NumberKind::Int64); }
    bool on_uint64(std::uint64_t, string_view s, error_code&) { return Number(s, NumberKind::UInt64); }
    // The parser's own double is not correctly rounded; JsonNode converts
    // the token text instead.
    bool on_double(double, string_view s, error_code&) { return Number(s, NumberKind::Double); }
    bool on_bool(bool b, error_code&) { return Value(JsonNode::MakeBool(b)); }
    bool on_null(error_code&) { return Value(JsonNode()); }
    // Comments reach here only when AllowComments is set, and nothing from them enters the tree.
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

    std::optional<JsonNode>& Root() { return root_; }

private:
    bool Number(string_view s, NumberKind kind) {
        text_.append(s.data(), s.size());
        return Value(JsonNode::MakeNumber(std::exchange(text_, {}), kind));
    }

    bool Close() {
        // The node is moved out before pop_back destroys the frame. The finished container is then
        // attached to its parent like any scalar.
        JsonNode done = std::move(stack_.back().node);
        stack_.pop_back();
        return Value(std::move(done));
    }

    bool Value(JsonNode v) {
        // An empty stack means this is the top-level value.
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Frame& top = stack_.back();
        if (top.node.IsArray()) {
            top.node.Items().push_back(std::move(v));
            return true;
        }
        // In an object the pending key names the value, and exchange clears it for the next
        // member.
        AddMember(top, std::exchange(top.key, {}), std::move(v));
        return true;
    }

    // A repeated name keeps its first position and takes the new value.
    static void AddMember(Frame& f, std::string name, JsonNode v) {
        auto& members = f.node.Members();
        // Below the threshold a linear scan is cheap enough.
        if (members.size() < kIndexThreshold) {
            for (auto& m : members) {
                if (m.Name == name) {
                    m.Value = std::move(v);
                    return;
                }
            }
        } else {
            // The index is built lazily the first time the object reaches the threshold, from the
            // members already present. Each new name is then mapped to members.size(), the
            // position push_back is about to give it. Example: with 16 members, a new name "x"
            // maps to 16 and is appended there; a repeated name overwrites the value at its stored
            // position.
            if (f.index.empty()) {
                for (std::size_t i = 0; i < members.size(); ++i) {
                    f.index.emplace(members[i].Name, i);
                }
            }
            const auto [it, inserted] = f.index.emplace(name, members.size());
            if (!inserted) {
                members[it->second].Value = std::move(v);
                return;
            }
        }
        members.push_back(JsonMember{std::move(name), std::move(v)});
    }

    std::vector<Frame> stack_;
    std::string text_;
    std::optional<JsonNode> root_;
};

// 1-based line and column (in code points) of a byte offset.
std::pair<std::size_t, std::size_t> LineAndColumn(std::string_view text, std::size_t offset) {
    // Only '\n' starts a line, so a CR counts as a column. DecodeUtf8 advances pos past one code
    // point, so a two-byte "é" counts as one column.
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t pos = 0;
    while (pos < offset && pos < text.size()) {
        if (text[pos] == '\n') {
            ++line;
            column = 1;
            ++pos;
            continue;
        }
        util::DecodeUtf8(text, pos);
        ++column;
    }
    return {line, column};
}

[[noreturn]] void Fail(std::string_view text, std::size_t offset, const std::string& what) {
    const auto [line, column] = LineAndColumn(text, offset);
    throw util::JsonError("Invalid JSON at line " + std::to_string(line) + ", column " +
                          std::to_string(column) + ": " + what + ".");
}

// Only the four JSON white-space characters count as blank.
bool IsJsonBlank(std::string_view text) noexcept {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

} // namespace

JsonNode JsonReader::Parse(std::string_view text, const JsonReaderOptions& options) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::string repaired;
    // repaired owns the sanitized copy and text is rebound to it. Error positions therefore refer
    // to the repaired text.
    if (!util::IsValidUtf8(text)) {
        repaired = util::SanitizeUtf8(text);
        text = repaired;
    }
    // Empty or all-white-space input gets its own message instead of a parser error at its end.
    if (IsJsonBlank(text)) {
        throw util::JsonError("The JSON text is empty.");
    }

    boost::json::parse_options po;
    po.max_depth = options.MaxDepth;
    po.allow_comments = options.AllowComments;
    po.allow_trailing_commas = options.AllowTrailingCommas;
    boost::json::basic_parser<TreeBuilder> parser(po);
    error_code ec;
    // more=false tells the parser this is the final buffer. used is the number of bytes consumed,
    // which on an error is where parsing stopped and gives the reported position.
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) {
        Fail(text, used, ec.message());
    }
    // write_some stops after the first complete value, so "{} x" would
    // otherwise pass as "{}".
    if (!parser.done() || used != text.size()) {
        Fail(text, used, "unexpected text after the JSON value");
    }
    auto& root = parser.handler().Root();
    // Guards the case where the parser finished without the handler receiving a top-level value.
    if (!root) {
        Fail(text, used, "no JSON value");
    }
    return std::move(*root);
}

} // namespace dorvane::core::json
