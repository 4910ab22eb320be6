#include "core/data/odbc/odbc_api.hpp"

#include "core/util/text.hpp"

namespace dorvane::core::data::odbc_detail {

SQLHENV Environment() {
    static SQLHENV env = [] {
        SQLHENV h = SQL_NULL_HENV;
        if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) {
            throw util::DbException("The ODBC driver manager could not be initialised.");
        }
        SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return h;
    }();
    return env;
}

std::vector<SQLWCHAR> ToWide(std::string_view utf8) {
    std::vector<SQLWCHAR> out;
    out.reserve(utf8.size() + 1);
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = util::DecodeUtf8(utf8, pos);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<SQLWCHAR>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<SQLWCHAR>(cp));
        }
    }
    out.push_back(0);
    return out;
}

std::string FromWide(const SQLWCHAR* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            const char32_t low = text[++i];
            util::AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
            util::AppendUtf8(out, unit);
        }
    }
    return out;
}

std::vector<DiagnosticRecord> ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::vector<DiagnosticRecord> records;
    if (handle == SQL_NULL_HANDLE) {
        return records;
    }
    for (SQLSMALLINT i = 1; i < 64; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        std::vector<SQLWCHAR> message(1024);
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, message.data(),
                                      static_cast<SQLSMALLINT>(message.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
            message.resize(static_cast<std::size_t>(length) + 1);
            rc = SQLGetDiagRecW(type, handle, i, state, &native, message.data(),
                                static_cast<SQLSMALLINT>(message.size()), &length);
        }
        if (!Ok(rc)) {
            break;
        }
        DiagnosticRecord r;
        r.SqlState = FromWide(state, 5);
        r.NativeCode = native;
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(length > 0 ? length : 0), message.size() - 1);
        r.Message = StripDriverPrefixes(FromWide(message.data(), n));
        records.push_back(std::move(r));
    }
    return records;
}

std::string StripDriverPrefixes(std::string_view message) {
    while (!message.empty() && message.front() == '[') {
        const std::size_t end = message.find(']');
        if (end == std::string_view::npos) {
            break;
        }
        message.remove_prefix(end + 1);
    }
    std::string out = util::Trim(message);
    // psqlODBC adds its own line and a ";" to the server's text.
    for (const std::string_view tail :
         {";\nError while executing the query", "\nError while executing the query"}) {
        if (util::EndsWith(out, tail)) {
            out.erase(out.size() - tail.size());
        }
    }
    return out;
}

util::DbException ErrorOf(SQLSMALLINT type, SQLHANDLE handle, std::string_view fallback) {
    const std::vector<DiagnosticRecord> all = ReadDiagnostics(type, handle);
    std::vector<const DiagnosticRecord*> chosen;
    for (const auto& r : all) {
        if (!util::StartsWith(r.SqlState, "01")) {
            chosen.push_back(&r);
        }
    }
    if (chosen.empty()) {
        for (const auto& r : all) {
            chosen.push_back(&r);
        }
    }
    if (chosen.empty()) {
        return util::DbException(std::string(fallback));
    }
    std::string text;
    for (const DiagnosticRecord* r : chosen) {
        if (r->Message.empty() || text.find(r->Message) != std::string::npos) {
            continue;
        }
        if (!text.empty()) {
            text.push_back('\n');
        }
        text += r->Message;
    }
    if (text.empty()) {
        text = std::string(fallback);
    }
    return util::DbException(text, chosen.front()->SqlState, chosen.front()->NativeCode);
}

} // namespace dorvane::core::data::odbc_detail
