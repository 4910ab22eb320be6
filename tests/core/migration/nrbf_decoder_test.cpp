// The binary payload decoder on payloads built record by record: the record
// forms it must read, and the damaged or hostile ones it must refuse.

#include "core/migration/nrbf_decoder.hpp"
#include "core/util/errors.hpp"
#include "tests/core/migration/nrbf_test_writer.hpp"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace dorvane::core::migration;
using dorvane::tests::NrbfWriter;
namespace util = dorvane::core::util;

namespace {

using M = NrbfWriter;
// Used as a claimed count, close to 2^31, that no few-byte payload could actually back.
constexpr std::int32_t kMaxInt = std::numeric_limits<std::int32_t>::max();

// Writes the header naming the root id and defines library 2, so class records in a test can refer
// to library 2 without defining it again.
NrbfWriter Start(std::int32_t root = 1) {
    NrbfWriter w;
    w.Header(root).Library(2, "Lib, Version=1.0.0.0");
    return w;
}

// A small cache-like payload that uses most record forms: a forward
// reference, a library between member values, layout reuse, an untyped
// class with a boxed primitive, a string shared by reference.
NrbfWriter Sample() {
    // The root, object array 1, has three slots. The reference to 4 points forward to a record
    // written later, and the null fills the last slot.
    NrbfWriter w = Start();
    w.ObjectArray(1, 3).Ref(3).Ref(4).Null();
    w.Class(3, "My.Login", {M::Str("Host"), M::Prim("Port", M::kInt32), M::Obj("Extra")});
    // String record 5 is the inline value of Host, and 5432 is the value of Port. Library 7 is
    // defined between member values, before the Extra reference to object 6, which also comes
    // later.
    w.String(5, "db.example.org").I32(5432).Library(7, "Other, Version=2.0").Ref(6);
    // Object 4 reuses the layout of object 3. Its Host references the same string record 5, Port
    // is -1 and Extra is null.
    w.ClassWithId(4, 3).Ref(5).I32(-1).Null();
    // The untyped class lists names only, in library 7, so each value carries its own type: a
    // boolean tag followed by byte 1, then a reference to string 5.
    w.UntypedClass(6, "Other.Extra", {"flag", "name"}, 7).Typed(M::kBoolean).U8(1).Ref(5);
    return w.End();
}

// Returns the InvalidDataError text, or "(decoded)" when decoding succeeds. Exceptions of any
// other type escape and fail the test.
std::string Message(const NrbfWriter& w) {
    try {
        NrbfDecoder::Decode(w.Span());
    } catch (const util::InvalidDataError& e) {
        return e.what();
    }
    return "(decoded)";
}

// std::get throws bad_variant_access if the primitive holds no string, which turns a wrong kind
// into a test failure.
const std::string& Text(const NrbfRawValue& v) {
    return std::get<std::string>(*v.Primitive);
}

} // namespace

TEST(NrbfDecoderTest, ReadsRecordsAndResolvesReferences) {
    const NrbfPayload p = NrbfDecoder::Decode(Sample().Span());
    const NrbfRecord& root = p.Root();
    ASSERT_EQ(root.Kind, NrbfRecordKind::ArrayOfRecords);
    ASSERT_EQ(root.Array->Slots.size(), 3u);
    // Slots hold pointers to the resolved records, so references, forward ones included, must
    // point to the same records that Find returns.
    EXPECT_EQ(std::get<const NrbfRecord*>(root.Array->Slots[0].Value), p.Find(3));
    EXPECT_EQ(std::get<const NrbfRecord*>(root.Array->Slots[1].Value), p.Find(4));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(root.Array->Slots[2].Value));

    const NrbfClass& first = *p.Find(3)->Class;
    EXPECT_EQ(first.TypeName(), "My.Login");
    EXPECT_EQ(*first.LibraryName, "Lib, Version=1.0.0.0");
    EXPECT_EQ(Text(first.RawValue(0)), "db.example.org");
    EXPECT_EQ(std::get<std::int32_t>(*first.RawValue(1).Primitive), 5432);

    // Layout reuse: same names, same library, own values; the shared string is one record.
    const NrbfClass& second = *p.Find(4)->Class;
    // Layout is compared as a pointer, so reuse shares one layout object instead of copying the
    // names.
    EXPECT_EQ(second.Layout, first.Layout);
    EXPECT_EQ(second.LibraryName, first.LibraryName);
    // Equal addresses show that string record 5 is stored once and read through both references.
    EXPECT_EQ(&Text(second.RawValue(0)), &Text(first.RawValue(0)));
    EXPECT_EQ(std::get<std::int32_t>(*second.RawValue(1).Primitive), -1);
    EXPECT_TRUE(second.RawValue(2).IsNull());

    const NrbfRawValue extra = first.RawValue(2);
    ASSERT_NE(extra.Record, nullptr);
    const NrbfClass& untyped = *extra.Record->Class;
    EXPECT_EQ(*untyped.LibraryName, "Other, Version=2.0");
    EXPECT_TRUE(untyped.Layout->MemberTypes.empty());
    EXPECT_EQ(std::get<bool>(*untyped.RawValue(0).Primitive), true);
    EXPECT_EQ(Text(untyped.RawValue(1)), "db.example.org");
    EXPECT_EQ(untyped.IndexOf("name"), 1u);
    // IndexOf matches names case-sensitively and returns an empty result for an unknown name.
    EXPECT_FALSE(untyped.IndexOf("Name"));

    // Bytes after the end record are not read.
    NrbfWriter trailing = Sample();
    // Two 0xFF bytes after the end record would be invalid as records. Because the call succeeds,
    // decoding must stop at the end record.
    trailing.Raw({0xFF, 0xFF});
    EXPECT_NO_THROW(NrbfDecoder::Decode(trailing.Span()));
}

