/*
 * Test helpers for the file-table engine. OpenTables makes a connection over a file or folder and
 * opens it. Query runs SQL through a command and its reader and collects every cell, and Column
 * and TableNames reduce Query's rows to the first column as text. WriteWorkbook builds a minimal
 * .xlsx in memory, made of a workbook part, its relationships and one worksheet part per sheet,
 * and hands these entries to WriteZip.
 */
#pragma once
// Helpers of the file-table engine tests: a connection opened on a file or
// folder, SQL answers as text, and small workbooks written on the fly.

#include "core/data/db_value.hpp"
#include "providers/file_tables/file_tables_connection.hpp"
#include "tests/providers/support/reader_test_support.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorvane::tests {

// The connection is opened before it is returned, so the source is already loaded and any load
// error is thrown from here.
inline std::unique_ptr<providers::FileTablesConnection> OpenTables(const std::filesystem::path& source) {
    auto connection =
        std::make_unique<providers::FileTablesConnection>("Data Source=:memory:", source.string());
    // An empty token, which no one can stop.
    connection->Open({});
    return connection;
}

// Every row of the query's answer, each cell as its value.
inline std::vector<std::vector<core::data::DbValue>> Query(core::data::DbConnection& connection,
                                                            const std::string& sql) {
    auto command = connection.CreateCommand();
    command->SetCommandText(sql);
    auto reader = command->ExecuteReader({});
    std::vector<std::vector<core::data::DbValue>> rows;
    // Reads until the reader reports no more rows; FieldCount is asked again for each row.
    while (reader->Read({})) {
        std::vector<core::data::DbValue> row;
        for (int i = 0; i < reader->FieldCount(); ++i) {
            row.push_back(reader->GetValue(i));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The first column of every row, as invariant text ("" for null).
inline std::vector<std::string> Column(core::data::DbConnection& connection, const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : Query(connection, sql)) {
        // A row with no cells makes at() throw rather than yield a blank.
        out.push_back(row.at(0).ToString());
    }
    return out;
}

inline std::vector<std::string> TableNames(core::data::DbConnection& connection) {
    // The tables come in sqlite_master's rowid order.
    return Column(connection, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid");
}

// A workbook of named sheets, each given as rows of inline-string cells (a
// null cell is left out).
inline void WriteWorkbook(const std::filesystem::path& path,
                          const std::vector<std::pair<std::string, Rows>>& sheets) {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string workbook = "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel + "\"><sheets>";
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::vector<ZipEntry> entries;
    // Sheet s, counted from 0, is numbered s + 1 throughout: the first sheet gets relationship
    // rId1, pointing at worksheets/sheet1.xml, and so on.
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        const std::string n = std::to_string(s + 1);
        // Names and cell text go into the XML as they are, with no escaping, so they must not hold
        // markup characters such as < or &.
        workbook += "<sheet name=\"" + sheets[s].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet" +
                n + ".xml\"/>";
        std::string xml = "<worksheet xmlns=\"" + main + "\"><sheetData>";
        for (std::size_t r = 0; r < sheets[s].second.size(); ++r) {
            xml += "<row r=\"" + std::to_string(r + 1) + "\">";
            const auto& cells = sheets[s].second[r];
            for (std::size_t c = 0; c < cells.size(); ++c) {
                if (cells[c]) {
                    // The reference is one letter counted from A plus the row number. For example,
                    // the third cell of the second row is C2. One letter only spans columns A to
                    // Z.
                    xml += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1) +
                           "\" t=\"inlineStr\"><is><t>" + *cells[c] + "</t></is></c>";
                }
            }
            xml += "</row>";
        }
        entries.push_back({"xl/worksheets/sheet" + n + ".xml", xml + "</sheetData></worksheet>"});
    }
    // The two workbook parts are put ahead of the sheet parts, with workbook.xml first.
    entries.insert(entries.begin(), {"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
    entries.insert(entries.begin(), {"xl/workbook.xml", workbook + "</sheets></workbook>"});
    WriteZip(path, entries);
}

} // namespace dorvane::tests
