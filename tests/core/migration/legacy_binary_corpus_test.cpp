// The shared binary caches (written by Mono's BinaryFormatter), read in place:
// each decodes to the object graph that the generator described, converts to
// the expected JSON, and the lists among them import the expected profiles.

#include "core/json/json_reader.hpp"
#include "core/migration/legacy_binary_importer.hpp"
#include "core/migration/legacy_connection_importer.hpp"
#include "core/migration/nrbf_decoder.hpp"
#include "core/util/errors.hpp"
#include "tests/core/migration/item_summary.hpp"
#include "tests/core/migration/json_same.hpp"
#include "tests/support/test_support.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <span>
#include <string>
#include <vector>

using namespace dorvane::core::migration;
using dorvane::core::json::JsonNode;
using dorvane::core::json::JsonReader;
namespace util = dorvane::core::util;
using dorvane::tests::CorpusDir;
using dorvane::tests::ReadFile;

namespace {

std::filesystem::path Dir() {
    return CorpusDir() / "nrbf";
}

std::vector<std::string> FixtureNames() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Dir())) {
        if (e.path().extension() == ".bin") {
            names.push_back(e.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const JsonNode& Get(const JsonNode& object, std::string_view name) {
    const JsonNode* n = object.Find(name);
    if (n == nullptr) {
        throw std::runtime_error("missing member " + std::string(name));
    }
    return *n;
}

std::string PrimitiveName(NrbfPrimitiveType t) {
    switch (t) {
    case NrbfPrimitiveType::Boolean:
        return "Boolean";
    case NrbfPrimitiveType::Int32:
        return "Int32";
    case NrbfPrimitiveType::Int64:
        return "Int64";
    case NrbfPrimitiveType::Byte:
        return "Byte";
    default:
        return "code " + std::to_string(static_cast<int>(t));
    }
}

std::string ElementTypeName(const NrbfMemberType& t) {
    switch (t.Binary) {
    case NrbfBinaryType::Primitive:
        return "System." + PrimitiveName(*t.Primitive);
    case NrbfBinaryType::String:
        return "System.String";
    case NrbfBinaryType::Object:
        return "System.Object";
    case NrbfBinaryType::Class:
    case NrbfBinaryType::SystemClass:
        return t.ClassName;
    default:
        return "?";
    }
}

NrbfRawValue ElementValue(const NrbfValue& v) {
    if (const auto* p = std::get_if<NrbfPrimitive>(&v)) {
        return {p, nullptr};
    }
    if (const auto* r = std::get_if<const NrbfRecord*>(&v)) {
        return (*r)->Kind == NrbfRecordKind::Primitive ? NrbfRawValue{&(*r)->Value, nullptr}
                                                       : NrbfRawValue{nullptr, *r};
    }
    return {};
}

// Walks the described graph and the decoded records side by side. The
// generator numbers its objects itself, so identity is checked as a
// one-to-one map between its numbers and the decoded records.
class GraphCheck {
public:
    explicit GraphCheck(const JsonNode& graph) : objects_(Get(graph, "objects")) {}

    ::testing::AssertionResult Value(const JsonNode& expected, const NrbfRawValue& actual,
                                     const std::string& at) {
        if (expected.IsNull()) {
            return actual.IsNull() ? Ok() : Fail(at, "should be null");
        }
        if (const JsonNode* ref = expected.Find("ref")) {
            return actual.Record != nullptr ? Object(ref->AsInt32(), *actual.Record, at)
                                            : Fail(at, "should be a record");
        }
        if (const JsonNode* type = expected.Find("enum")) {
            if (actual.Record == nullptr || actual.Record->Kind != NrbfRecordKind::Class) {
                return Fail(at, "an enum should be a class record");
            }
            const NrbfClass& c = *actual.Record->Class;
            if (c.TypeName() != type->AsString() || c.MemberNames() != std::vector<std::string>{"value__"}) {
                return Fail(at, "enum record shape");
            }
            const NrbfRawValue v = c.RawValue(0);
            return v.Primitive != nullptr &&
                           std::get<std::int32_t>(*v.Primitive) == Get(expected, "value__").AsInt32()
                       ? Ok()
                       : Fail(at, "enum value");
        }
        if (actual.Primitive == nullptr) {
            return Fail(at, "should be a plain value");
        }
        const NrbfPrimitive& p = *actual.Primitive;
        if (const JsonNode* s = expected.Find("string")) {
            const auto* text = std::get_if<std::string>(&p);
            return text != nullptr && *text == s->AsString() ? Ok() : Fail(at, "text differs");
        }
        if (const JsonNode* n = expected.Find("int32")) {
            const auto* v = std::get_if<std::int32_t>(&p);
            return v != nullptr && *v == n->AsInt32() ? Ok() : Fail(at, "int32 differs");
        }
        if (const JsonNode* b = expected.Find("bool")) {
            const auto* v = std::get_if<bool>(&p);
            return v != nullptr && *v == b->AsBool() ? Ok() : Fail(at, "bool differs");
        }
        if (expected.Find("datetime") != nullptr) {
            const auto* v = std::get_if<util::DateTime>(&p);
            const std::string kind = Get(expected, "kind").AsString();
            const auto want = kind == "Utc"     ? util::DateTimeKind::Utc
                              : kind == "Local" ? util::DateTimeKind::Local
                                                : util::DateTimeKind::Unspecified;
            return v != nullptr && v->Ticks == Get(expected, "ticks").AsInt64() && v->Kind == want
                       ? Ok()
                       : Fail(at, "date differs");
        }
        if (expected.Find("timespan") != nullptr) {
            const auto* v = std::get_if<util::TimeSpan>(&p);
            return v != nullptr && v->Ticks == Get(expected, "ticks").AsInt64() ? Ok()
                                                                                : Fail(at, "span differs");
        }
        return Fail(at, "value form the check does not know");
    }

private:
    static ::testing::AssertionResult Ok() { return ::testing::AssertionSuccess(); }
    static ::testing::AssertionResult Fail(const std::string& at, const std::string& what) {
        return ::testing::AssertionFailure() << at << ": " << what;
    }

    ::testing::AssertionResult Object(std::int32_t number, const NrbfRecord& r, const std::string& at) {
        const auto seen = by_number_.find(number);
        if (seen != by_number_.end()) {
            return seen->second == &r ? Ok()
                                      : Fail(at, "object " + std::to_string(number) + " is not one record");
        }
        if (numbered_.contains(&r)) {
            return Fail(at, "two objects share one record");
        }
        by_number_.emplace(number, &r);
        numbered_.emplace(&r, number);

        const JsonNode& e = Get(objects_, std::to_string(number));
        const std::string here = at + "#" + std::to_string(number);
        if (const JsonNode* cls = e.Find("class")) {
            if (r.Kind != NrbfRecordKind::Class) {
                return Fail(here, "should be a class record");
            }
            const NrbfClass& c = *r.Class;
            if (c.TypeName() != cls->AsString()) {
                return Fail(here, "class name " + c.TypeName());
            }
            // System classes name no library in the payload.
            const std::string assembly =
                c.LibraryName == nullptr ? "mscorlib" : c.LibraryName->substr(0, c.LibraryName->find(','));
            if (assembly != Get(e, "assembly").AsString()) {
                return Fail(here, "assembly " + assembly);
            }
            const auto& members = Get(e, "members").Items();
            if (members.size() != c.MemberNames().size()) {
                return Fail(here, "member count");
            }
            for (std::size_t i = 0; i < members.size(); ++i) {
                const std::string& name = members[i].Items()[0].AsString();
                if (c.MemberNames()[i] != name) {
                    return Fail(here, "member " + std::to_string(i) + " is " + c.MemberNames()[i]);
                }
                if (auto ok = Value(members[i].Items()[1], c.RawValue(i), here + "." + name); !ok) {
                    return ok;
                }
            }
            return Ok();
        }
        if (r.Array == nullptr) {
            return Fail(here, "should be an array record");
        }
        const NrbfArray& a = *r.Array;
        if (ElementTypeName(a.ElementType) != Get(e, "element_type").AsString()) {
            return Fail(here, "element type " + ElementTypeName(a.ElementType));
        }
        std::vector<std::int32_t> lengths;
        for (const JsonNode& n : Get(e, "lengths").Items()) {
            lengths.push_back(n.AsInt32());
        }
        if (a.Lengths != lengths || static_cast<std::int32_t>(a.Lengths.size()) != Get(e, "rank").AsInt32()) {
            return Fail(here, "lengths");
        }
        std::vector<NrbfRawValue> elements;
        for (const NrbfArraySlot& s : a.Slots) {
            for (std::uint32_t k = 0; k < s.Count; ++k) {
                elements.push_back(ElementValue(s.Value));
            }
        }
        const auto& want = Get(e, "elements").Items();
        if (elements.size() != want.size() || a.Length != want.size()) {
            return Fail(here, "element count " + std::to_string(elements.size()));
        }
        for (std::size_t i = 0; i < want.size(); ++i) {
            if (auto ok = Value(want[i], elements[i], here + "[" + std::to_string(i) + "]"); !ok) {
                return ok;
            }
        }
        return Ok();
    }

    const JsonNode& objects_;
    std::map<std::int32_t, const NrbfRecord*> by_number_;
    std::map<const NrbfRecord*, std::int32_t> numbered_;
};

NrbfRawValue RootValue(const NrbfPayload& p) {
    const NrbfRecord& r = p.Root();
    return r.Kind == NrbfRecordKind::Primitive ? NrbfRawValue{&r.Value, nullptr} : NrbfRawValue{nullptr, &r};
}

} // namespace

TEST(LegacyBinaryCorpusTest, EveryFixtureDecodesToItsGraph) {
    DORVANE_REQUIRE_CORPUS();
    const auto names = FixtureNames();
    ASSERT_EQ(names.size(), 8u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadFile(Dir() / (name + ".bin"));
        const JsonNode graph = JsonReader::Parse(ReadFile(Dir() / (name + ".graph.json")));
        const NrbfPayload payload = NrbfDecoder::Decode(Bytes(bytes));
        GraphCheck check(graph);
        EXPECT_TRUE(check.Value(Get(graph, "root"), RootValue(payload), "root"));
    }
}

TEST(LegacyBinaryCorpusTest, EveryFixtureConvertsToTheExpectedJson) {
    DORVANE_REQUIRE_CORPUS();
    for (const std::string& name : FixtureNames()) {
        SCOPED_TRACE(name);
        const JsonNode expected = JsonReader::Parse(ReadFile(Dir() / (name + ".tojson.expected.json")));
        ASSERT_EQ(Get(expected, "result").AsString(), "ok");
        const std::string json = LegacyBinaryImporter::ToJson(Bytes(ReadFile(Dir() / (name + ".bin"))));
        // Compact and ASCII only.
        EXPECT_EQ(json.find_first_of("\r\n"), std::string::npos);
        EXPECT_TRUE(std::all_of(json.begin(), json.end(), [](char c) { return c > 0x1F && c < 0x7F; }));
        EXPECT_TRUE(dorvane::tests::SameJson(JsonReader::Parse(json), Get(expected, "value")));
    }
}

// The end record is required, so no cut-off payload passes for a whole one;
// under the sanitizers this also shows that no prefix reads out of bounds.
TEST(LegacyBinaryCorpusTest, EveryProperPrefixIsRefused) {
    DORVANE_REQUIRE_CORPUS();
    for (const std::string& name : FixtureNames()) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadFile(Dir() / (name + ".bin"));
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            EXPECT_THROW(NrbfDecoder::Decode(Bytes(bytes).first(n)), util::InvalidDataError)
                << "prefix " << n;
        }
    }
}

