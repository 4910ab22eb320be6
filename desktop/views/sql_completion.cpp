#include "desktop/views/sql_completion.hpp"

#include <QChar>
#include <algorithm>

namespace dorvane::desktop::views {

namespace {
bool IsWordChar(char32_t c) {
    return QChar::isLetter(c) || QChar::isDigit(c) || c == U'_';
}
} // namespace

qsizetype SqlCompletion::PrefixStart(QStringView text, qsizetype caret) {
    caret = std::clamp<qsizetype>(caret, 0, text.size());
    qsizetype start = caret;
    while (start > 0) {
        // Step back one code point, a surrogate pair as one.
        qsizetype before = start - 1;
        char32_t c = text[before].unicode();
        if (QChar::isLowSurrogate(c) && before > 0 && text[before - 1].isHighSurrogate()) {
            --before;
            c = QChar::surrogateToUcs4(text[before], text[before + 1]);
        }
        if (!IsWordChar(c)) {
            break;
        }
        start = before;
    }
    return start;
}

bool SqlCompletion::OpensList(char32_t typed) {
    return QChar::isLetter(typed) || typed == U'_';
}

QStringList SqlCompletion::Candidates(const QString& prefix, const QStringList& words, bool forced) {
    // Counted in code points: a letter beyond the BMP is one character.
    const auto length = prefix.toUcs4().size();
    if (!forced && length < kMinTypedPrefix) {
        return {};
    }
    QStringList found;
    for (const QString& word : words) {
        if (word.startsWith(prefix, Qt::CaseInsensitive)) {
            found.append(word);
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    if (found.size() > kMaxWords) {
        found.resize(kMaxWords);
    }
    if (found.size() == 1 && QString::compare(found.front(), prefix, Qt::CaseInsensitive) == 0) {
        return {};
    }
    return found;
}

} // namespace dorvane::desktop::views
