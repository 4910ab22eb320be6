#include "desktop/views/sql_editor.hpp"

#include "desktop/views/sql_completion.hpp"
#include "desktop/views/sql_lexer.hpp"

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <QTimer>

namespace dorvane::desktop::views {

namespace {
using Sci = QsciScintillaBase;
// Separators Scintilla's list uses; '\x1F' cannot appear in a name typed in a
// query, unlike Scintilla's default '?'.
constexpr char kListSeparator = '\n';
constexpr char kTypeSeparator = '\x1F';

class LoadingFlag {
public:
    explicit LoadingFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~LoadingFlag() { flag_ = false; }
    LoadingFlag(const LoadingFlag&) = delete;
    LoadingFlag& operator=(const LoadingFlag&) = delete;

private:
    bool& flag_;
};
} // namespace

const QStringList SqlEditor::kFontFamilies = {QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"),
                                              QStringLiteral("Menlo"), QStringLiteral("DejaVu Sans Mono"),
                                              QStringLiteral("monospace")};

SqlEditor::SqlEditor(QWidget* parent) : QsciScintilla(parent), lexer_(new SqlLexer(this)) {
    setUtf8(true);
    setIndentationsUseTabs(false);
    setIndentationWidth(kIndent);
    setTabWidth(kIndent);
    setCaretLineVisible(true);
    setWrapMode(WrapNone);
    setMarginType(0, NumberMargin);
    setMarginLineNumbers(0, true);
    setMarginWidth(0, QStringLiteral("00000"));
    setMarginWidth(1, 0);
    setAutoCompletionSource(AcsNone);
    // Scroll bars only when needed: the horizontal one follows the widest line.
    SendScintilla(SCI_SETSCROLLWIDTH, 1L);
    SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 1L);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // Only the first family and point sizes reach Scintilla: resolve the list
    // to the family that is installed, and the pixel size to points.
    QFont wanted;
    wanted.setFamilies(kFontFamilies);
    wanted.setStyleHint(QFont::Monospace);
    wanted.setFixedPitch(true);
    font_ = QFont(QFontInfo(wanted).family());
    font_.setStyleHint(QFont::Monospace);
    font_.setPointSizeF(kFontPixels * 72.0 / logicalDpiY());

    setLexer(lexer_);
    ApplyLook();

    SendScintilla(SCI_AUTOCSETSEPARATOR, static_cast<long>(kListSeparator));
    SendScintilla(SCI_AUTOCSETTYPESEPARATOR, static_cast<long>(kTypeSeparator));
    SendScintilla(SCI_AUTOCSETORDER, static_cast<long>(SC_ORDER_CUSTOM));
    SendScintilla(SCI_AUTOCSETIGNORECASE, 1L);
    SendScintilla(SCI_AUTOCSETCASEINSENSITIVEBEHAVIOUR, static_cast<long>(SC_CASEINSENSITIVEBEHAVIOUR_IGNORECASE));
    SendScintilla(SCI_AUTOCSETCHOOSESINGLE, 0L);
    SendScintilla(SCI_AUTOCSETMAXHEIGHT, 10L);

    connect(this, &QsciScintilla::textChanged, this, [this] {
        if (!loading_) {
            emit textEdited();
        }
    });
    connect(this, &QsciScintillaBase::SCN_CHARADDED, this, &SqlEditor::OnCharAdded);
}

SqlEditor::~SqlEditor() = default;

void SqlEditor::LoadText(const QString& text) {
    LoadingFlag flag(loading_);
    setText(text);
    SendScintilla(SCI_EMPTYUNDOBUFFER);
}

void SqlEditor::ReplaceTextKeepingDocument(const QString& text) {
    LoadingFlag flag(loading_);
    // setText would drop the undo history; a replaced selection keeps it.
    beginUndoAction();
    selectAll(true);
    replaceSelectedText(text);
    endUndoAction();
}

void SqlEditor::SetHighlighting(std::shared_ptr<const highlighting::HighlightingDefinition> definition) {
    lexer_->SetDefinition(std::move(definition));
    ApplyLook();
}

