#include "providers/redis/redis_client.hpp"

#include "core/util/errors.hpp"
#include "core/util/text.hpp"
#include "providers/redis/redis_errors.hpp"

#include <hiredis/hiredis.h>

#include <cerrno>
#include <sys/time.h>

namespace dorvane::providers {

namespace util = core::util;

namespace {

timeval ToTimeval(int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return tv;
}

RedisReply Convert(const redisReply& r) {
    switch (r.type) {
    case REDIS_REPLY_STRING:
        return RedisReply::Of(util::SanitizeUtf8(std::string_view(r.str, r.len)));
    case REDIS_REPLY_STATUS:
        return RedisReply::Of(util::SanitizeUtf8(std::string_view(r.str, r.len)), RedisReply::Kind::Status);
    case REDIS_REPLY_ERROR:
        return RedisReply::Of(util::SanitizeUtf8(std::string_view(r.str, r.len)), RedisReply::Kind::Error);
    case REDIS_REPLY_INTEGER:
        return RedisReply::OfInteger(r.integer);
    case REDIS_REPLY_ARRAY: {
        std::vector<RedisReply> elements;
        elements.reserve(r.elements);
        for (std::size_t i = 0; i < r.elements; ++i) {
            elements.push_back(r.element[i] != nullptr ? Convert(*r.element[i]) : RedisReply::Nil());
        }
        return RedisReply::OfArray(std::move(elements));
    }
    default:
        return RedisReply::Nil();
    }
}

} // namespace

void RedisClient::ContextFree::operator()(redisContext* c) const noexcept {
    redisFree(c);
}

RedisClient::RedisClient(RedisConfig config) : config_(std::move(config)) {
    if (config_.EndPoints.empty()) {
        throw util::ArgumentError("The Redis configuration names no end point.");
    }
    const std::lock_guard lock(mutex_);
    ConnectLocked();
}

RedisClient::~RedisClient() {
    Dispose();
}

void RedisClient::Dispose() noexcept {
    const std::lock_guard lock(mutex_);
    disposed_ = true;
    connected_ = false;
    context_.reset();
}

void RedisClient::ConnectLocked() {
    const RedisEndPoint& ep = config_.EndPoints.front();
    const int connect_ms = config_.ConnectTimeoutMs > 0 ? config_.ConnectTimeoutMs : 5000;
    ContextPtr c(redisConnectWithTimeout(ep.Host.c_str(), ep.Port, ToTimeval(connect_ms)));
    if (c == nullptr) {
        throw RedisConnectionError("Could not connect to Redis at " + ep.ToString() + ": out of memory.");
    }
    if (c->err != 0) {
        throw RedisConnectionError("Could not connect to Redis at " + ep.ToString() + ": " + c->errstr);
    }
    if (config_.SyncTimeoutMs > 0 && redisSetTimeout(c.get(), ToTimeval(config_.SyncTimeoutMs)) != REDIS_OK) {
        throw RedisConnectionError("Could not set the Redis time-out: " + std::string(c->errstr));
    }
    if (config_.KeepAliveSeconds > 0) {
        redisEnableKeepAlive(c.get());
    }
    context_ = std::move(c);
    selected_db_ = 0;
    try {
        // The login first: a server with a password answers nothing else.
        if (config_.Password && !config_.Password->empty()) {
            std::vector<std::string> auth{"AUTH"};
            if (config_.User && !config_.User->empty()) {
                auth.push_back(*config_.User);
            }
            auth.push_back(*config_.Password);
            CommandLocked(auth);
        }
        const int db = config_.DefaultDatabase.value_or(0);
        if (db != 0) {
            CommandLocked({"SELECT", std::to_string(db)});
            selected_db_ = db;
        }
        if (config_.Name && !config_.Name->empty()) {
            CommandLocked({"CLIENT", "SETNAME", *config_.Name});
        }
        connected_ = true;
    } catch (const RedisServerError& e) {
        context_.reset();
        connected_ = false;
        throw RedisConnectionError("Redis at " + ep.ToString() + " refused the connection: " + e.what());
    }
}

RedisReply RedisClient::CommandLocked(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    argv.reserve(args.size());
    lengths.reserve(args.size());
    for (const std::string& a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    errno = 0;
    auto* raw = static_cast<redisReply*>(
        redisCommandArgv(context_.get(), static_cast<int>(argv.size()), argv.data(), lengths.data()));
    const int saved_errno = errno;
    if (raw == nullptr) {
        // The link is unusable after any failure here, a time-out included:
        // hiredis would read the late reply as the answer to the next command.
        const int err = context_->err;
        const std::string text = context_->errstr;
        context_.reset();
        connected_ = false;
        selected_db_ = -1;
        if (err == REDIS_ERR_IO && (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK)) {
            throw RedisTimeoutError("The Redis server did not answer within " +
                                    std::to_string(config_.SyncTimeoutMs) + " ms.");
        }
        throw RedisConnectionError("The link to Redis broke: " + text);
    }
    std::unique_ptr<redisReply, void (*)(void*)> owned(raw, freeReplyObject);
    if (raw->type == REDIS_REPLY_ERROR) {
        throw RedisServerError(util::SanitizeUtf8(std::string_view(raw->str, raw->len)));
    }
    return Convert(*raw);
}

RedisReply RedisClient::Execute(int db, const std::vector<std::string>& args) {
    if (args.empty()) {
        throw util::ArgumentError("A Redis command needs a name.");
    }
    const std::lock_guard lock(mutex_);
    if (disposed_) {
        throw util::InvalidOperationError("Not connected.");
    }
    if (context_ == nullptr) {
        ConnectLocked();
    }
    if (selected_db_ != db) {
        CommandLocked({"SELECT", std::to_string(db)});
        selected_db_ = db;
    }
    // A SELECT of its own moves the link away from the database this handle
    // is for; the next command selects it again.
    if (util::EqualsOrdinalIgnoreCase(args.front(), "SELECT")) {
        selected_db_ = -1;
    }
    return CommandLocked(args);
}

std::string RedisClient::ServerVersion() {
    const RedisReply info = Execute(config_.DefaultDatabase.value_or(0), {"INFO", "server"});
    static constexpr std::string_view kKey = "redis_version:";
    const std::size_t at = info.Str.find(kKey);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + kKey.size();
    const std::size_t end = info.Str.find_first_of("\r\n", start);
    return info.Str.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace dorvane::providers
