// The JSON form of binary caches, on payloads built record by record.

#include "core/json/json_reader.hpp"
#include "core/migration/legacy_binary_importer.hpp"
#include "core/util/date_time.hpp"
#include "core/util/errors.hpp"
#include "tests/core/migration/nrbf_test_writer.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace dorvane::core::migration;
using dorvane::core::json::JsonNode;
using dorvane::core::json::JsonReader;
using dorvane::tests::NrbfWriter;
namespace util = dorvane::core::util;

namespace {

using M = NrbfWriter;

NrbfWriter Start(std::int32_t root = 1) {
    NrbfWriter w;
    w.Header(root).Library(2, "Lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null");
    return w;
}

std::string ToJson(const NrbfWriter& w) {
    return LegacyBinaryImporter::ToJson(w.Span());
}

constexpr std::uint64_t kUtcFlag = std::uint64_t{1} << 62;

} // namespace

TEST(LegacyBinaryImporterTest, NormalizeTurnsFieldNamesIntoPropertyNames) {
    const struct {
        const char* field;
        const char* property;
    } cases[] = {
        {"<Server>k__BackingField", "Server"},
        {"_host", "Host"},
        {"LoginInfo+_user", "User"},
        {"LoginInfo+<Comment>k__BackingField", "Comment"},
        {"A+B+Port", "Port"}, // only what follows the last "+"
        {"Collection`1+items", "items"},
        {"_é", "É"},
        {"_1st", "1st"},
        {"_", "_"},
        {"<>x", "<>x"}, // ">" too early: unchanged
        {"<open", "<open"},
        {"Base+", ""},
        {"", ""},
        {"plain_name", "plain_name"},
        {"value__", "value__"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LegacyBinaryImporter::Normalize(c.field), c.property) << c.field;
    }
}

TEST(LegacyBinaryImporterTest, PrimitiveValuesAndTheirJsonForms) {
    NrbfWriter w = Start();
    w.Class(1, "My.Values",
            {M::Prim("b", M::kBoolean),
             M::Prim("u8", M::kByte),
             M::Prim("i8", M::kSByte),
             M::Prim("i16", M::kInt16),
             M::Prim("u16", M::kUInt16),
             M::Prim("i32", M::kInt32),
             M::Prim("u32", M::kUInt32),
             M::Prim("i64", M::kInt64),
             M::Prim("u64", M::kUInt64),
             M::Prim("f32", M::kSingle),
             M::Prim("f64", M::kDouble),
             M::Prim("ch", M::kChar),
             M::Prim("emoji", M::kChar),
             M::Prim("dec", M::kDecimal),
             M::Prim("span", M::kTimeSpan),
             M::Prim("tick", M::kTimeSpan),
             M::Prim("least", M::kTimeSpan),
             M::Prim("utc", M::kDateTime),
             M::Prim("plain", M::kDateTime),
             M::Str("text"),
             M::Str("none"),
             M::Obj("boxed")});
    w.U8(1).U8(200).U8(0xFB).I16(-300).I16(-1).I32(std::numeric_limits<std::int32_t>::min()).I32(-1);
    w.I64(std::numeric_limits<std::int64_t>::min()).I64(-1).F32(0.1f).F64(12.5);
    w.Raw({0xC3, 0xA9}).Raw({0xF0, 0x9F, 0x98, 0x80}).Lps("-1.50");
    w.I64(util::kTicksPerDay + 2 * util::kTicksPerHour).I64(-1).I64(std::numeric_limits<std::int64_t>::min());
    w.U64(636881729665358979ull | kUtcFlag).U64(637185312000000000ull);
    w.String(3, "Zoë 本").Null().Typed(M::kInt16).I16(7).End();

    EXPECT_EQ(ToJson(w),
              R"({"$type":"My.Values, Lib","b":true,"u8":200,"i8":-5,"i16":-300,"u16":65535,)"
              R"("i32":-2147483648,"u32":4294967295,"i64":-9223372036854775808,)"
              R"("u64":18446744073709551615,"f32":0.1,"f64":12.5,"ch":"\u00E9","emoji":"\uD83D\uDE00",)"
              R"("dec":-1.50,"span":"1.02:00:00","tick":"-00:00:00.0000001",)"
              R"("least":"-10675199.02:48:05.4775808","utc":"2019-03-14T15:09:26.5358979Z",)"
              R"("plain":"2020-02-29T00:00:00","text":"Zo\u00EB \u672C","none":null,"boxed":7})");
}

