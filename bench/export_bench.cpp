// Result export speed and the memory of the rows it exports.
//
// A 1 000 000-row, 8-column SQLite table (narrow cells: integers, doubles,
// short texts, some NULLs, some texts that need CSV quotes) is
//   - exported by the sqlite3 command-line shell ("sqlite3 -csv -header"),
//   - read through our SQLite client into result rows, as a query does,
//   - exported by ResultExporter to CSV and to XLSX.
// Figures for the goals of bench/run_all.py, which judges them end to end:
// at most 16 bytes of memory per narrow cell held; XLSX at most 2 x our CSV
// export. (Read and export run one after the other here, not side by side.)
// Each timing is the best of three runs; the machine may be shared.
//
//   dorvane_export_bench [--rows N] [--zip64]
// --zip64 also streams a sheet of more than 4 GiB through the ZIP writer and
// checks the archive with "unzip -t" (needs a little disk, a lot of time).
#include "core/data/sqlite/sqlite_connection.hpp"
#include "core/export/result_exporter.hpp"
#include "core/export/zip_writer.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace {

namespace data = dorvane::core::data;
namespace exporting = dorvane::core::exporting;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& body) {
    const auto start = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double BestOf3(const std::function<void()>& body) {
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const double s = Seconds(body);
        best = s < best ? s : best;
    }
    return best;
}

int Shell(const std::string& command) {
    std::fflush(stdout);
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ConnectionString(const fs::path& file) {
    data::SqliteConnectionStringBuilder b;
    b.SetDataSource(file.string());
    return b.ToString();
}

void MakeDatabase(const fs::path& file, long rows) {
    data::SqliteConnection connection(ConnectionString(file));
    connection.Open({});
    auto command = connection.CreateCommand();
    command->SetTimeout(0);
    command->SetCommandText("CREATE TABLE t(id INTEGER, qty INTEGER, price REAL, ratio REAL, name TEXT, "
                            "code TEXT, flag INTEGER, note TEXT);"
                            "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                            std::to_string(rows) +
                            ") INSERT INTO t SELECT i, i % 1000, i * 0.25, (i % 97) / 7.0, 'name ' || i, "
                            "printf('C%06d', i % 50000), i % 2, "
                            "CASE WHEN i % 10 = 0 THEN NULL ELSE 'note, \"q\" ' || (i % 100) END FROM c;");
    command->ExecuteNonQuery({});
}

struct Result {
    std::vector<std::string> Columns;
    data::ResultRows Rows;
};

// The rows as a query keeps them: packed cells, filled by the reader.
Result Read(const fs::path& file) {
    data::SqliteConnection connection(ConnectionString(file));
    connection.Open({});
    auto command = connection.CreateCommand();
    command->SetTimeout(0);
    command->SetCommandText("SELECT * FROM t");
    auto reader = command->ExecuteReader({});
    Result result;
    const int n = reader->FieldCount();
    for (int i = 0; i < n; ++i) {
        result.Columns.push_back(reader->GetName(i));
    }
    while (reader->Read({})) {
        const data::ResultRow row = result.Rows.AddRow(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            reader->CopyCell(i, row);
        }
    }
    return result;
}

std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// libzip with its consistency checks (local headers against the central
// directory) reads the entry to its end, which checks its CRC.
bool LibzipReads(const fs::path& file, const char* name, std::uint64_t size) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        std::printf("libzip: cannot open the archive (error %d)\n", error);
        return false;
    }
    zip_stat_t st;
    bool ok = zip_stat(archive, name, 0, &st) == 0 && st.size == size;
    zip_file_t* entry = ok ? zip_fopen(archive, name, 0) : nullptr;
    std::uint64_t read = 0;
    if (entry != nullptr) {
        std::vector<char> buffer(1 << 20);
        zip_int64_t n = 0;
        while ((n = zip_fread(entry, buffer.data(), buffer.size())) > 0) {
            read += static_cast<std::uint64_t>(n);
        }
        ok = n == 0 && read == size;
        if (n < 0) {
            std::printf("libzip: %s\n", zip_file_strerror(entry));
        }
        zip_fclose(entry);
    } else {
        ok = false;
    }
    zip_close(archive);
    return ok;
}

