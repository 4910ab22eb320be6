#pragma once
// The SQL editor's highlighting: one built-in XSHD template coloured in two
// schemes, dark for the dark theme variant and light for every other.

#include "desktop/highlighting/highlighting_definition.hpp"

#include <QString>
#include <memory>
#include <optional>

namespace dorvane::desktop::highlighting {

enum class ThemeVariant { Default, Light, Dark };

class SqlHighlighting {
public:
    SqlHighlighting() = delete;

    // Dark gets the dark scheme; Light, Default and none the light one. Each
    // is built once and then shared. UI thread only.
    static std::shared_ptr<const HighlightingDefinition> For(std::optional<ThemeVariant> variant);

    // A new definition from the template with the five colours put in, in
    // this order: keyword, string, comment, number, function ("#RRGGBB").
    static std::shared_ptr<const HighlightingDefinition> Load(const QString& keyword, const QString& string,
                                                              const QString& comment, const QString& number,
                                                              const QString& function);

    // The template with its {KW} {STR} {COM} {NUM} {FN} placeholders.
    static QString Template();
};

} // namespace dorvane::desktop::highlighting
