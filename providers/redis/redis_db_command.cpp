/*
 * Runs command text line by line against one database of a shared client link, turns each reply
 * into a table, and returns only the last line's table. Run gets the database through
 * RedisDbConnection::DbOf before it reads any line, so a closed link fails before anything is
 * sent. A line of exactly two tokens starting with SHOW never reaches the server as typed. Show
 * handles it instead: it asks the key's type, then reads at most kShowLimit entries with the read
 * command that suits that type. ExecuteReader, ExecuteNonQuery and ExecuteScalar all go through
 * Run and ignore their stop token.
 */
#include "providers/redis/redis_db_command.hpp"

#include "core/util/errors.hpp"
#include "core/util/text.hpp"
#include "providers/redis/redis_errors.hpp"
#include "providers/redis/redis_provider.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace dorvane::providers {

namespace util = core::util;
namespace data = core::data;

namespace {

using data::ValueKind;

// Reads one score of a ZRANGE WITHSCORES reply. The leading '+' is skipped because from_chars does
// not accept a plus sign.
double ParseScore(const std::string& text) {
    // Redis writes "inf" and "-inf"; from_chars reads them.
    double value = std::numeric_limits<double>::quiet_NaN();
    const char* first = text.data();
    if (!text.empty() && text.front() == '+') {
        ++first;
    }
    // The end pointer and the error code are ignored. "1.5x" gives 1.5, and text with no number at
    // its start keeps the NaN set above.
    std::from_chars(first, text.data() + text.size(), value);
    return value;
}

// Pairs of a cursor scan (SSCAN, HSCAN) until the server's cursor returns to
// 0 or limit items were read; a set gives single members (step 1).
void ScanInto(const RedisDatabase& db, const char* command, const std::string& key, std::size_t step,
              data::DataTable& table) {
    // The first page is always asked for with cursor "0". The do-while runs it even though "0" is
    // also the value that ends the loop.
    std::string cursor = "0";
    do {
        const RedisReply page = db.Execute(
            {command, key, cursor, "MATCH", "*", "COUNT", std::to_string(RedisDbCommand::kScanPageSize)});
        // A scan reply must be a two-element array: the next cursor, then an array holding this
        // page's items.
        if (!page.IsArray() || page.Elements.size() != 2 || !page.Elements[1].IsArray()) {
            throw RedisConnectionError(std::string("The Redis server sent an unexpected ") + command +
                                       " reply.");
        }
        cursor = page.Elements[0].Str;
        const std::vector<RedisReply>& items = page.Elements[1].Elements;
        // Items are consumed step at a time, and an incomplete group at the end is dropped. With
        // step 2 and 5 items, rows start at items 0 and 2, and item 4 is ignored.
        for (std::size_t i = 0; i + step <= items.size(); i += step) {
            data::DbRow row;
            for (std::size_t j = 0; j < step; ++j) {
                row.emplace_back(items[i + j].Str);
            }
            table.AddRow(std::move(row));
            // The cap is checked against the whole table, not just this page, so the scan can stop
            // in the middle of a page. Any items the server returns twice across pages become
            // duplicate rows.
            if (table.Rows.size() >= static_cast<std::size_t>(RedisDbCommand::kShowLimit)) {
                return;
            }
        }
    } while (cursor != "0");
}

} // namespace

std::string RedisKeyType(const RedisDatabase& db, const std::string& key) {
    // Lower-casing and the zset rename let Show compare against fixed names such as "sortedset".
    const std::string type = util::ToLowerInvariant(db.Execute({"TYPE", key}).Str);
    return type == "zset" ? std::string("sortedset") : type;
}

RedisDbCommand::RedisDbCommand(std::shared_ptr<const RedisDbConnection::Link> link, int database)
    : link_(std::move(link)), database_(database) {}

std::unique_ptr<data::DbDataReader> RedisDbCommand::ExecuteReader(std::stop_token token) {
    (void)token;
    // The whole table is built before the reader is returned.
    return std::make_unique<data::DataTableReader>(Run());
}

std::int64_t RedisDbCommand::ExecuteNonQuery(std::stop_token token) {
    (void)token;
    // The table is thrown away. The -1 does not depend on what the commands changed.
    Run();
    return -1;
}

data::DbValue RedisDbCommand::ExecuteScalar(std::stop_token token) {
    (void)token;
    const std::shared_ptr<data::DataTable> table = Run();
    // A table with rows but no columns also gives null.
    if (table->Rows.empty() || table->Columns.empty()) {
        return {};
    }
    const data::DbRow& row = *table->Rows.front();
    // For an array reply from ToTable, the columns are "#" and "value". This therefore gives the
    // first element's text, not its position.
    return row.empty() ? data::DbValue() : row.back();
}