// Invalid UTF-8 in chars and strings becomes U+FFFD rather than an error. DateTime values keep
// their ticks in the low 62 bits and their kind in the top two bits, where both kind 2 and kind 3
// read as Local. A decimal is kept as its text.
TEST(NrbfDecoderTest, PrimitiveEdgeForms) {
    NrbfWriter w = Start();
    w.Class(1, "My.P",
            {M::Prim("bad", M::kChar), M::Prim("cut", M::kChar), M::Prim("local", M::kDateTime),
             M::Prim("ambiguous", M::kDateTime), M::Prim("text", M::kDecimal)});
    // 5 | 2<<62 means ticks 5 with kind bits 2, and 7 | 3<<62 means ticks 7 with kind bits 3.
    w.Raw({0xFF}).Raw({0xE2, 0x28, 0xA1}).U64(5 | (std::uint64_t{2} << 62)).U64(7 | (std::uint64_t{3} << 62));
    // Record 3 is a string with a length prefix of 2 and bytes C3 28. C3 needs a continuation
    // byte, so the test expects U+FFFD followed by "(".
    w.Lps("1.5").U8(6).I32(3).Raw({2, 0xC3, 0x28}).End(); // and a string with invalid UTF-8
    const NrbfPayload p = NrbfDecoder::Decode(w.Span());
    const NrbfClass& c = *p.Root().Class;
    EXPECT_EQ(std::get<std::string>(p.Find(3)->Value), "\uFFFD(");
    EXPECT_EQ(std::get<char32_t>(*c.RawValue(0).Primitive), U'\uFFFD');
    EXPECT_EQ(std::get<char32_t>(*c.RawValue(1).Primitive), U'\uFFFD');
    const auto local = std::get<util::DateTime>(*c.RawValue(2).Primitive);
    EXPECT_EQ(local.Ticks, 5);
    EXPECT_EQ(local.Kind, util::DateTimeKind::Local);
    EXPECT_EQ(std::get<util::DateTime>(*c.RawValue(3).Primitive).Kind, util::DateTimeKind::Local);
    EXPECT_EQ(std::get<NrbfDecimal>(*c.RawValue(4).Primitive).Text, "1.5");
}

