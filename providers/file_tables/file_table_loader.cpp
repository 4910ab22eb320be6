#include "providers/file_tables/file_table_loader.hpp"

#include "core/data/sqlite/sqlite_handle.hpp"
#include "core/util/errors.hpp"
#include "core/util/path.hpp"
#include "core/util/text.hpp"
#include "providers/file_tables/column_types.hpp"
#include "providers/file_tables/csv_reader.hpp"
#include "providers/file_tables/file_tables_connection.hpp"
#include "providers/file_tables/file_tables_provider.hpp"
#include "providers/file_tables/xlsx_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace dorvane::providers {

namespace fs = std::filesystem;
namespace util = core::util;
namespace sqlite = core::data::sqlite_detail;

namespace {

struct Finalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

// Rows between two looks at the cancel flags: a single INSERT runs too few
// engine steps for the progress handler to see a cancel.
constexpr std::size_t kRowsPerStopCheck = 4096;
// Rows between two releases of the text already inserted.
constexpr std::size_t kRowsPerDiscard = 16 * kRowsPerStopCheck;

bool Supported(const fs::path& file) {
    const std::string extension = util::ToLowerInvariant(util::GetExtension(file.string()));
    return std::find(FileTablesProvider::Extensions.begin(), FileTablesProvider::Extensions.end(), extension) !=
           FileTablesProvider::Extensions.end();
}

std::vector<fs::path> FolderFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && Supported(it->path())) {
            files.push_back(it->path());
        }
    }
    if (ec) {
        util::ThrowErrno("Cannot list the folder " + folder.string(), ec.value());
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return util::CompareOrdinalIgnoreCase(a.string(), b.string()) < 0;
    });
    return files;
}

// Rethrows the error that is being handled so that its message names the
// file: in a folder of many files, "Not an .xlsx workbook." alone does not
// say which one. The error keeps its type; a message that already names the
// file stays as it is.
[[noreturn]] void RethrowNamingFile(const fs::path& file) {
    const std::string path = file.string();
    const auto text = [&](const std::exception& e) { return path + ": " + e.what(); };
    const auto names_file = [&](const std::exception& e) {
        return std::string_view(e.what()).find(path) != std::string_view::npos;
    };
    try {
        throw;
    } catch (const util::OperationCanceledError&) {
        throw;
    } catch (const std::exception& e) {
        if (names_file(e)) {
            throw;
        }
        try {
            throw;
        } catch (const util::IoError& io) {
            throw util::IoError(text(e), io.ErrorNumber());
        } catch (const util::AccessDeniedError&) {
            throw util::AccessDeniedError(text(e));
        } catch (const util::InvalidDataError&) {
            throw util::InvalidDataError(text(e));
        } catch (const util::DbException& db) {
            throw util::DbException(text(e), db.SqlState(), db.NativeCode());
        } catch (const util::FormatError&) {
            throw util::FormatError(text(e));
        } catch (const util::OverflowError&) {
            throw util::OverflowError(text(e));
        }
    }
}

std::string ColumnName(const TextTable& rows, std::size_t index) {
    if (rows.RowCount() > 0) {
        if (const auto value = rows.Row(0)[index]) {
            std::string name = util::Trim(*value);
            if (!name.empty()) {
                return name;
            }
        }
    }
    return "column" + std::to_string(index + 1);
}

void BindValue(const sqlite::Call& call, sqlite3_stmt* statement, int index, ColumnType type,
               std::optional<std::string_view> value) {
    int rc = SQLITE_OK;
    if (!value || value->empty()) {
        rc = sqlite3_bind_null(statement, index);
    } else if (type == ColumnType::Integer) {
        rc = sqlite3_bind_int64(statement, index, *ParseWholeNumber(*value));
    } else if (type == ColumnType::Real) {
        const double number = *ParseFloatingPoint(*value);
        // A bound NaN would be stored as NULL. Bound as their invariant words
        // instead, NaN and the infinities stay in the REAL column as TEXT, as
        // any non-numeric text would.
        if (std::isnan(number)) {
            rc = sqlite3_bind_text(statement, index, "NaN", 3, SQLITE_STATIC);
        } else if (std::isinf(number)) {
            rc = number > 0 ? sqlite3_bind_text(statement, index, "Infinity", 8, SQLITE_STATIC)
                            : sqlite3_bind_text(statement, index, "-Infinity", 9, SQLITE_STATIC);
        } else {
            rc = sqlite3_bind_double(statement, index, number);
        }
    } else {
        // The reader's buffer outlives the statement's step: no copy.
        rc = sqlite3_bind_text(statement, index, value->data(), static_cast<int>(value->size()), SQLITE_STATIC);
    }
    if (rc != SQLITE_OK) {
        call.Fail(rc);
    }
}

