/*
 * Keeps process-wide localisation state in one lazily created State. It holds an atomically
 * swapped Snapshot pairing the language code with its merged string table, the change handlers,
 * and the test seams. Initialize builds a complete snapshot, publishes it with one store, swaps
 * Qt's translator on the UI thread, then calls the handlers outside their lock. T, F and the other
 * readers load the snapshot without locking. They fall back to the key, or to the unformatted
 * text, when lookup or formatting fails.
 */
#include "desktop/localization/loc.hpp"

#include "desktop/localization/string_table_reader.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QThread>
#include <QTranslator>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace dorvane::desktop::localization {

namespace {

// Language and table change together: a reader on another thread (the
// host-key prompt builds its texts on the SSH thread) never pairs a new
// language with an old table.
struct Snapshot {
    QString language;
    std::shared_ptr<const Loc::Table> strings;
};

struct State {
    // Only ever replaced as a whole, so a reader holding an older pointer keeps a matching
    // language and table until it lets go.
    std::atomic<std::shared_ptr<const Snapshot>> snapshot;

    std::mutex handlers_mutex;
    std::vector<std::pair<std::uint64_t, Loc::Handler>> handlers;
    // Counts up from 1 and each AddChanged takes the next value, so live tokens are distinct.
    std::uint64_t next_token = 1;

    // Guards table_folder and system_language; callers copy the value out and release the lock
    // before reading files or calling the source.
    std::mutex seams_mutex;
    QString table_folder = QStringLiteral(":/strings");
    std::function<QString()> system_language;

    // QPointer becomes null if the translator is deleted elsewhere, so the check below never
    // touches a dead object.
    QPointer<QTranslator> qt_translator; // owned by the application object
};

State& S() {
    static State state;
    return state;
}

std::shared_ptr<const Snapshot> Current() {
    auto snapshot = S().snapshot.load();
    if (!snapshot) {
        // First use follows the operating system until the saved setting is applied.
        static std::once_flag once;
        // Racing first readers block until the one Initialize finishes; the inner check skips it
        // when another thread's Initialize already published a snapshot. Initialize stores before
        // raising Changed, so a handler calling T here finds the snapshot set.
        std::call_once(once, [] {
            if (!S().snapshot.load()) {
                Loc::Initialize(std::nullopt);
            }
        });
        snapshot = S().snapshot.load();
    }
    return snapshot;
}

bool BeginsWithZh(const QString& language) {
    // Case-insensitive, so "ZH-TW" and "zh_Hans" also count as Chinese.
    return language.size() >= 2 && language.startsWith(QStringLiteral("zh"), Qt::CaseInsensitive);
}

QString SystemLanguage() {
    std::function<QString()> source;
    {
        std::lock_guard lock(S().seams_mutex);
        source = S().system_language;
    }
    // The source is called after the lock is released, so a source that sets a seam itself does
    // not deadlock.
    if (source) {
        return source();
    }
    // value(0) yields an empty string for an empty list, which Initialize maps to English.
    return QLocale::system().uiLanguages().value(0);
}

// Qt's own dialog texts (file pickers, standard buttons) follow the language.
void ApplyQtTranslation(bool chinese) {
    auto* app = QCoreApplication::instance();
    // Off the application's thread, or before an application exists, Qt's texts are left as they
    // were.
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        return;
    }
    auto& s = S();
    // The old translator goes first, so switching to English leaves none installed.
    if (s.qt_translator) {
        QCoreApplication::removeTranslator(s.qt_translator);
        delete s.qt_translator.data();
    }
    if (!chinese) {
        return;
    }
    auto* translator = new QTranslator(app);
    if (translator->load(QLocale(QStringLiteral("zh_CN")), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        s.qt_translator = translator;
    } else {
        delete translator; // not installed: the platform lacks it, which is no error
    }
}

} // namespace

QString LocArg::Text() const {
    return std::visit(
        [](const auto& v) -> QString {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, QString>) {
                return v;
            } else if constexpr (std::is_same_v<V, double>) {
                // A default-constructed QLocale is the application default. Example: 1234.5 prints
                // "1234.5" rather than "1,234.5", and under a German default "1234,5".
                QLocale locale;
                locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
                return locale.toString(v, 'g', QLocale::FloatingPointShortest);
            } else {
                return QString::number(v);
            }
        },
        value_);
}