TEST(LegacyBinaryCorpusTest, ListFixturesImportTheirConnections) {
    DORVANE_REQUIRE_CORPUS();
    const std::string pg =
        "PostgreSql | 'PostgreSql - pg.example.org/sales' | group '%G' | 'pg.example.org':5432 | "
        "db 'sales' | user 'report' | file - | options - | pw -";
    const std::string my = "MySql | 'MySql - 10.1.2.3/shop' | group '%G' | '10.1.2.3':3307 | db 'shop' | "
                           "user 'root' | file - | options 'CharSet=utf8mb4' | pw 'plain-text secret'";
    const std::string lite = "Sqlite | 'Sqlite - local.db' | group '%G' | -:0 | db - | user - | "
                             "file 'C:\\Data\\local.db' | options 'Mode=ReadOnly' | pw ''";
    const auto in = [](std::string line, const std::string& group) {
        return line.replace(line.find("%G"), 2, group);
    };
    const std::string tunnel = " | ssh 'ops'@'bastion.example.org':2222 pw 'tunnel-plain'";

    const std::map<std::string, std::vector<std::string>> expected = {
        {"list_of_entries",
         {in(pg, "Production") + " | ssh 'ops'@'bastion.example.org':22 pw -", in(my, "Production"),
          in(lite, "Default")}},
        {"conn_cache",
         {in(pg, "Production") + tunnel, in(my, "Production"), in(lite, "Default"),
          in(pg, "Copies") + tunnel}},
        {"shared_references", {in(pg, "Shared"), in(my, "A"), in(pg, "Shared"), in(my, "B")}},
        {"null_element", {in(lite, "First"), in(my, "Last")}},
        {"collection", {in(my, "Coll"), in(lite, "Coll")}},
        // Roots that are single objects hold no list.
        {"nested_array", {}},
        {"derived_same_name", {}},
        {"dictionary", {}},
    };

    // The fixtures' "dpapi:" values are not real protected data: nothing opens.
    int unprotect_calls = 0;
    const LegacyConnectionImporter::Unprotect unprotect = [&](std::span<const std::uint8_t>) {
        ++unprotect_calls;
        return std::optional<std::string>();
    };
    for (const auto& [name, lines] : expected) {
        SCOPED_TRACE(name);
        std::vector<std::string> got;
        for (const auto& item : LegacyBinaryImporter::ParseFile(Dir() / (name + ".bin"), unprotect)) {
            got.push_back(dorvane::tests::Summary(item));
            EXPECT_TRUE(item.Profile->SavePassword);
        }
        EXPECT_EQ(got, lines);
    }
    EXPECT_GT(unprotect_calls, 0);

    // Through the import entry point, shared records become separate profiles.
    std::vector<std::string> ids;
    const int count = LegacyConnectionImporter::ImportInto(
        [&](std::shared_ptr<dorvane::core::connections::ConnectionProfile> p,
            dorvane::core::connections::ConnectionSecrets) { ids.push_back(*p->Id); },
        Dir() / "shared_references.bin", unprotect);
    EXPECT_EQ(count, 4);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}
