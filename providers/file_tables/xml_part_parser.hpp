#pragma once
// Streaming, namespace-aware XML parsing of one workbook part (expat). Element
// names arrive as "namespace-uri|local-name"; unprefixed attributes keep their
// plain names. A document type declaration is refused before anything in it
// is read, so no entity is ever declared or expanded and no external resource
// is fetched.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace dorvane::providers {

inline constexpr std::string_view kMainNamespace =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

class XmlPartParser {
public:
    // context names the part in error messages, e.g. "Cannot read workbook
    // /a/b.xlsx, part xl/workbook.xml".
    explicit XmlPartParser(std::string context);
    virtual ~XmlPartParser();
    XmlPartParser(const XmlPartParser&) = delete;
    XmlPartParser& operator=(const XmlPartParser&) = delete;

    // Parses the next piece of the part; the last call passes final = true.
    // Malformed XML, a DTD, and an InvalidDataError raised by a handler come
    // out as InvalidDataError prefixed with the context.
    void Feed(const char* data, std::size_t size, bool final);
    // Feeds a whole part held in memory.
    void ParseAll(std::string_view xml);

    const std::string& Context() const noexcept { return context_; }

    // The size the part says it unpacks to, before the first Feed. Only a hint
    // for reserving memory: it may lie, and the caller caps it.
    virtual void SizeHint(std::uint64_t) {}

protected:
    // attributes: null-terminated array of name, value pairs.
    virtual void OnStart(std::string_view name, const char** attributes) = 0;
    virtual void OnEnd(std::string_view name) = 0;
    // Character data (text and CDATA), in pieces.
    virtual void OnText(std::string_view text) = 0;

    // The value of a named attribute, or nullptr.
    static const char* Attribute(const char** attributes, std::string_view name) noexcept;

private:
    static void StartThunk(void* self, const char* name, const char** attributes);
    static void EndThunk(void* self, const char* name);
    static void TextThunk(void* self, const char* text, int length);
    static void DoctypeThunk(void* self, const char* name, const char* sysid, const char* pubid,
                             int has_internal_subset);
    void Stop() noexcept;
    [[noreturn]] void ThrowParseError();

    std::string context_;
    void* parser_ = nullptr;
    std::exception_ptr handler_error_;
    bool doctype_ = false;
    bool stopped_ = false;
};

} // namespace dorvane::providers
