/*
 * Builds the SQL editor's highlighting from one embedded XSHD template. Template reads the
 * resource once and caches its text. Load puts five colour strings into a copy of it and parses
 * the result. For keeps one parsed definition per scheme in function-local statics. If the
 * resource is missing, Template throws IoError; a static whose initializer throws stays
 * uninitialized, so the next call tries the read again.
 */
#include "desktop/highlighting/sql_highlighting.hpp"

#include "core/util/errors.hpp"

#include <QFile>

namespace dorvane::desktop::highlighting {

QString SqlHighlighting::Template() {
    static const QString text = [] {
        QFile file(QStringLiteral(":/highlighting/sql.xshd"));
        if (!file.open(QIODevice::ReadOnly)) {
            throw core::util::IoError("The built-in highlighting template is missing");
        }
        return QString::fromUtf8(file.readAll());
    }();
    return text;
}

std::shared_ptr<const HighlightingDefinition> SqlHighlighting::Load(const QString& keyword, const QString& string,
                                                                    const QString& comment, const QString& number,
                                                                    const QString& function) {
    // Each replace changes every occurrence of its placeholder in this copy; the cached template
    // is left untouched.
    QString text = Template();
    text.replace(QStringLiteral("{KW}"), keyword);
    text.replace(QStringLiteral("{STR}"), string);
    text.replace(QStringLiteral("{COM}"), comment);
    text.replace(QStringLiteral("{NUM}"), number);
    text.replace(QStringLiteral("{FN}"), function);
    // An invalid colour string surfaces here as the parser's InvalidDataError.
    return HighlightingDefinition::ReadXshd(text.toUtf8());
}

std::shared_ptr<const HighlightingDefinition> SqlHighlighting::For(std::optional<ThemeVariant> variant) {
    if (variant == ThemeVariant::Dark) {
        // Built on the first Dark request only; if Load throws, the static stays unset and the
        // next call retries.
        static const auto dark = Load(QStringLiteral("#569CD6"), QStringLiteral("#CE9178"), QStringLiteral("#6A9955"),
                                      QStringLiteral("#B5CEA8"), QStringLiteral("#C586C0"));
        return dark;
    }
    static const auto light = Load(QStringLiteral("#0000FF"), QStringLiteral("#A31515"), QStringLiteral("#008000"),
                                   QStringLiteral("#098658"), QStringLiteral("#795E26"));
    return light;
}

} // namespace dorvane::desktop::highlighting