void SqlEditor::ApplyLook() {
    // QScintilla does not follow the palette: every colour is set here.
    const QPalette p = palette();
    const QColor paper = p.color(QPalette::Base);
    const QColor text = p.color(QPalette::Text);
    lexer_->SetBaseLook(text, paper, font_);
    const bool dark = paper.lightness() < 128;
    setCaretForegroundColor(text);
    setCaretLineBackgroundColor(dark ? paper.lighter(140) : QColor(0xF2, 0xF6, 0xFC));
    setMarginsBackgroundColor(p.color(QPalette::Window));
    setMarginsForegroundColor(p.color(QPalette::PlaceholderText));
    setMarginsFont(font_);
    setSelectionBackgroundColor(p.color(QPalette::Highlight));
    setSelectionForegroundColor(p.color(QPalette::HighlightedText));
    // Style 0 only reaches the list and the margin through the lexer's font.
    recolor();
}

void SqlEditor::changeEvent(QEvent* event) {
    QsciScintilla::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        ApplyLook();
    }
}

void SqlEditor::showEvent(QShowEvent* event) {
    QsciScintilla::showEvent(event);
    if (!focused_once_) {
        focused_once_ = true;
        // After the current layout pass, not in the middle of it.
        QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
    }
}

void SqlEditor::SetCompletionSource(WordSource source) {
    words_ = std::move(source);
}

bool SqlEditor::IsCompletionOpen() const {
    return SendScintilla(SCI_AUTOCACTIVE) != 0;
}

int SqlEditor::CaretOffset() const {
    const long pos = SendScintilla(SCI_GETCURRENTPOS);
    const QByteArray bytes = text().toUtf8().left(pos);
    return static_cast<int>(QString::fromUtf8(bytes).size());
}

int SqlEditor::LastCompletionStart() const {
    if (last_start_bytes_ < 0) {
        return -1;
    }
    return static_cast<int>(QString::fromUtf8(text().toUtf8().left(last_start_bytes_)).size());
}

void SqlEditor::SetCaretOffset(int offset) {
    const QString all = text();
    const long pos = all.left(offset).toUtf8().size();
    SendScintilla(SCI_GOTOPOS, static_cast<unsigned long>(pos));
}

bool SqlEditor::ShowCompletion(bool forced) {
    if (!words_ || IsCompletionOpen()) {
        return false;
    }
    // The caret's line is enough to find the word before it.
    int line = 0;
    int index = 0;
    getCursorPosition(&line, &index);
    const QString line_text = text(line);
    const long line_start = SendScintilla(SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
    const long caret = SendScintilla(SCI_GETCURRENTPOS);
    const QByteArray before_caret = line_text.toUtf8().left(caret - line_start);
    const QString before = QString::fromUtf8(before_caret);
    const qsizetype start = SqlCompletion::PrefixStart(before, before.size());
    const QString prefix = before.mid(start);
    QStringList candidates = SqlCompletion::Candidates(prefix, words_(), forced);
    if (candidates.isEmpty()) {
        return false;
    }
    // A word holding a separator would split in the list.
    candidates.removeIf([](const QString& w) {
        return w.contains(QLatin1Char(kListSeparator)) || w.contains(QLatin1Char(kTypeSeparator)) || w.isEmpty();
    });
    if (candidates.isEmpty()) {
        return false;
    }
    // Scintilla counts the typed part in bytes.
    const long entered = prefix.toUtf8().size();
    const QByteArray list = candidates.join(QLatin1Char(kListSeparator)).toUtf8();
    SendScintilla(SCI_AUTOCSHOW, static_cast<unsigned long>(entered), list.constData());
    last_words_ = candidates;
    last_start_bytes_ = caret - entered;
    return IsCompletionOpen();
}

void SqlEditor::OnCharAdded(int ch) {
    if (!SqlCompletion::OpensList(static_cast<char32_t>(ch)) || IsCompletionOpen()) {
        return;
    }
    ShowCompletion(false);
}

void SqlEditor::keyPressEvent(QKeyEvent* event) {
    // Scintilla would insert a blank for Ctrl+Space.
    if (event->key() == Qt::Key_Space && (event->modifiers() & Qt::ControlModifier)) {
        event->accept();
        ShowCompletion(true);
        return;
    }
    QsciScintilla::keyPressEvent(event);
}

} // namespace dorvane::desktop::views