TEST(LegacyBinaryImporterTest, MembersUnderOneNameKeepTheFirstValue) {
    NrbfWriter w = Start();
    w.Class(1, "My.Derived",
            {M::Str("_name"), M::Str("<Port>k__BackingField"), M::Str("Base+_name"), M::Str("Base+"),
             M::Str("$type"), M::Str("Port")});
    w.String(3, "derived")
        .String(4, "1")
        .String(5, "base")
        .String(6, "empty key")
        .String(7, "fake")
        .String(8, "2");
    w.End();
    EXPECT_EQ(ToJson(w), R"({"$type":"My.Derived, Lib","Name":"derived","Port":"1"})");
}

TEST(LegacyBinaryImporterTest, ListsWriteTheUsedPartOfTheirBackingArray) {
    const std::string list_type = "System.Collections.Generic.List`1[[My.Item, Lib]]";
    const auto list = [&](std::uint8_t size_type, std::int64_t size) {
        NrbfWriter w = Start();
        w.Class(1, list_type, {M::Obj("_items"), M::Prim("_size", size_type), M::Prim("_version", M::kInt32)},
                0);
        w.Ref(3);
        size_type == M::kInt32 ? w.I32(static_cast<std::int32_t>(size)) : w.I64(size);
        w.I32(1);
        w.ObjectArray(3, 4).String(4, "a").String(5, "b").String(6, "c").Null().End();
        return ToJson(w);
    };
    EXPECT_EQ(list(M::kInt32, 2), R"(["a","b"])");
    EXPECT_EQ(list(M::kInt32, 9), R"(["a","b","c",null])"); // never past the array
    EXPECT_EQ(list(M::kInt32, 0), "[]");
    EXPECT_EQ(list(M::kInt32, -1), "[]");
    EXPECT_EQ(list(M::kInt64, 2), R"(["a","b","c",null])"); // a size that is no Int32 sets no limit

    // The size also cuts a run of nulls, which stands for many elements in a few bytes.
    NrbfWriter runs = Start();
    runs.Class(1, list_type, {M::Obj("_items"), M::Prim("_size", M::kInt32)}, 0).Ref(3).I32(3);
    runs.ObjectArray(3, std::numeric_limits<std::int32_t>::max())
        .String(4, "a")
        .Nulls(std::numeric_limits<std::int32_t>::max() - 1);
    EXPECT_EQ(ToJson(runs.End()), R"(["a",null,null])");

    // A backing field that is no array of records: an ordinary object.
    NrbfWriter w = Start();
    w.Class(1, list_type, {M::Obj("_items"), M::Prim("_size", M::kInt32)}, 0);
    w.String(3, "x").I32(1).End();
    EXPECT_EQ(ToJson(w),
              R"({"$type":"System.Collections.Generic.List`1[[My.Item, Lib]], ","Items":"x","Size":1})");
}

TEST(LegacyBinaryImporterTest, CollectionWrappersAndEnumerations) {
    const auto wrapped = [](const std::string& type, const std::string& member, bool inner_is_record) {
        NrbfWriter w = Start();
        w.Class(1, type, {M::Obj(member)}, type.rfind("System.", 0) == 0 ? 0 : 2);
        if (inner_is_record) {
            w.Ref(3).ObjectArray(3, 2).String(4, "a").Null();
        } else {
            w.String(3, "text");
        }
        return ToJson(w.End());
    };
    EXPECT_EQ(wrapped("System.Collections.ObjectModel.Collection`1[[X]]", "items", true), R"(["a",null])");
    EXPECT_EQ(
        wrapped("System.Collections.ObjectModel.ObservableCollection`1[[X]]", "Collection`1+items", true),
        R"(["a",null])");
    EXPECT_EQ(wrapped("System.Collections.Generic.Queue`1[[X]]", "_items", true),
              R"({"$type":"System.Collections.Generic.Queue`1[[X]], ","Items":["a",null]})");
    EXPECT_EQ(wrapped("My.Collection", "items", true),
              R"({"$type":"My.Collection, Lib","items":["a",null]})");
    EXPECT_EQ(wrapped("System.Collections.ObjectModel.Collection`1[[X]]", "items", false),
              R"({"$type":"System.Collections.ObjectModel.Collection`1[[X]], ","items":"text"})");

    NrbfWriter w = Start();
    w.Class(1, "My.Login", {M::Cls("Kind", "My.DbType", 2)}).Ref(3);
    w.Class(3, "My.DbType", {M::Prim("value__", M::kInt32)}).I32(3).End();
    EXPECT_EQ(ToJson(w), R"({"$type":"My.Login, Lib","Kind":3})");
}

TEST(LegacyBinaryImporterTest, CyclesAreCutWhereTheyCloseAndSharedRecordsWrittenInFull) {
    NrbfWriter cycle = Start();
    cycle.Class(1, "My.A", {M::Obj("next"), M::Obj("self")}).Ref(3).Ref(1);
    cycle.Class(3, "My.B", {M::Obj("back")}).Ref(1).End();
    EXPECT_EQ(ToJson(cycle), R"({"$type":"My.A, Lib","next":{"$type":"My.B, Lib","back":null},"self":null})");

    NrbfWriter shared = Start();
    shared.ObjectArray(1, 3).Ref(3).Ref(3).Ref(4);
    shared.Class(3, "My.S", {M::Str("v")}).String(5, "x");
    // The sibling refers to the shared record too: not a cycle.
    shared.Class(4, "My.T", {M::Obj("s")}).Ref(3).End();
    EXPECT_EQ(ToJson(shared), R"([{"$type":"My.S, Lib","v":"x"},{"$type":"My.S, Lib","v":"x"},)"
                              R"({"$type":"My.T, Lib","s":{"$type":"My.S, Lib","v":"x"}}])");
}

TEST(LegacyBinaryImporterTest, DeepChainEndsInNullAtLevel33) {
    constexpr int kLevels = 40;
    NrbfWriter w = Start(10);
    for (int level = 0; level < kLevels; ++level) {
        const std::int32_t id = 10 + level;
        if (level == 0) {
            w.Class(id, "My.Node", {M::Prim("Level", M::kInt32), M::Obj("Next")});
        } else {
            w.ClassWithId(id, 10);
        }
        w.I32(level);
        level + 1 < kLevels ? w.Ref(id + 1) : w.Null();
    }
    w.End();

    const JsonNode root = JsonReader::Parse(ToJson(w));
    const JsonNode* node = &root;
    for (int level = 0; level <= LegacyBinaryImporter::kMaxDepth; ++level) {
        ASSERT_TRUE(node->IsObject()) << "level " << level;
        EXPECT_EQ(node->Find("Level")->AsInt32(), level);
        node = node->Find("Next");
    }
    EXPECT_TRUE(node->IsNull()) << "level 33";
}

TEST(LegacyBinaryImporterTest, ArraysThatAreAndAreNotLookedInto) {
    NrbfWriter w = Start();
    w.Class(1, "My.Arrays",
            {M::Obj("ints"), M::Obj("strings"), M::Obj("objects"), M::Obj("classes"), M::Obj("jagged"),
             M::Obj("grid")});
    w.PrimitiveArray(3, 3, M::kInt32).I32(1).I32(2).I32(3);
    w.StringArray(4, 6).String(20, "a").Nulls(2).Null().Ref(21).Ref(20);
    w.ObjectArray(5, 4).Typed(M::kInt32).I32(5).String(21, "b").Nulls(1).Typed(M::kBoolean).U8(0);
    w.ClassArray(6, 0, {2}, "My.Item").Null().Null();
    w.ClassArray(7, 1, {1}, "My.Item[]").Null();
    w.PrimitiveBinaryArray(8, 2, {2, 2}, M::kByte).Raw({1, 2, 3, 4}).End();
    EXPECT_EQ(ToJson(w), R"({"$type":"My.Arrays, Lib","ints":null,"strings":["a",null,null,null,"b","a"],)"
                         R"("objects":[5,"b",null,false],"classes":[null,null],"jagged":null,"grid":null})");
}

TEST(LegacyBinaryImporterTest, ValuesJsonCannotHoldStopTheConversion) {
    const auto one = [](std::uint8_t type, auto&& write) {
        NrbfWriter w = Start();
        w.Class(1, "My.V", {M::Prim("v", type)});
        write(w);
        return w.End();
    };
    const NrbfWriter cases[] = {
        one(M::kDouble, [](NrbfWriter& w) { w.F64(std::nan("")); }),
        one(M::kDouble, [](NrbfWriter& w) { w.F64(-std::numeric_limits<double>::infinity()); }),
        one(M::kSingle, [](NrbfWriter& w) { w.F32(std::numeric_limits<float>::infinity()); }),
        // Raw JSON spliced in through a decimal's text.
        one(M::kDecimal, [](NrbfWriter& w) { w.Lps(R"(1,"x":2)"); }),
        one(M::kDecimal, [](NrbfWriter& w) { w.Lps(""); }),
        one(M::kDecimal, [](NrbfWriter& w) { w.Lps("1,5"); }),
    };
    for (const NrbfWriter& w : cases) {
        EXPECT_THROW(ToJson(w), util::InvalidDataError);
    }
}

// 33 records, each referring twice to the next: every record is written once
// per path to it, about 2^33 objects, which neither the depth limit nor the
// cycle rule stops.
TEST(LegacyBinaryImporterTest, PayloadThatExpandsBeyondTheCapFailsWithAClearMessage) {
    NrbfWriter w = Start(10);
    for (std::int32_t i = 0; i < 33; ++i) {
        const std::int32_t id = 10 + i;
        i == 0 ? w.Class(id, "N", {M::Obj("a"), M::Obj("b")}) : w.ClassWithId(id, 10);
        if (i + 1 < 33) {
            w.Ref(id + 1).Ref(id + 1);
        } else {
            w.Null().Null();
        }
    }
    w.End();
    try {
        ToJson(w);
        FAIL() << "expected the size cap";
    } catch (const util::InvalidDataError& e) {
        EXPECT_NE(std::string(e.what()).find("64 MiB"), std::string::npos) << e.what();
    }
}

// 32 bytes: an array that claims 13,000,000 elements and one null run that
// fills them. As text that stays under 64 MiB, but parsing it would take
// seconds and gigabytes: the work is bounded too, with the same refusal,
// and the limit itself still converts.
TEST(LegacyBinaryImporterTest, AHugeNullRunIsRefusedByTheBoundOnValues) {
    NrbfWriter w;
    w.Header(1).ObjectArray(1, 13'000'000).Nulls(13'000'000).End();
    ASSERT_EQ(w.Span().size(), 32u);
    try {
        ToJson(w);
        FAIL() << "expected the bound";
    } catch (const util::InvalidDataError& e) {
        EXPECT_NE(std::string(e.what()).find("1,000,000 values"), std::string::npos) << e.what();
    }

    // The array record is one step, each element one more.
    const auto within = static_cast<std::int32_t>(LegacyBinaryImporter::kMaxValues - 1);
    NrbfWriter ok;
    ok.Header(1).ObjectArray(1, within).Nulls(within).End();
    EXPECT_EQ(ToJson(ok).size(), 2 + 5 * static_cast<std::size_t>(within) - 1);
    NrbfWriter over;
    over.Header(1).ObjectArray(1, within + 1).Nulls(within + 1).End();
    EXPECT_THROW(ToJson(over), util::InvalidDataError);
}