// One prepared INSERT of `rows` rows: "INSERT INTO t VALUES (...), (...)".
std::unique_ptr<sqlite3_stmt, Finalizer> PrepareInsert(const sqlite::Call& call, const std::string& into,
                                                       const std::string& values, std::size_t rows) {
    std::string sql = into;
    sql.reserve(into.size() + rows * (values.size() + 2));
    for (std::size_t r = 0; r < rows; ++r) {
        if (r > 0) {
            sql += ", ";
        }
        sql += values;
    }
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(call.Db(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, Finalizer> statement(raw);
    if (prepared != SQLITE_OK) {
        call.Fail(prepared);
    }
    return statement;
}

// discard: the same table, when its text may be given back as the rows go
// in. The database then grows into memory the text has just left, instead
// of the process holding both whole at once.
void Fill(const sqlite::Call& call, const std::string& into, const std::string& values, const TextTable& rows,
          const std::vector<ColumnType>& types, TextTable* discard) {
    const std::size_t columns = types.size();
    // Several rows per statement: a statement's own cost (its cursor, its
    // statement journal, the step and the reset) then falls on a batch, not
    // on every row. A power of two that divides kRowsPerStopCheck, so the
    // checks below fall on a batch's first row.
    const auto max_parameters =
        static_cast<std::size_t>(std::max(1, sqlite3_limit(call.Db(), SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
    std::size_t batch = 64;
    while (batch > 1 && batch * columns > max_parameters) {
        batch /= 2;
    }
    const std::size_t data_rows = rows.RowCount() > 0 ? rows.RowCount() - 1 : 0;
    std::unique_ptr<sqlite3_stmt, Finalizer> batched;
    if (batch > 1 && data_rows >= batch) {
        batched = PrepareInsert(call, into, values, batch);
    }
    std::unique_ptr<sqlite3_stmt, Finalizer> single = PrepareInsert(call, into, values, 1);

    std::size_t r = 1;
    while (r < rows.RowCount()) {
        // Batches start at 1 + a multiple of their size.
        if (r > 1 && (r - 1) % kRowsPerStopCheck == 0) {
            call.CheckStop();
            if (discard != nullptr && (r - 1) % kRowsPerDiscard == 0) {
                discard->DiscardRowsBefore(r);
            }
        }
        const bool whole_batch = batched && rows.RowCount() - r >= batch;
        sqlite3_stmt* raw = whole_batch ? batched.get() : single.get();
        const std::size_t count = whole_batch ? batch : 1;
        int index = 1;
        for (std::size_t i = 0; i < count; ++i) {
            const TextRow row = rows.Row(r + i);
            for (std::size_t c = 0; c < columns; ++c) {
                BindValue(call, raw, index++, types[c], row[c]);
            }
        }
        const int rc = sqlite3_step(raw);
        if (rc != SQLITE_DONE) {
            call.Fail(rc, raw);
        }
        sqlite3_reset(raw);
        r += count;
    }
}

void RollBack(const sqlite::Call& call) noexcept {
    sqlite3* db = call.Db();
    // An interrupted INSERT may already have rolled the transaction back.
    if (sqlite3_get_autocommit(db) != 0) {
        return;
    }
    // Without the progress handler: a cancel that ended the load must not
    // end its rollback too.
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    call.Owner().InstallHandlers();
}

} // namespace

bool NameSet::Contains(std::string_view name) const {
    return keys_.count(util::ToUpperInvariant(name)) > 0;
}

void NameSet::Add(std::string_view name) {
    keys_.insert(util::ToUpperInvariant(name));
}

std::string FileTableLoader::Unique(NameSet& names, std::string_view name) {
    std::string result = util::IsBlank(name) ? std::string("table") : std::string(name);
    if (names.Contains(result)) {
        const std::string stem = result;
        for (int n = 2;; ++n) {
            result = stem + "_" + std::to_string(n);
            if (!names.Contains(result)) {
                break;
            }
        }
    }
    names.Add(result);
    return result;
}

std::string FileTableLoader::Q(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

void FileTableLoader::CreateTable(FileTablesConnection& connection, const std::string& name,
                                  const TextTable& rows, std::stop_token token) {
    Create(connection, name, rows, nullptr, std::move(token));
}

void FileTableLoader::Create(FileTablesConnection& connection, const std::string& name, const TextTable& rows,
                             TextTable* discard, std::stop_token token) {
    // No rows at all: one column "column1" and no data.
    const std::size_t columns = std::max<std::size_t>(rows.ColumnCount(), 1);

    NameSet column_names;
    std::string create_sql = "CREATE TABLE " + Q(name) + " (";
    const std::string insert_into = "INSERT INTO " + Q(name) + " VALUES ";
    std::string values = "(";
    const std::vector<ColumnType> types = InferColumnTypes(rows, columns);
    for (std::size_t i = 0; i < columns; ++i) {
        if (i > 0) {
            create_sql += ", ";
            values += ", ";
        }
        create_sql += Q(Unique(column_names, ColumnName(rows, i)));
        create_sql += ' ';
        create_sql += TypeName(types[i]);
        values += '?';
    }
    create_sql += ")";
    values += ")";

    connection.WithEngine(std::move(token), [&](const sqlite::Call& call) {
        const int limit = sqlite3_limit(call.Db(), SQLITE_LIMIT_COLUMN, -1);
        if (columns > static_cast<std::size_t>(limit)) {
            throw util::InvalidDataError("The table " + Q(name) + " would have " + std::to_string(columns) +
                                         " columns; SQLite allows at most " + std::to_string(limit) + ".");
        }
        sqlite::Exec(call, "BEGIN");
        try {
            sqlite::Exec(call, create_sql.c_str());
            Fill(call, insert_into, values, rows, types, discard);
            sqlite::Exec(call, "COMMIT");
        } catch (...) {
            RollBack(call);
            throw;
        }
    });
}

void FileTableLoader::Load(FileTablesConnection& connection, const std::string& path, std::stop_token token) {
    if (util::IsBlank(path)) {
        throw util::IoError("No file or folder chosen.", ENOENT);
    }
    const fs::path source(path);
    std::error_code ec;
    std::vector<fs::path> files;
    const bool folder = fs::is_directory(source, ec);
    if (folder) {
        files = FolderFiles(source);
    } else if (fs::exists(source, ec)) {
        files.push_back(source);
    } else {
        throw util::IoError("File not found: " + path, ENOENT);
    }

    NameSet names;
    for (const fs::path& file : files) {
        if (token.stop_requested()) {
            throw util::OperationCanceledError();
        }
        const std::string base = util::GetFileNameWithoutExtension(file.string());
        try {
            if (util::EqualsOrdinalIgnoreCase(util::GetExtension(file.string()), ".xlsx")) {
                // One sheet at a time, each given back as its rows go in.
                XlsxReader::ReadEach(file, [&](XlsxSheet& sheet, std::size_t sheets) {
                    const bool own_name = !folder && sheets == 1;
                    const std::string name = Unique(names, own_name ? sheet.Name : base + "_" + sheet.Name);
                    Create(connection, name, sheet.Rows, &sheet.Rows, token);
                });
            } else {
                TextTable rows = CsvReader::Read(file);
                Create(connection, Unique(names, base), rows, &rows, token);
            }
        } catch (...) {
            RethrowNamingFile(file);
        }
    }
}

} // namespace dorvane::providers
