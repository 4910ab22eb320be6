#include "desktop/views/sql_lexer.hpp"

#include <Qsci/qsciscintilla.h>
#include <QByteArray>

namespace dorvane::desktop::views {

using highlighting::HighlightEngine;
using highlighting::HighlightingDefinition;

SqlLexer::SqlLexer(QObject* parent) : QsciLexerCustom(parent) {}

const char* SqlLexer::language() const {
    return "SQL";
}

QString SqlLexer::description(int style) const {
    // QScintilla counts the styles by asking until it gets an empty text.
    if (style == 0) {
        return QStringLiteral("Default");
    }
    const auto* def = Definition();
    if (def != nullptr && style > 0 && static_cast<std::size_t>(style) <= def->Colors.size()) {
        return def->Colors[static_cast<std::size_t>(style - 1)].Name;
    }
    return {};
}

const HighlightingDefinition* SqlLexer::Definition() const {
    return engine_ ? &engine_->Definition() : nullptr;
}

int SqlLexer::StyleCount() const {
    const auto* def = Definition();
    return 1 + (def != nullptr ? static_cast<int>(def->Colors.size()) : 0);
}

void SqlLexer::SetDefinition(std::shared_ptr<const HighlightingDefinition> definition) {
    engine_ = definition ? std::make_unique<HighlightEngine>(std::move(definition)) : nullptr;
    ApplyStyles();
    if (auto* ed = editor()) {
        // Line states of the old engine mean nothing to the new one: styling
        // starts over from the first line when the text is next shown.
        ed->SendScintilla(QsciScintillaBase::SCI_STARTSTYLING, 0L, 0L);
        ed->update();
        ed->viewport()->update();
    }
}

void SqlLexer::SetBaseLook(const QColor& text, const QColor& paper, const QFont& font) {
    text_ = text;
    paper_ = paper;
    font_ = font;
    ApplyStyles();
}

void SqlLexer::ApplyStyles() {
    setDefaultColor(text_);
    setDefaultPaper(paper_);
    setDefaultFont(font_);
    const int count = StyleCount();
    for (int style = 0; style < count; ++style) {
        QColor color = text_;
        QFont font = font_;
        if (style > 0) {
            const auto& c = Definition()->Colors[static_cast<std::size_t>(style - 1)];
            if (c.Foreground) {
                color = QColor::fromRgb(*c.Foreground);
            }
            font.setBold(c.Bold);
            font.setItalic(c.Italic);
        }
        setColor(color, style);
        setPaper(paper_, style);
        setFont(font, style);
    }
}

void SqlLexer::styleText(int start, int end) {
    QsciScintilla* ed = editor();
    if (ed == nullptr || !engine_ || end <= start) {
        return;
    }
    using Sci = QsciScintillaBase;
    const long first = ed->SendScintilla(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(start));
    const long last = ed->SendScintilla(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(end - 1));
    int stack = first > 0 ? static_cast<int>(ed->SendScintilla(Sci::SCI_GETLINESTATE, first - 1)) : 0;
    const long first_pos = ed->SendScintilla(Sci::SCI_POSITIONFROMLINE, first);
    startStyling(static_cast<int>(first_pos));
    QByteArray bytes;
    for (long line = first; line <= last; ++line) {
        const long line_start = ed->SendScintilla(Sci::SCI_POSITIONFROMLINE, line);
        const long line_end = ed->SendScintilla(Sci::SCI_GETLINEENDPOSITION, line);
        const long next_start = line + 1 < ed->SendScintilla(Sci::SCI_GETLINECOUNT)
                                    ? ed->SendScintilla(Sci::SCI_POSITIONFROMLINE, line + 1)
                                    : ed->SendScintilla(Sci::SCI_GETLENGTH);
        bytes.resize(line_end - line_start + 1);
        ed->SendScintilla(Sci::SCI_GETTEXTRANGE, line_start, line_end, bytes.data());
        bytes.resize(line_end - line_start);
        const QString text = QString::fromUtf8(bytes);
        const highlighting::LineHighlight lit = engine_->HighlightLine(text, stack);

        // Runs are in UTF-16 units; Scintilla styles bytes.
        std::size_t run = 0;
        int pending_style = 0;
        int pending_bytes = 0;
        for (qsizetype i = 0; i < text.size();) {
            while (run < lit.Runs.size() && lit.Runs[run].Start + lit.Runs[run].Length <= i) {
                ++run;
            }
            const bool in_run = run < lit.Runs.size() && lit.Runs[run].Start <= i;
            const int style = in_run ? lit.Runs[run].Color + 1 : 0;
            const char16_t c = text[i].unicode();
            int units = 1;
            int width = 1;
            if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                units = 2;
                width = 4;
            } else if (c >= 0x800) {
                width = 3;
            } else if (c >= 0x80) {
                width = 2;
            }
            if (style != pending_style && pending_bytes > 0) {
                setStyling(pending_bytes, pending_style);
                pending_bytes = 0;
            }
            pending_style = style;
            pending_bytes += width;
            i += units;
        }
        if (pending_bytes > 0) {
            setStyling(pending_bytes, pending_style);
        }
        if (next_start > line_end) {
            setStyling(static_cast<int>(next_start - line_end), 0);
        }
        ed->SendScintilla(Sci::SCI_SETLINESTATE, static_cast<unsigned long>(line), static_cast<long>(lit.StackOut));
        stack = lit.StackOut;
    }
}

} // namespace dorvane::desktop::views
