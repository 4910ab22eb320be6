#pragma once
// Styles QScintilla's text with the highlighting engine. Style 0 is plain
// text; style i + 1 is the definition's colour i. Each line keeps the spans
// still open at its end as its line state, so restyling starts at any line.

#include "desktop/highlighting/highlight_engine.hpp"

#include <Qsci/qscilexercustom.h>
#include <memory>

namespace dorvane::desktop::views {

class SqlLexer : public QsciLexerCustom {
    Q_OBJECT

public:
    explicit SqlLexer(QObject* parent = nullptr);

    const char* language() const override;
    QString description(int style) const override;
    void styleText(int start, int end) override;

    // A new definition restyles the whole text (lazily, as it is shown).
    void SetDefinition(std::shared_ptr<const highlighting::HighlightingDefinition> definition);
    const highlighting::HighlightingDefinition* Definition() const;
    // Plain text and background colours, and the font of every style.
    void SetBaseLook(const QColor& text, const QColor& paper, const QFont& font);

    int StyleCount() const;

private:
    void ApplyStyles();

    std::unique_ptr<highlighting::HighlightEngine> engine_;
    QColor text_{Qt::black};
    QColor paper_{Qt::white};
    QFont font_;
};

} // namespace dorvane::desktop::views
