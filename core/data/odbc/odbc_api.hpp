#pragma once
// Small helpers over the ODBC C API, internal to the ODBC client: the
// process-wide environment handle, UTF-16 conversion for the wide entry
// points and the errors of a handle.

#include "core/util/errors.hpp"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::core::data::odbc_detail {

// The driver manager's environment (ODBC 3), made on first use and kept for
// the life of the process: connect threads that were given up on may still
// use it after everything else is gone.
SQLHENV Environment();

inline bool Ok(SQLRETURN rc) noexcept {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Statement text, connection strings and names go through the wide entry
// points: the narrow ones make the driver manager convert with the process
// locale, which under "C" mangles every non-ASCII character.
std::vector<SQLWCHAR> ToWide(std::string_view utf8);
std::string FromWide(const SQLWCHAR* text, std::size_t length);

struct DiagnosticRecord {
    std::string SqlState;
    SQLINTEGER NativeCode = 0;
    std::string Message; // without the "[vendor][component]" prefixes
};

std::vector<DiagnosticRecord> ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle);

// "[unixODBC][Driver Manager]x" and "[FreeTDS][SQL Server]x" give "x".
std::string StripDriverPrefixes(std::string_view message);

// The error of a failed call: the messages of its records (warnings only
// when nothing else was reported), the state and code of the first.
util::DbException ErrorOf(SQLSMALLINT type, SQLHANDLE handle, std::string_view fallback);

} // namespace dorvane::core::data::odbc_detail
