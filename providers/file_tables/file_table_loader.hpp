#pragma once
// Copies files into the file-table engine's database: one table per
// delimited file and per worksheet, each filled in one transaction through
// one prepared statement that binds the cell texts straight out of the
// reader's buffer.

#include "providers/file_tables/text_table.hpp"

#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>

namespace dorvane::providers {

class FileTablesConnection;

// Names compared ignoring letter case (invariant upper case per code point).
class NameSet {
public:
    bool Contains(std::string_view name) const;
    void Add(std::string_view name);

private:
    std::unordered_set<std::string> keys_;
};

class FileTableLoader {
public:
    // Loads the file, or every ".csv", ".tsv", ".txt" and ".xlsx" file at the
    // top of the folder in path order (letter case ignored), into the open
    // connection. A file chosen directly is read whatever its extension:
    // ".xlsx" as a workbook, anything else as delimited text. A blank path
    // raises IoError "No file or folder chosen.", a missing one "File not
    // found: <path>". The first file that fails ends the load with its error,
    // whose message then names the file; the tables made before it remain.
    static void Load(FileTablesConnection& connection, const std::string& path, std::stop_token token = {});

    // Creates the table from the rows (the first is the header) and fills it,
    // all in one transaction: on any failure nothing of the table is left.
    static void CreateTable(FileTablesConnection& connection, const std::string& name, const TextTable& rows,
                            std::stop_token token = {});

    // "table" for a blank name; else the name, or the name with "_2", "_3",
    // ... appended, whichever is first not in names. The result is added.
    static std::string Unique(NameSet& names, std::string_view name);

    // The name in double quotes, inner double quotes doubled.
    static std::string Q(std::string_view name);

private:
    // CreateTable; with discard set (to the rows themselves) the rows' text
    // is given back as they are inserted.
    static void Create(FileTablesConnection& connection, const std::string& name, const TextTable& rows,
                       TextTable* discard, std::stop_token token);
};

} // namespace dorvane::providers
