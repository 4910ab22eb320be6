#pragma once
// Text lookup by key in the embedded string tables, in English or Simplified
// Chinese. Process-wide; safe to read from any thread.

#include <QAnyStringView>
#include <QHash>
#include <QString>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace dorvane::desktop::localization {

// One argument of Loc::F. Integers print without group separators (a port
// 2222 stays "2222"); doubles in the user's regional format.
class LocArg {
public:
    LocArg(const QString& text) : value_(text) {}
    LocArg(QStringView text) : value_(text.toString()) {}
    LocArg(const char* utf8) : value_(QString::fromUtf8(utf8)) {}
    LocArg(const std::string& utf8) : value_(QString::fromStdString(utf8)) {}
    LocArg(std::string_view utf8)
        : value_(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))) {}
    // An absent text prints as the empty string.
    LocArg(const std::optional<QString>& text) : value_(text.value_or(QString())) {}
    LocArg(const std::optional<std::string>& utf8)
        : value_(utf8 ? QString::fromStdString(*utf8) : QString()) {}
    template <std::signed_integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    LocArg(I number) : value_(static_cast<std::int64_t>(number)) {}
    template <std::unsigned_integral U>
        requires(!std::same_as<U, bool>)
    LocArg(U number) : value_(static_cast<std::uint64_t>(number)) {}
    LocArg(double number) : value_(number) {}

    QString Text() const;

private:
    std::variant<QString, std::int64_t, std::uint64_t, double> value_;
};

class Loc {
public:
    using Table = QHash<QString, QString>;

    // Chooses the language ("zh…" in any case gives "zh-CN", anything else
    // "en"; absent or blank follows the operating system), rebuilds the table,
    // installs Qt's own Chinese texts when there is an application, and raises
    // Changed. Runs on the UI thread.
    static void Initialize(const std::optional<QString>& language);

    // The text of key, or the key itself when no table has it.
    static QString T(QAnyStringView key);
    // The same, with an absent key giving an absent text.
    template <class K>
        requires std::same_as<std::remove_cvref_t<K>, std::optional<QString>>
    static std::optional<QString> T(K&& key) {
        if (!key) {
            return std::nullopt;
        }
        return T(QAnyStringView(*key));
    }

    // T(key) as a composite format ({0}, {1}, {{ and }}). A text whose
    // placeholders do not fit the arguments comes back unformatted.
    static QString F(QAnyStringView key, std::initializer_list<LocArg> args);

    // "en" or "zh-CN".
    static QString Language();
    static bool IsChinese();
    // The active table, replaced as a whole by each Initialize.
    static std::shared_ptr<const Table> Strings();

    // Changed: raised at the end of every Initialize, on its thread. Adding
    // and removing are safe from any thread; a handler removed while the
    // event runs may still receive that one call.
    using Handler = std::function<void()>;
    static std::uint64_t AddChanged(Handler handler);
    static void RemoveChanged(std::uint64_t token);

    // The composite-format step of F: nullopt when the format does not fit.
    static std::optional<QString> FormatComposite(const QString& format, std::initializer_list<LocArg> args);

    // Loads one table by file name from the table folder into `into`; a
    // missing table is skipped. Throws InvalidDataError for a broken one.
    static void Load(const QString& name, Table& into);

    // Seams for the tests: where the tables are read from (default the
    // embedded ":/strings"), and the operating system's UI language (default
    // the first of QLocale::system().uiLanguages()). An empty value restores
    // the default.
    static void SetTableFolder(const QString& folder);
    static void SetSystemLanguageSource(std::function<QString()> source);
};

} // namespace dorvane::desktop::localization