void Loc::Initialize(const std::optional<QString>& language) {
    QString chosen = language.value_or(QString());
    // Absent, empty and whitespace-only input all mean the system language.
    if (chosen.trimmed().isEmpty()) {
        chosen = SystemLanguage();
    }
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->language = BeginsWithZh(chosen) ? QStringLiteral("zh-CN") : QStringLiteral("en");
    const bool chinese = snapshot->language == QLatin1String("zh-CN");

    auto table = std::make_shared<Table>();
    // English always loads first, so every key has a fallback; a missing file is skipped.
    Load(QStringLiteral("Legacy.en.resx"), *table);
    Load(QStringLiteral("Desktop.en.xml"), *table);
    if (chinese) {
        // Later tables override earlier ones, so a key missing from a
        // Chinese table keeps its English text.
        Load(QStringLiteral("Legacy.zh-CN.resx"), *table);
        Load(QStringLiteral("Desktop.zh-CN.xml"), *table);
    }
    snapshot->strings = std::move(table);
    // The table is complete before this store, so no reader sees it half filled.
    S().snapshot.store(std::move(snapshot));

    ApplyQtTranslation(chinese);

    std::vector<Handler> handlers;
    {
        // Handlers are copied here and called after the lock is released, so a handler may add or
        // remove handlers without deadlocking.
        std::lock_guard lock(S().handlers_mutex);
        handlers.reserve(S().handlers.size());
        for (const auto& [token, handler] : S().handlers) {
            handlers.push_back(handler);
        }
    }
    for (const auto& handler : handlers) {
        handler();
    }
}

QString Loc::T(QAnyStringView key) {
    const QString k = key.toString();
    const auto snapshot = Current();
    const auto it = snapshot->strings->constFind(k);
    return it == snapshot->strings->constEnd() ? k : *it;
}

QString Loc::F(QAnyStringView key, std::initializer_list<LocArg> args) {
    const QString format = T(key);
    auto formatted = FormatComposite(format, args);
    // On a malformed format the translated text comes back as is.
    return formatted ? *std::move(formatted) : format;
}

std::optional<QString> Loc::FormatComposite(const QString& format, std::initializer_list<LocArg> args) {
    QString out;
    out.reserve(format.size() + 16);
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format[i];
        if (c == u'{') {
            if (i + 1 < n && format[i + 1] == u'{') {
                out += u'{';
                ++i;
                continue;
            }
            qsizetype j = i + 1;
            std::size_t index = 0;
            // Only ASCII digits count; isDigit alone accepts other scripts' digits, whose offset
            // from '0' is not their value.
            while (j < n && format[j].isDigit() && format[j].unicode() < 128) {
                index = index * 10 + static_cast<std::size_t>(format[j].unicode() - u'0');
                // Stops early once the index passes the argument count, which also keeps long
                // digit runs from overflowing. With two arguments, "{12}" fails at 12.
                if (index > args.size()) {
                    return std::nullopt;
                }
                ++j;
            }
            // Rejects "{}", an unclosed "{0", "{0:x}", and an index equal to the count, such as
            // "{2}" with two arguments.
            if (j == i + 1 || j >= n || format[j] != u'}' || index >= args.size()) {
                return std::nullopt;
            }
            out += (args.begin() + index)->Text();
            // Moves to the closing brace; the loop's increment steps past it.
            i = j;
        } else if (c == u'}') {
            if (i + 1 < n && format[i + 1] == u'}') {
                out += u'}';
                ++i;
                continue;
            }
            // A lone closing brace is malformed.
            return std::nullopt;
        } else {
            out += c;
        }
    }
    return out;
}

QString Loc::Language() {
    return Current()->language;
}

bool Loc::IsChinese() {
    return BeginsWithZh(Language());
}

std::shared_ptr<const Loc::Table> Loc::Strings() {
    return Current()->strings;
}

std::uint64_t Loc::AddChanged(Handler handler) {
    std::lock_guard lock(S().handlers_mutex);
    const auto token = S().next_token++;
    S().handlers.emplace_back(token, std::move(handler));
    return token;
}

void Loc::RemoveChanged(std::uint64_t token) {
    std::lock_guard lock(S().handlers_mutex);
    auto& handlers = S().handlers;
    // An unknown or already removed token matches nothing.
    std::erase_if(handlers, [token](const auto& entry) { return entry.first == token; });
}

void Loc::Load(const QString& name, Table& into) {
    QString folder;
    {
        std::lock_guard lock(S().seams_mutex);
        folder = S().table_folder;
    }
    QFile file(folder + u'/' + name);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // Entries overwrite keys already in into, which is how the Chinese tables override English.
    StringTableReader::Read(bytes, into, name);
}

void Loc::SetTableFolder(const QString& folder) {
    std::lock_guard lock(S().seams_mutex);
    S().table_folder = folder.isEmpty() ? QStringLiteral(":/strings") : folder;
}

void Loc::SetSystemLanguageSource(std::function<QString()> source) {
    std::lock_guard lock(S().seams_mutex);
    S().system_language = std::move(source);
}

} // namespace dorvane::desktop::localization
