#include "core/ssh/known_hosts_json_context.hpp"

#include "core/json/json_date.hpp"
#include "core/util/errors.hpp"

#include <string>
#include <string_view>

namespace dorvane::core::ssh {

namespace {

namespace json = dorvane::core::json;
using dorvane::core::util::JsonError;
using json::JsonNode;
using json::JsonWriter;

std::string Place(std::size_t index, std::string_view name = {}) {
    std::string t = "$[" + std::to_string(index) + "]";
    if (!name.empty()) {
        t += ".";
        t += name;
    }
    return t;
}

[[noreturn]] void Fail(const std::string& at, std::string_view expected, const JsonNode& found) {
    throw JsonError("Invalid value at " + at + ": expected " + std::string(expected) + ", found " +
                    std::string(JsonNode::TypeName(found.Type())) + ".");
}

std::optional<std::string> ReadText(const JsonNode& n, const std::string& at) {
    if (n.IsNull()) {
        return std::nullopt;
    }
    if (!n.IsString()) {
        Fail(at, "a string or null", n);
    }
    return n.AsString();
}

void WriteText(JsonWriter& w, std::string_view name, const std::optional<std::string>& value) {
    w.PropertyName(name);
    if (value) {
        w.String(*value);
    } else {
        w.Null();
    }
}

KnownHostEntry ReadEntry(const JsonNode& n, std::size_t index) {
    if (!n.IsObject()) {
        Fail(Place(index), "an object", n);
    }
    KnownHostEntry e;
    for (const auto& m : n.Members()) {
        const JsonNode& v = m.Value;
        const std::string at = Place(index, m.Name);
        if (json::EqualsAsciiIgnoreCase(m.Name, "Host")) {
            e.Host = ReadText(v, at);
        } else if (json::EqualsAsciiIgnoreCase(m.Name, "Port")) {
            if (!v.IsNumber()) {
                Fail(at, "a 32-bit integer", v);
            }
            try {
                e.Port = v.AsInt32();
            } catch (const JsonError& err) {
                throw JsonError("Invalid value at " + at + ": " + err.what());
            }
        } else if (json::EqualsAsciiIgnoreCase(m.Name, "KeyType")) {
            e.KeyType = ReadText(v, at);
        } else if (json::EqualsAsciiIgnoreCase(m.Name, "Fingerprint")) {
            e.Fingerprint = ReadText(v, at);
        } else if (json::EqualsAsciiIgnoreCase(m.Name, "AddedUtc")) {
            if (!v.IsString()) {
                Fail(at, "an ISO 8601 date string", v);
            }
            try {
                e.AddedUtc = json::ParseIsoDateTime(v.AsString());
            } catch (const JsonError& err) {
                throw JsonError("Invalid value at " + at + ": " + err.what());
            }
        }
    }
    return e;
}

KnownHostsJsonContext::EntryList ReadList(const JsonNode& n) {
    if (!n.IsArray()) {
        Fail("$", "an array", n);
    }
    KnownHostsJsonContext::EntryList list;
    const auto& items = n.Items();
    list.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].IsNull()) {
            list.push_back(ReadEntry(items[i], i));
        }
    }
    return list;
}

void WriteList(JsonWriter& w, const KnownHostsJsonContext::EntryList& list) {
    w.StartArray();
    for (const auto& e : list) {
        w.StartObject();
        WriteText(w, "Host", e.Host);
        w.PropertyName("Port");
        w.Int(e.Port);
        WriteText(w, "KeyType", e.KeyType);
        WriteText(w, "Fingerprint", e.Fingerprint);
        w.PropertyName("AddedUtc");
        w.String(json::FormatIsoDateTime(e.AddedUtc));
        w.EndObject();
    }
    w.EndArray();
}

} // namespace

const KnownHostsJsonContext& KnownHostsJsonContext::Default() {
    static const KnownHostsJsonContext instance;
    return instance;
}

KnownHostsJsonContext::KnownHostsJsonContext() : ListKnownHostEntry(&WriteList, &ReadList) {}

} // namespace dorvane::core::ssh