std::shared_ptr<data::DataTable> RedisDbCommand::Run() {
    // Parameters are refused before the link is touched.
    if (!Parameters().empty()) {
        throw util::NotSupportedError("Redis commands take no parameters.");
    }
    // DbOf throws "Not connected." when the link has no client. db keeps its own reference to the
    // client for the rest of the run.
    const RedisDatabase db = RedisDbConnection::DbOf(*link_, database_);
    // This empty table is returned when every line is blank or a comment.
    std::shared_ptr<data::DataTable> result = std::make_shared<data::DataTable>();
    const std::string& text = CommandText();
    std::size_t start = 0;
    // The `<=` lets a last line without a trailing newline run. For "GET a\nGET b" (size 11), the
    // second pass finds no newline, takes "GET b", and sets start to 12, which ends the loop. A
    // trailing newline only adds one empty line, which is skipped.
    while (start <= text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            lf = text.size();
        }
        const std::string line = util::Trim(std::string_view(text).substr(start, lf - start));
        start = lf + 1;
        // The checks run on the trimmed line, so indented comments are skipped too.
        if (line.empty() || line.starts_with('#') || line.starts_with("--")) {
            continue;
        }
        std::vector<std::string> tokens = RedisProvider::Tokenize(line);
        if (tokens.empty()) {
            continue;
        }
        // Only exactly two tokens count as SHOW, matched in any letter case. "SHOW a b" goes to
        // the server unchanged. The key token may be quoted as Quote writes it.
        if (tokens.size() == 2 && util::EqualsOrdinalIgnoreCase(tokens[0], "SHOW")) {
            result = Show(db, tokens[1]);
            continue;
        }
        // Each line's table replaces the previous one. An error stops the remaining lines, but
        // earlier lines have already run on the server. Only server error replies are wrapped,
        // with the original nested inside. Connection and time-out errors pass through unchanged.
        try {
            result = RedisProvider::ToTable(db.Execute(tokens));
        } catch (const RedisServerError& e) {
            std::throw_with_nested(RedisCommandException(e.what()));
        }
    }
    return result;
}

std::shared_ptr<data::DataTable> RedisDbCommand::Show(const RedisDatabase& db, const std::string& key) {
    auto table = std::make_shared<data::DataTable>(key);
    const std::string type = RedisKeyType(db, key);
    // LRANGE and ZRANGE stop indexes are inclusive, so 0..9999 reads kShowLimit (10000) elements.
    const std::string limit_end = std::to_string(kShowLimit - 1);
    if (type == "none") {
        throw RedisCommandException("Key not found: " + key);
    }
    if (type == "string") {
        table->AddColumn("value", ValueKind::String);
        const RedisReply value = db.Execute({"GET", key});
        // GET can still answer nil if the key vanished after TYPE; that becomes a null cell.
        table->AddRow({value.IsNull() ? data::DbValue() : data::DbValue(value.Str)});
    } else if (type == "list") {
        table->AddColumn("index", ValueKind::Int64);
        table->AddColumn("value", ValueKind::String);
        const RedisReply items = db.Execute({"LRANGE", key, "0", limit_end});
        // Positions start at 0 because the range starts at the list's head.
        std::int64_t index = 0;
        for (const RedisReply& item : items.Elements) {
            table->AddRow({data::DbValue(index++), data::DbValue(item.Str)});
        }
    } else if (type == "set") {
        table->AddColumn("member", ValueKind::String);
        ScanInto(db, "SSCAN", key, 1, *table);
    } else if (type == "sortedset") {
        table->AddColumn("member", ValueKind::String);
        table->AddColumn("score", ValueKind::Double);
        const RedisReply items = db.Execute({"ZRANGE", key, "0", limit_end, "WITHSCORES"});
        // The reply is flat: member, score, member, score. Any odd element at the end is ignored.
        for (std::size_t i = 0; i + 1 < items.Elements.size(); i += 2) {
            table->AddRow(
                {data::DbValue(items.Elements[i].Str), data::DbValue(ParseScore(items.Elements[i + 1].Str))});
        }
    } else if (type == "hash") {
        table->AddColumn("field", ValueKind::String);
        table->AddColumn("value", ValueKind::String);
        ScanInto(db, "HSCAN", key, 2, *table);
    } else if (type == "stream") {
        table->AddColumn("id", ValueKind::String);
        table->AddColumn("fields", ValueKind::String);
        // "-" and "+" cover all ids, and COUNT caps the number of entries read.
        const RedisReply entries = db.Execute({"XRANGE", key, "-", "+", "COUNT", std::to_string(kShowLimit)});
        for (const RedisReply& entry : entries.Elements) {
            // Each entry is [id, [field, value, ...]]. Shorter entries are skipped.
            if (entry.Elements.size() < 2) {
                continue;
            }
            std::string fields;
            const std::vector<RedisReply>& pairs = entry.Elements[1].Elements;
            // Pairs are joined as "a=1, b=2". An odd trailing field is dropped.
            for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
                if (!fields.empty()) {
                    fields += ", ";
                }
                fields += pairs[i].Str + "=" + pairs[i + 1].Str;
            }
            table->AddRow({data::DbValue(entry.Elements[0].Str), data::DbValue(std::move(fields))});
        }
    } else {
        // Any type not handled above is shown as a single row holding its type name.
        table->AddColumn("type", ValueKind::String);
        table->AddRow({data::DbValue(type)});
    }
    return table;
}

} // namespace dorvane::providers
