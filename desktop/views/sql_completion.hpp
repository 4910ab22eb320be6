#pragma once
// Which words the editor's completion list offers: the word being typed
// before the caret, and the words that start with it.

#include <QString>
#include <QStringList>
#include <QStringView>

namespace dorvane::desktop::views {

struct SqlCompletion {
    static constexpr int kMaxWords = 300;
    // Typing opens the list only from this many characters on.
    static constexpr int kMinTypedPrefix = 2;

    // Where the word before caret starts: the run of letters (any script),
    // decimal digits and "_" that ends at caret (UTF-16 positions).
    static qsizetype PrefixStart(QStringView text, qsizetype caret);

    // A letter of any script or "_": such a typed character opens the list.
    static bool OpensList(char32_t typed);

    // The list for prefix: the words that start with it, ordinal ignoring
    // case, ordered the same way (stable), at most kMaxWords. Empty when
    // nothing should open: unforced with fewer than kMinTypedPrefix
    // characters, no candidate, or a sole candidate equal to the prefix. An
    // empty prefix (forced only) takes every word.
    static QStringList Candidates(const QString& prefix, const QStringList& words, bool forced);
};

} // namespace dorvane::desktop::views
