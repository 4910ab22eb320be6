/*
 * Wraps an expat namespace-aware parser so that subclasses receive start, end and text events as
 * virtual calls. Callers push text with Feed or ParseAll, and expat calls the static thunks, which
 * forward each event to the handlers. A handler's exception or a DOCTYPE stops the parser. The
 * failing XML_Parse call then leads to ThrowParseError, which raises an InvalidDataError prefixed
 * with the context string. After a stop, the thunks ignore any further events.
 */
#include "providers/file_tables/xml_part_parser.hpp"

#include "core/util/errors.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <expat.h>
#include <new>

namespace dorvane::providers {

namespace util = core::util;

namespace {

XML_Parser ParserOf(void* p) {
    return static_cast<XML_Parser>(p);
}

} // namespace

XmlPartParser::XmlPartParser(std::string context) : context_(std::move(context)) {
    // A null encoding lets the part's own declaration decide.
    XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
    if (parser == nullptr) {
        throw std::bad_alloc();
    }
    parser_ = parser;
    // Each thunk gets this pointer back as its self argument and casts it to reach the handlers.
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &StartThunk, &EndThunk);
    XML_SetCharacterDataHandler(parser, &TextThunk);
    XML_SetStartDoctypeDeclHandler(parser, &DoctypeThunk);
}

XmlPartParser::~XmlPartParser() {
    XML_ParserFree(ParserOf(parser_));
}

const char* XmlPartParser::Attribute(const char** attributes, std::string_view name) noexcept {
    // Expat passes attributes as alternating name and value pointers ending in null. This returns
    // the value of the first name that matches, or null when none does.
    for (const char** a = attributes; a[0] != nullptr; a += 2) {
        if (name == a[0]) {
            return a[1];
        }
    }
    return nullptr;
}

// Exceptions must not unwind through expat's C frames: a handler's error is
// kept, the parser stopped, and the error raised again once XML_Parse returns.
void XmlPartParser::StartThunk(void* self, const char* name, const char** attributes) {
    auto* me = static_cast<XmlPartParser*>(self);
    if (me->stopped_) {
        return;
    }
    try {
        me->OnStart(name, attributes);
    } catch (...) {
        me->handler_error_ = std::current_exception();
        me->Stop();
    }
}

void XmlPartParser::EndThunk(void* self, const char* name) {
    auto* me = static_cast<XmlPartParser*>(self);
    if (me->stopped_) {
        return;
    }
    try {
        me->OnEnd(name);
    } catch (...) {
        me->handler_error_ = std::current_exception();
        me->Stop();
    }
}

void XmlPartParser::TextThunk(void* self, const char* text, int length) {
    auto* me = static_cast<XmlPartParser*>(self);
    if (me->stopped_) {
        return;
    }
    try {
        me->OnText(std::string_view(text, static_cast<std::size_t>(length)));
    } catch (...) {
        me->handler_error_ = std::current_exception();
        me->Stop();
    }
}

// The DOCTYPE flag is set even if the parser is already stopped, so the error raised names the DTD
// rather than expat's stop code.
void XmlPartParser::DoctypeThunk(void* self, const char*, const char*, const char*, int) {
    auto* me = static_cast<XmlPartParser*>(self);
    me->doctype_ = true;
    me->Stop();
}

void XmlPartParser::Stop() noexcept {
    stopped_ = true;
    // XML_FALSE makes the stop non-resumable, so the pending XML_Parse returns a failure that Feed
    // turns into ThrowParseError.
    XML_StopParser(ParserOf(parser_), XML_FALSE);
}

void XmlPartParser::Feed(const char* data, std::size_t size, bool final) {
    XML_Parser parser = ParserOf(parser_);
    do {
        // XML_Parse takes an int length, so input is split into pieces of at most INT_MAX/2 bytes.
        // For example, 3221225472 bytes go in as three pieces of 1073741823 and one of 3, and only
        // the last is marked final.
        const auto piece = static_cast<int>(std::min<std::size_t>(size, INT_MAX / 2));
        const bool last = final && static_cast<std::size_t>(piece) == size;
        if (XML_Parse(parser, data, piece, last ? 1 : 0) != XML_STATUS_OK) {
            ThrowParseError();
        }
        data += piece;
        size -= static_cast<std::size_t>(piece);
    } while (size > 0);
}

void XmlPartParser::ParseAll(std::string_view xml) {
    constexpr std::size_t kPiece = 1 << 20;
    std::size_t pos = 0;
    do {
        // Because this is a do-while, empty input still makes one final Feed call, so expat can
        // report the missing root element.
        const std::size_t n = std::min(kPiece, xml.size() - pos);
        Feed(xml.data() + pos, n, pos + n == xml.size());
        pos += n;
    } while (pos < xml.size());
}

void XmlPartParser::ThrowParseError() {
    // Only InvalidDataError gets the context prefix; any other exception from a handler leaves the
    // rethrow unchanged.
    if (handler_error_) {
        try {
            std::rethrow_exception(handler_error_);
        } catch (const util::InvalidDataError& e) {
            throw util::InvalidDataError(context_ + ": " + e.what());
        }
    }
    if (doctype_) {
        throw util::InvalidDataError(context_ + ": a document type declaration (DOCTYPE) is not allowed.");
    }
    XML_Parser parser = ParserOf(parser_);
    const XML_Error code = XML_GetErrorCode(parser);
    const char* text = XML_ErrorString(code);
    // Expat counts columns from zero, so one is added to give a one-based column.
    throw util::InvalidDataError(context_ + ": not well-formed XML (line " +
                                 std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                                 std::to_string(XML_GetCurrentColumnNumber(parser) + 1) +
                                 "): " + (text != nullptr ? text : "unknown error") + ".");
}

} // namespace dorvane::providers