// Writes more than 4 GiB of sheet rows into one entry and lets unzip check
// the archive; only the compressed bytes reach the disk.
int Zip64Check(const fs::path& dir) {
    const fs::path file = dir / "big.zip";
    std::string row;
    for (int i = 0; i < 40; ++i) {
        row += "<row><c><v>" + std::to_string(i * 7919) + "</v></c><c t=\"inlineStr\"><is><t>text " +
               std::to_string(i) + "</t></is></c></row>";
    }
    const std::uint64_t target = (std::uint64_t{4} << 30) + (std::uint64_t{256} << 20); // 4.25 GiB
    std::uint64_t written = 0;
    const double seconds = Seconds([&] {
        FILE* f = std::fopen(file.c_str(), "wb");
        struct FileStream final : exporting::OutputStream {
            FILE* F;
            explicit FileStream(FILE* f) : F(f) {}
            void Write(std::string_view b) override {
                if (std::fwrite(b.data(), 1, b.size(), F) != b.size()) {
                    throw std::runtime_error("write failed");
                }
            }
        } out(f);
        exporting::ZipWriter zip(out);
        zip.BeginEntry("small.xml");
        zip.Write("<x/>");
        zip.EndEntry();
        zip.BeginEntry("xl/worksheets/sheet1.xml");
        std::string chunk;
        while (chunk.size() < 1024 * 1024) {
            chunk += row;
        }
        while (written < target) {
            zip.Write(chunk);
            written += chunk.size();
        }
        zip.EndEntry();
        zip.BeginEntry("after.xml"); // its header offset is past 4 GiB only if the data were stored
        zip.Write("<y/>");
        zip.EndEntry();
        zip.Finish();
        std::fclose(f);
    });
    std::printf("zip64: %.2f GiB sheet entry deflated in %.1f s to %.1f MB\n",
                static_cast<double>(written) / (1 << 30), seconds,
                static_cast<double>(fs::file_size(file)) / 1e6);
    const int unzip =
        Shell("unzip -lv '" + file.string() + "' | tail -6 && unzip -tq '" + file.string() + "'");
    const int python = Shell("/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                             "i = z.getinfo('xl/worksheets/sheet1.xml'); print('python zipfile size', "
                             "i.file_size); assert i.file_size == " +
                             std::to_string(written) + "\" '" + file.string() + "'");
    const bool libzip = LibzipReads(file, "xl/worksheets/sheet1.xml", written);
    std::printf("zip64: unzip -t %s, python zipfile %s, libzip %s\n", unzip == 0 ? "passed" : "FAILED",
                python == 0 ? "passed" : "FAILED", libzip ? "passed" : "FAILED");
    return unzip == 0 && python == 0 && libzip ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // A warm heap: freed memory stays with the process (see the splitter bench).
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    long rows = 1'000'000;
    bool zip64 = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rows" && i + 1 < argc) {
            rows = std::atol(argv[++i]);
        } else if (arg == "--zip64") {
            zip64 = true;
        } else {
            std::fprintf(stderr, "usage: %s [--rows N] [--zip64]\n", argv[0]);
            return 64;
        }
    }
    char pattern[] = "/tmp/dorvane-export-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const fs::path db = dir / "bench.db";
    std::printf("rows %ld, 8 columns, folder %s\n", rows, dir.c_str());
    MakeDatabase(db, rows);

    const fs::path shell_csv = dir / "shell.csv";
    int shell_status = 0;
    const double shell = BestOf3([&] {
        shell_status = Shell("sqlite3 -csv -header '" + db.string() + "' 'SELECT * FROM t' > '" +
                             shell_csv.string() + "'");
    });
    if (shell_status != 0) {
        std::fprintf(stderr, "sqlite3 failed (%d)\n", shell_status);
        return 1;
    }

    // The first read pays for fresh pages (slow on some virtual machines);
    // later reads reuse the freed heap, as a program that has shown results
    // before does. Freeing the rows is not part of a read.
    malloc_trim(0);
    const std::size_t heap_before = HeapInUse();
    Result result;
    const double read_cold = Seconds([&] { result = Read(db); });
    // The store maps its large blocks itself, outside malloc's figures.
    const std::size_t store_bytes = result.Rows.MemoryBytes();
    const std::size_t heap_rows = HeapInUse() - heap_before + store_bytes;
    const double cells = static_cast<double>(result.Rows.size()) * static_cast<double>(result.Columns.size());
    double read = 1e30;
    for (int i = 0; i < 3; ++i) {
        result = Result{};
        const double s = Seconds([&] { result = Read(db); });
        read = s < read ? s : read;
    }
    const exporting::ExportTable table{result.Columns, result.Rows};

    const fs::path csv = dir / "ours.csv";
    const fs::path xlsx = dir / "ours.xlsx";
    const double write_csv =
        BestOf3([&] { exporting::ResultExporter::Export(table, csv, exporting::ExportFormat::Csv, ""); });
    const double write_xlsx =
        BestOf3([&] { exporting::ResultExporter::Export(table, xlsx, exporting::ExportFormat::Xlsx, ""); });
    // The writers alone, without the file system (no write, no fsync).
    struct Discard final : exporting::OutputStream {
        std::size_t Bytes = 0;
        void Write(std::string_view b) override { Bytes += b.size(); }
    } discard;
    const double csv_writer = BestOf3([&] { exporting::ResultExporter::WriteCsv(table, discard); });
    const double xlsx_writer = BestOf3([&] { exporting::ResultExporter::WriteXlsx(table, discard); });
    const double write_json = BestOf3([&] {
        exporting::ResultExporter::Export(table, dir / "ours.json", exporting::ExportFormat::Json, "");
    });
    const double write_sql = BestOf3([&] {
        exporting::ResultExporter::Export(table, dir / "ours.sql", exporting::ExportFormat::Sql, "exported");
    });

    std::printf("sqlite3 -csv shell:          %7.3f s  (%.1f MB)\n", shell,
                static_cast<double>(fs::file_size(shell_csv)) / 1e6);
    std::printf("our read into rows:          %7.3f s  (first read, fresh pages: %.3f s)\n", read, read_cold);
    std::printf("our CSV export:              %7.3f s  (%.1f MB)\n", write_csv,
                static_cast<double>(fs::file_size(csv)) / 1e6);
    std::printf("our read + CSV export:       %7.3f s  = %.2f x the shell (one after the other); with the first read "
                "%.2f x\n",
                read + write_csv, (read + write_csv) / shell, (read_cold + write_csv) / shell);
    std::printf("our CSV export alone:        %7.3f s  = %.2f x the shell\n", write_csv, write_csv / shell);
    std::printf("our XLSX export:             %7.3f s  = %.2f x our CSV export (goal <= 2)  (%.1f MB)\n",
                write_xlsx, write_xlsx / write_csv, static_cast<double>(fs::file_size(xlsx)) / 1e6);
    std::printf("writers alone, no file:      CSV %.3f s, XLSX %.3f s = %.2f x\n", csv_writer, xlsx_writer,
                xlsx_writer / csv_writer);
    std::printf("our JSON export:             %7.3f s\n", write_json);
    std::printf("our SQL export:              %7.3f s\n", write_sql);
    std::printf(
        "rows in memory:              %.1f MB heap for %.0f cells = %.1f bytes per cell (goal <= 16); "
        "the store holds %.1f bytes per cell\n",
        static_cast<double>(heap_rows) / 1e6, cells, static_cast<double>(heap_rows) / cells,
        static_cast<double>(store_bytes) / cells);
    std::printf("  16-byte cells in 1 MB blocks; text over 14 bytes in 1 MB text blocks\n");

    int status = 0;
    if (zip64) {
        status = Zip64Check(dir);
    }
    fs::remove_all(dir);
    return status;
}
