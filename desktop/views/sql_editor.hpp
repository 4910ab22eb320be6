#pragma once
// The SQL code editor: QScintilla styled by the highlighting engine, spaces
// for tabs (indent 4), the current line marked, line numbers, no wrap, and a
// completion list over the word before the caret. It knows nothing of view
// models: the document loads text into it, listens to textEdited and
// selectionChanged, and supplies the completion words.

#include "desktop/highlighting/highlighting_definition.hpp"

#include <Qsci/qsciscintilla.h>
#include <QStringList>
#include <functional>
#include <memory>

namespace dorvane::desktop::views {

class SqlLexer;

class SqlEditor : public QsciScintilla {
    Q_OBJECT

public:
    static constexpr int kFontPixels = 14;
    static constexpr int kIndent = 4;
    static const QStringList kFontFamilies;

    explicit SqlEditor(QWidget* parent = nullptr);
    ~SqlEditor() override;

    // A new document holding text: the undo history starts empty.
    void LoadText(const QString& text);
    // Replaces all text as one undoable step in the same document.
    void ReplaceTextKeepingDocument(const QString& text);
    // True only while LoadText or ReplaceTextKeepingDocument puts text in.
    bool IsLoading() const noexcept { return loading_; }

    void SetHighlighting(std::shared_ptr<const highlighting::HighlightingDefinition> definition);
    SqlLexer* Lexer() const noexcept { return lexer_; }

    // The words the list may offer, read each time a list opens; without a
    // source no list opens.
    using WordSource = std::function<QStringList()>;
    void SetCompletionSource(WordSource source);

    // Opens the list for the word before the caret (forced: also for fewer
    // than two characters, Ctrl+Space). False when nothing opened.
    bool ShowCompletion(bool forced);
    bool IsCompletionOpen() const;
    // The words of the list last opened, and where its word starts (UTF-16).
    const QStringList& LastCompletion() const noexcept { return last_words_; }
    int LastCompletionStart() const;

    // The caret as a UTF-16 offset into text().
    int CaretOffset() const;
    void SetCaretOffset(int offset);

signals:
    // The user (not a load) changed the text.
    void textEdited();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ApplyLook();
    void OnCharAdded(int ch);

    SqlLexer* lexer_ = nullptr;
    QFont font_;
    WordSource words_;
    QStringList last_words_;
    long last_start_bytes_ = -1; // converted only when asked: long texts stay cheap to type in
    bool loading_ = false;
    bool focused_once_ = false;
};

} // namespace dorvane::desktop::views
