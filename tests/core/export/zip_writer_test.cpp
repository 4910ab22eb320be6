#include "core/export/zip_writer.hpp"
#include "core/util/errors.hpp"
#include "tests/core/export/export_fixture.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace dorvane::core::exporting;
using namespace dorvane::tests::exporting;
using dorvane::tests::TempDir;
namespace fs = std::filesystem;

namespace {

struct Item {
    std::string Name;
    std::string Content;
};

std::string Archive(const std::vector<Item>& items, ZipWriterOptions options = {}) {
    std::string bytes;
    StringOutputStream out(bytes);
    ZipWriter zip(out, options);
    for (const Item& item : items) {
        zip.BeginEntry(item.Name);
        // In uneven pieces, as a streamed part arrives.
        std::string_view rest = item.Content;
        for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {
            const std::size_t n = std::min(piece, rest.size());
            zip.Write(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        zip.EndEntry();
    }
    zip.Finish();
    EXPECT_EQ(zip.Offset(), bytes.size());
    return bytes;
}

// Python's zipfile checks every CRC, then each entry is compared with what
// went in: name, size, time stamp and content.
void ExpectReadBack(const fs::path& file, const std::vector<Item>& items) {
    const std::string script = "import os, sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1])\n"
                               "assert z.testzip() is None\n"
                               "for n, i in enumerate(z.infolist()):\n"
                               "    assert i.compress_type == zipfile.ZIP_DEFLATED\n"
                               "    print(i.filename, i.file_size, i.date_time)\n"
                               "    open(os.path.join(sys.argv[2], str(n)), 'wb').write(z.read(i))\n";
    TempDir out;
    dorvane::tests::WriteFile(out / "read.py", script);
    const CommandResult r = RunCommand("/usr/bin/python3 " + Quote((out / "read.py").string()) + " " +
                                       Quote(file.string()) + " " + Quote(out.Path().string()));
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::string listing;
    for (std::size_t n = 0; n < items.size(); ++n) {
        listing += items[n].Name + " " + std::to_string(items[n].Content.size()) + " (1980, 1, 1, 0, 0, 0)\n";
        EXPECT_TRUE(dorvane::tests::ReadFile(out / std::to_string(n)) == items[n].Content) << items[n].Name;
    }
    EXPECT_EQ(r.Output, listing);
}

std::vector<Item> Items() {
    std::mt19937 random(7);
    // Incompressible noise and repetitive text, each over many deflate blocks.
    std::string noise(3 * 1024 * 1024 + 17, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random() & 0xFF);
    }
    std::string rows;
    for (int i = 0; rows.size() < 2 * 1024 * 1024; ++i) {
        rows += "<row><c><v>" + std::to_string(i) + "</v></c></row>";
    }
    return {
        {"empty.txt", ""},    {"dir/\xE4\xB8\xAD\xE6\x96\x87.xml", "<x>" + std::string(100000, 'a') + "</x>"},
        {"noise.bin", noise}, {"rows.xml", rows},
        {"last", "z"},
    };
}

void ExpectUnzipAccepts(const fs::path& file) {
    const CommandResult t = RunCommand("unzip -t " + Quote(file.string()));
    EXPECT_EQ(t.ExitCode, 0) << t.Output;
    EXPECT_NE(t.Output.find("No errors detected"), std::string::npos) << t.Output;
}

} // namespace

TEST(ZipWriterTest, EntriesReadBackWithTheirContent) {
    const std::vector<Item> items = Items();
    TempDir dir;
    const std::string bytes = Archive(items);
    dorvane::tests::WriteFile(dir / "a.zip", bytes);
    ExpectUnzipAccepts(dir / "a.zip");
    ExpectReadBack(dir / "a.zip", items);
    // Fixed time stamps and flags, and blocks cut by position only: the same
    // content gives the same bytes on any number of threads.
    EXPECT_TRUE(Archive(items, ZipWriterOptions{1, 0xFFFFFFFF, 1}) == bytes);
    EXPECT_TRUE(Archive(items, ZipWriterOptions{1, 0xFFFFFFFF, 3}) == bytes);
    EXPECT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    EXPECT_EQ(bytes.find("PK\x06\x06"), std::string::npos) << "small archives need no ZIP64 records";
}

TEST(ZipWriterTest, Zip64FormsAtAnyThreshold) {
    const std::vector<Item> items = Items();
    TempDir dir;
    // 0: every size and offset in ZIP64 form; 50000: only the two large
    // entries and the offsets after them, as an archive just over 4 GiB.
    for (const std::uint64_t threshold : {std::uint64_t{0}, std::uint64_t{50000}}) {
        const fs::path file = dir / ("z" + std::to_string(threshold) + ".zip");
        const std::string bytes = Archive(items, ZipWriterOptions{1, threshold});
        dorvane::tests::WriteFile(file, bytes);
        EXPECT_EQ(bytes.compare(bytes.size() - 42, 4, "PK\x06\x07"), 0) << "ZIP64 end locator";
        ExpectUnzipAccepts(file);
        ExpectReadBack(file, items);
    }
}

TEST(ZipWriterTest, ManyEntriesUseTheZip64Count) {
    // 65535 entries do not fit the 16-bit count of the end record.
    std::string bytes;
    StringOutputStream out(bytes);
    ZipWriter zip(out);
    for (int i = 0; i < 65536; ++i) {
        zip.BeginEntry("f" + std::to_string(i));
        zip.EndEntry();
    }
    zip.Finish();
    TempDir dir;
    dorvane::tests::WriteFile(dir / "many.zip", bytes);
    EXPECT_EQ(bytes.compare(bytes.size() - 42, 4, "PK\x06\x07"), 0);
    const CommandResult count = RunCommand("/usr/bin/python3 -c \"import sys, zipfile; "
                                           "z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
                                           "print(len(z.infolist()))\" " +
                                           Quote((dir / "many.zip").string()));
    EXPECT_EQ(count.Output, "65536\n");
}

TEST(ZipWriterTest, AFailingOutputStopsTheWriter) {
    // The output fails while blocks are still being deflated on other
    // threads: the error comes through and the writer goes away cleanly.
    struct Failing final : OutputStream {
        std::size_t Left = 100000;
        void Write(std::string_view bytes) override {
            if (bytes.size() > Left) {
                throw dorvane::core::util::IoError("disk full");
            }
            Left -= bytes.size();
        }
    };
    const std::string noise = Items()[2].Content;
    Failing out;
    try {
        ZipWriter zip(out, ZipWriterOptions{1, 0xFFFFFFFF, 4});
        zip.BeginEntry("noise.bin");
        for (int i = 0; i < 4; ++i) {
            zip.Write(noise);
        }
        zip.EndEntry();
        zip.Finish();
        ADD_FAILURE() << "no error";
    } catch (const dorvane::core::util::IoError& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
}

TEST(ZipWriterTest, CallsOutOfOrderAreRefused) {
    std::string bytes;
    StringOutputStream out(bytes);
    ZipWriter zip(out);
    EXPECT_THROW(zip.Write("x"), dorvane::core::util::InvalidOperationError);
    EXPECT_THROW(zip.EndEntry(), dorvane::core::util::InvalidOperationError);
    EXPECT_THROW(zip.BeginEntry(""), dorvane::core::util::ArgumentError);
    zip.BeginEntry("a");
    EXPECT_THROW(zip.BeginEntry("b"), dorvane::core::util::InvalidOperationError);
    zip.Finish(); // ends the open entry
    EXPECT_THROW(zip.BeginEntry("c"), dorvane::core::util::InvalidOperationError);
    EXPECT_THROW(zip.Finish(), dorvane::core::util::InvalidOperationError);
    EXPECT_THROW(ZipWriter(out, ZipWriterOptions{42}), dorvane::core::util::ArgumentError);
}