// Each case is checked only for a substring of the error message, so messages may add detail
// without breaking these tests.
TEST(NrbfDecoderTest, DamagedAndHostilePayloadsAreRefused) {
    const auto body = [](auto&& write) {
        NrbfWriter w = Start();
        write(w);
        return w;
    };
    const struct {
        const char* what;
        NrbfWriter payload;
        const char* message;
    } cases[] = {
        {"empty", NrbfWriter(), "the data is empty"},
        {"no header", NrbfWriter().U8(12).I32(2).Lps("x").End(), "serialization header"},
        {"version 2.0", NrbfWriter().U8(0).I32(1).I32(-1).I32(2).I32(0).End(), "version 2.0"},
        {"no end record", body([](NrbfWriter& w) { w.String(1, "x"); }), "ends too early"},
        {"method call record", body([](NrbfWriter& w) { w.String(1, "x").U8(21).End(); }), "record type 21"},
        {"null at top level", body([](NrbfWriter& w) { w.String(1, "x").Null().End(); }), "record type 10"},
        {"duplicate id", body([](NrbfWriter& w) { w.String(1, "x").String(1, "y").End(); }),
         "id 1 appears twice"},
        {"duplicate library", body([](NrbfWriter& w) { w.Library(2, "again").String(1, "x").End(); }),
         "library id 2 appears twice"},
        {"unknown reference", body([](NrbfWriter& w) { w.ObjectArray(1, 1).Ref(9).End(); }), "object 9"},
        {"missing root", body([](NrbfWriter& w) { w.String(5, "x").End(); }), "root object 1 is missing"},
        {"undefined library", body([](NrbfWriter& w) { w.Class(1, "T", {}, 9).End(); }), "library 9"},
        {"unknown layout", body([](NrbfWriter& w) { w.ClassWithId(1, 8).End(); }), "layout of object 8"},
        {"negative member count", body([](NrbfWriter& w) { w.U8(5).I32(1).Lps("T").I32(-1).End(); }),
         "negative member count"},
        {"unknown member type", body([](NrbfWriter& w) {
             w.Class(1, "T", {{"m", 9, 0, {}, 0}}).End();
         }),
         "member type 9"},
        {"unknown primitive", body([](NrbfWriter& w) { w.Class(1, "T", {M::Prim("m", 4)}).U8(0).End(); }),
         "primitive type 4"},
        {"date past 9999", body([](NrbfWriter& w) {
             w.Class(1, "T", {M::Prim("d", M::kDateTime)}).U64((1ull << 62) - 1).End();
         }),
         "beyond the year 9999"},
        {"text length beyond 31 bits", body([](NrbfWriter& w) {
             // Each of the four 0xFF bytes adds 7 bits, 28 in all, and the fifth byte 0x08 sets
             // bit 31. The length no longer fits in 31 bits.
             w.U8(6).I32(1).Raw({0xFF, 0xFF, 0xFF, 0xFF, 0x08});
         }),
         "31 bits"},
        {"text longer than the data", body([](NrbfWriter& w) {
             // The prefix 0x90 0x4E encodes 16 + 78·128 = 10000 bytes, but only one byte follows.
             w.U8(6).I32(1).Raw({0x90, 0x4E}).Raw({'a'});
         }),
         "ends too early"},
        {"null run past its array", body([](NrbfWriter& w) { w.ObjectArray(1, 3).Null().Nulls(3).End(); }),
         "passes the end of its array"},
        {"empty null run", body([](NrbfWriter& w) { w.ObjectArray(1, 1).Nulls(0).Null().End(); }),
         "empty run of nulls"},
        {"null run in a class", body([](NrbfWriter& w) { w.Class(1, "T", {M::Obj("m")}).Nulls(1).End(); }),
         "outside an array"},
        {"number in a string array",
         body([](NrbfWriter& w) { w.StringArray(1, 1).Typed(M::kInt32).I32(1).End(); }), "not a string"},
        {"class in a string array",
         body([](NrbfWriter& w) { w.StringArray(1, 1).Ref(3).Class(3, "T", {}).End(); }), "not a string"},
        {"negative array length", body([](NrbfWriter& w) { w.ObjectArray(1, -1).End(); }),
         "negative array length"},
        {"rank 0", body([](NrbfWriter& w) { w.ClassArray(1, 0, {}, "T").End(); }), "rank 0"},
        {"unknown array type", body([](NrbfWriter& w) { w.ClassArray(1, 6, {1}, "T").Null().End(); }),
         "array type 6"},
    };
    // Streaming the case name and the actual message identifies the case when its expected text is
    // not found.
    for (const auto& c : cases) {
        const std::string message = Message(c.payload);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
}

// Each level is a class whose "inner" member holds the next level inline rather than by reference.
// Level one defines the layout on object 1, and later levels reuse it with ids 2, 3 and so on. The
// final null ends the chain.
TEST(NrbfDecoderTest, InlineNestingIsBounded) {
    const auto nested = [](int levels) {
        NrbfWriter w = Start();
        for (int i = 0; i < levels; ++i) {
            i == 0 ? w.Class(1, "T", {M::Obj("inner")}) : w.ClassWithId(1 + i, 1);
        }
        w.Null().End();
        return w;
    };
    EXPECT_EQ(Message(nested(NrbfDecoder::kMaxNesting + 1)), "(decoded)");
    // kMaxNesting + 1 levels decode, and one more level is refused.
    EXPECT_NE(Message(nested(NrbfDecoder::kMaxNesting + 2)).find("nest deeper than 64"), std::string::npos);
    // Far deeper input must fail the same way, not exhaust the stack.
    EXPECT_NE(Message(nested(100000)).find("nest deeper"), std::string::npos);
}

// Every cut-off payload, the empty one included, must raise InvalidDataError; no prefix may decode
// as a shorter valid payload.
TEST(NrbfDecoderTest, EveryProperPrefixIsRefused) {
    const NrbfWriter w = Sample();
    for (std::size_t n = 0; n < w.Bytes().size(); ++n) {
        EXPECT_THROW(NrbfDecoder::Decode(w.Span().first(n)), util::InvalidDataError) << "prefix " << n;
    }
}

namespace {

// The checks are nested so that __has_feature(...) is only evaluated where the macro exists; a
// single combined condition would not preprocess on compilers that lack it.
bool UnderAddressSanitizer() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Runs body in a child whose address space may grow by at most 256 MiB, so
// that an allocation sized from a claimed count fails there (bad_alloc)
// instead of passing unnoticed. The sanitizers reserve far more address space
// up front, so under them the limit is left out and only the outcome checked.
int WithLimitedMemory(const std::function<int()>& body) {
    // The exit codes are 90 when the limit cannot be set, 91 on bad_alloc and 92 on any other
    // exception; otherwise the child exits with body's result. The parent returns that status, or
    // -1 if the child died from a signal. _exit skips atexit handlers and stdio flushing, so the
    // child does not repeat output buffered in the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 1;
        try {
            if (!UnderAddressSanitizer()) {
                // The first field of /proc/self/statm is the total program size in pages.
                std::ifstream statm("/proc/self/statm");
                std::size_t pages = 0;
                statm >> pages;
                const rlim_t limit =
                    pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
                const rlimit r{limit, limit};
                if (::setrlimit(RLIMIT_AS, &r) != 0) {
                    ::_exit(90);
                }
            }
            code = body();
        } catch (const std::bad_alloc&) {
            code = 91;
        } catch (...) {
            code = 92;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Each payload is at most 41 bytes yet claims about 2^31 elements or members, such as 65536 ×
// 32768 = 2^31. If the decoder reserved storage from the claim, the child would hit the limit and
// return 91 instead of 0.
TEST(NrbfDecoderTest, ClaimedCountsAllocateNothingUntilTheBytesAreThere) {
    // A few dozen bytes each, claiming about 2^31 elements or members.
    const NrbfWriter claims[] = {
        NrbfWriter().Header().PrimitiveArray(1, kMaxInt, M::kInt32).I32(1),
        NrbfWriter().Header().ObjectArray(1, kMaxInt).Null(),
        NrbfWriter().Header().StringArray(1, kMaxInt).Null(),
        NrbfWriter().Header().PrimitiveBinaryArray(1, 2, {65536, 32768}, M::kInt32).I32(0),
        NrbfWriter().Header().U8(5).I32(1).Lps("T").I32(kMaxInt).Lps("a"),
    };
    for (const NrbfWriter& w : claims) {
        ASSERT_LE(w.Bytes().size(), 41u);
        EXPECT_EQ(WithLimitedMemory([&] {
                      try {
                          NrbfDecoder::Decode(w.Span());
                      } catch (const util::InvalidDataError&) {
                          return 0;
                      }
                      return 1;
                  }),
                  0);
    }

    // A run of nulls covering the whole array is valid and stays one slot.
    NrbfWriter run = NrbfWriter().Header().ObjectArray(1, kMaxInt).Nulls(kMaxInt);
    run.End();
    EXPECT_EQ(WithLimitedMemory([&] {
                  const NrbfPayload p = NrbfDecoder::Decode(run.Span());
                  // Length records the claimed size, while Slots holds only the one run.
                  return p.Root().Array->Length == static_cast<std::uint64_t>(kMaxInt) &&
                                 p.Root().Array->Slots.size() == 1
                             ? 0
                             : 1;
              }),
              0);
}
