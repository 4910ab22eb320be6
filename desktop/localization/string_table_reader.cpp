/*
 * Reads a RESX-style XML string table with expat in one pass and merges each data entry's value
 * text into the caller's hash. The callbacks share one ReadState. OnStart takes a data element's
 * name and starts capturing at its value child; OnText accumulates character data; OnEnd ends the
 * capture and inserts the text. A document type declaration stops the parser, and any parse
 * failure becomes InvalidDataError naming the source.
 */
#include "desktop/localization/string_table_reader.hpp"

#include "core/util/errors.hpp"

#include <cstring>
#include <expat.h>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace dorvane::desktop::localization {

namespace {

struct ParserDeleter {
    // Lets unique_ptr free the parser on every exit from Read, including the throws.
    void operator()(XML_ParserStruct* p) const noexcept { XML_ParserFree(p); }
};

struct ReadState {
    XML_Parser parser = nullptr;
    QHash<QString, QString>* into = nullptr;
    // Key of the last named, untyped data element; cleared once its value is stored.
    std::optional<QString> pending_key;
    bool in_value = false;
    // Lets only the value element's own end tag end the capture.
    int nested = 0; // elements open inside the current value
    // Raw UTF-8 from possibly several OnText calls, converted to QString once at the end.
    std::string text;
    bool saw_doctype = false;
};

const char* Attribute(const XML_Char** attributes, const char* name) {
    // Expat passes attributes as alternating name and value pointers, ending with a null pointer.
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        if (std::strcmp(attributes[i], name) == 0) {
            return attributes[i + 1];
        }
    }
    return nullptr;
}

void OnStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto& s = *static_cast<ReadState*>(user);
    if (s.in_value) {
        // The value element is read as a whole; nothing inside it is an entry.
        ++s.nested;
        return;
    }
    if (std::strcmp(name, "data") == 0) {
        if (Attribute(attributes, "type") != nullptr) {
            s.pending_key.reset(); // a typed entry (icon, file reference) is not a text
        } else if (const char* key = Attribute(attributes, "name")) {
            s.pending_key = QString::fromUtf8(key);
        } else {
            s.pending_key.reset();
        }
    } else if (std::strcmp(name, "value") == 0 && s.pending_key) {
        s.in_value = true;
        s.nested = 0;
        s.text.clear();
    }
}

// The name is unused: in_value and the nesting depth alone decide which end tag ends the capture.
void OnEnd(void* user, const XML_Char* /*name*/) {
    auto& s = *static_cast<ReadState*>(user);
    if (!s.in_value) {
        return;
    }
    if (s.nested > 0) {
        --s.nested;
        return;
    }
    s.in_value = false;
    QString text = QString::fromUtf8(s.text);
    // An empty value is not inserted, so a text from an earlier table stays.
    if (!text.isEmpty()) {
        // The Legacy tables write a line break as the four characters \r\n.
        text.replace(QStringLiteral("\\r\\n"), QStringLiteral("\n"));
        s.into->insert(*s.pending_key, text);
    }
    s.pending_key.reset();
}

void OnText(void* user, const XML_Char* data, int length) {
    auto& s = *static_cast<ReadState*>(user);
    if (s.in_value) {
        // Text inside nested elements is captured too.
        s.text.append(data, static_cast<std::size_t>(length));
    }
}

void OnDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& s = *static_cast<ReadState*>(user);
    s.saw_doctype = true;
    // Stopping makes XML_Parse fail; saw_doctype lets Read report the cause instead of the generic
    // abort.
    XML_StopParser(s.parser, XML_FALSE);
}

} // namespace

void StringTableReader::Read(const QByteArray& xml, QHash<QString, QString>& into, const QString& source) {
    // Deliberately not the namespace-aware parser: names are compared as written.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
    if (!parser) {
        throw core::util::InvalidDataError("Cannot create an XML parser for " + source.toStdString());
    }
    // XML_Parse takes the length as int.
    if (xml.size() > std::numeric_limits<int>::max()) {
        throw core::util::InvalidDataError("String table " + source.toStdString() + " is too large");
    }
    ReadState state;
    state.parser = parser.get();
    state.into = &into;
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser.get(), OnText);
    XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
    // No comment handler: comments are skipped.

    if (XML_Parse(parser.get(), xml.constData(), static_cast<int>(xml.size()), XML_TRUE) ==
        XML_STATUS_ERROR) {
        // Checked first, because expat reports only an abort for a stopped parser.
        if (state.saw_doctype) {
            throw core::util::InvalidDataError("String table " + source.toStdString() +
                                               ": a document type definition is not allowed");
        }
        // Reports expat's message and the line where parsing stopped.
        throw core::util::InvalidDataError("String table " + source.toStdString() + " is not valid XML: " +
                                           XML_ErrorString(XML_GetErrorCode(parser.get())) + " at line " +
                                           std::to_string(XML_GetCurrentLineNumber(parser.get())));
    }
}

} // namespace dorvane::desktop::localization
