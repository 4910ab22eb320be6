/*
 * Shows a searchable list of past queries and returns the SQL of the chosen one. The window owns
 * the items; HistoryListModel holds a reference to that vector plus the indices that pass the
 * search, and Filter replaces those indices on each keystroke. HistoryDelegate paints each row as
 * a dimmed summary line over a wrapped monospace statement, using the texts that Summary and
 * Statement build. Choose copies the selected item's SQL into chosen_ and accepts. ShowAsync
 * creates the window, awaits its result, reads the choice and deletes it.
 */
#include "desktop/views/history_window.hpp"

#include "core/query/query_history_item.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/views/show_dialog_async.hpp"

#include <QAbstractListModel>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace dorvane::desktop::views {

using core::query::QueryHistoryItem;
using localization::Loc;

namespace {

constexpr int kMargin = 12;
constexpr int kGap = 8;
constexpr int kButtonMinWidth = 90;
constexpr int kSummaryPixels = 11;
constexpr double kSummaryOpacity = 0.7;
constexpr int kItemPadding = 4;
// Custom roles for the delegate; DisplayRole also returns the statement.
constexpr int kSummaryRole = Qt::UserRole + 1;
constexpr int kStatementRole = Qt::UserRole + 2;

// A missing text becomes a null QString.
QString ToQString(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

QFont MonospaceFont(const QFont& base) {
    // QFontInfo resolves to the first family in the list that is installed; only that family is
    // copied onto the base font, so size and weight stay as they were.
    QFont wanted = base;
    wanted.setFamilies({QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"), QStringLiteral("Menlo"),
                        QStringLiteral("monospace")});
    wanted.setStyleHint(QFont::Monospace);
    QFont font = base;
    font.setFamily(QFontInfo(wanted).family());
    return font;
}

} // namespace

// The filtered items, by index into the window's list.
class HistoryListModel : public QAbstractListModel {
public:
    // Holds a reference, so the window's item vector must outlive the model; the model is the
    // window's child and the vector is filled before the model is made.
    explicit HistoryListModel(const std::vector<QueryHistoryItem>& items, QObject* parent)
        : QAbstractListModel(parent), items_(items) {}

    void Show(std::vector<std::size_t> shown) {
        // The whole row set changes at once, so the model is reset rather than edited row by row.
        beginResetModel();
        shown_ = std::move(shown);
        endResetModel();
    }
    // row must be below Shown().size(); it is not checked here.
    const QueryHistoryItem& Item(int row) const { return items_[shown_[static_cast<std::size_t>(row)]]; }
    const std::vector<std::size_t>& Shown() const { return shown_; }

    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list: no index has children.
        return parent.isValid() ? 0 : static_cast<int>(shown_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) {
            return {};
        }
        switch (role) {
        case kSummaryRole:
            return HistoryWindow::Summary(Item(index.row()));
        case kStatementRole:
        case Qt::DisplayRole:
            return HistoryWindow::Statement(Item(index.row()));
        default:
            return {};
        }
    }

private:
    const std::vector<QueryHistoryItem>& items_;
    std::vector<std::size_t> shown_;
};

namespace {

// Two blocks per item: the small dimmed summary over the wrapped statement.
class HistoryDelegate : public QStyledItemDelegate {
public:
    explicit HistoryDelegate(QObject* parent, QFont statement_font)
        : QStyledItemDelegate(parent), statement_font_(std::move(statement_font)) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        // The text is cleared after initStyleOption so the style draws background, focus and
        // selection but no text of its own.
        initStyleOption(&opt, index);
        opt.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : nullptr;
        if (style) {
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        }
        const bool selected = option.state & QStyle::State_Selected;
        QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // Content is inset 4 pixels on each side.
        const QRect area = option.rect.adjusted(kItemPadding, kItemPadding, -kItemPadding, -kItemPadding);
        painter->save();
        const QFont summary_font = SummaryFont(option.font);
        const QRect summary = SummaryRect(summary_font, area);
        QColor dim = text;
        // The summary uses the text colour at 70% opacity.
        dim.setAlphaF(static_cast<float>(kSummaryOpacity));
        painter->setPen(dim);
        painter->setFont(summary_font);
        painter->drawText(summary, Qt::AlignLeft | Qt::TextSingleLine, index.data(kSummaryRole).toString());
        painter->setPen(text);
        painter->setFont(statement_font_);
        // QRect::bottom is inclusive, so the statement starts on the first pixel below the
        // summary.
        const QRect statement(area.left(), summary.bottom() + 1, area.width(), area.bottom() - summary.bottom());
        painter->drawText(statement, Qt::AlignLeft | Qt::TextWordWrap, index.data(kStatementRole).toString());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Example: a 600-pixel-wide list gives 600 - 24 - 8 = 568; without a widget, 780 - 8 =
        // 772; never below 100.
        const int width = std::max(100, (option.widget ? option.widget->width() - 24 : 780) - 2 * kItemPadding);
        const QFont summary_font = SummaryFont(option.font);
        const int summary = QFontMetrics(summary_font).height();
        const QRect statement = QFontMetrics(statement_font_).boundingRect(
            QRect(0, 0, width, 100000), Qt::AlignLeft | Qt::TextWordWrap, index.data(kStatementRole).toString());
        // The extra pixel matches the gap painted between the summary and the statement.
        return {width, summary + statement.height() + 2 * kItemPadding + 1};
    }

private:
    static QFont SummaryFont(const QFont& base) {
        QFont f = base;
        f.setPixelSize(kSummaryPixels);
        return f;
    }
    static QRect SummaryRect(const QFont& font, const QRect& area) {
        return {area.left(), area.top(), area.width(), QFontMetrics(font).height()};
    }

    QFont statement_font_;
};

} // namespace

HistoryWindow::HistoryWindow(std::vector<QueryHistoryItem> items, QWidget* owner)
    : QDialog(owner), items_(std::move(items)) {
    setWindowTitle(Loc::T("D_History"));
    resize(kWidth, kHeight);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    outer->setSpacing(0);

    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("🔍"));
    outer->addWidget(search_);
    outer->addSpacing(kGap);

    model_ = new HistoryListModel(items_, this);
    list_ = new QListView(this);
    list_->setModel(model_);
    // The delegate is parented to the list and is deleted with it.
    list_->setItemDelegate(new HistoryDelegate(list_, MonospaceFont(list_->font())));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setWordWrap(true);
    list_->setUniformItemSizes(false);
    // Heights depend on the width the statement wraps at.
    list_->setResizeMode(QListView::Adjust);
    outer->addWidget(list_, 1);
    outer->addSpacing(kGap);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(kGap);
    buttons->addStretch(1);
    use_ = new QPushButton(Loc::T("D_Use"), this);
    cancel_ = new QPushButton(Loc::T("CancelButtonText"), this);
    for (auto* button : {use_, cancel_}) {
        // Only the default button takes Enter, not whichever has the focus.
        button->setAutoDefault(false);
        button->setMinimumWidth(kButtonMinWidth);
        buttons->addWidget(button);
    }
    use_->setDefault(true);
    outer->addLayout(buttons);

    connect(use_, &QPushButton::clicked, this, &HistoryWindow::Choose);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QListView::doubleClicked, this, &HistoryWindow::Choose);
    connect(search_, &QLineEdit::textChanged, this, &HistoryWindow::Filter);
    // Starts with every item shown.
    Filter(QString());
    // Typing goes straight into the search box.
    search_->setFocus(Qt::OtherFocusReason);
}

HistoryWindow::~HistoryWindow() = default;

// Copies the items in the order the list shows them.
std::vector<QueryHistoryItem> HistoryWindow::ShownItems() const {
    std::vector<QueryHistoryItem> shown;
    for (const std::size_t i : model_->Shown()) {
        shown.push_back(items_[i]);
    }
    return shown;
}

void HistoryWindow::Filter(const QString& text) {
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (Matches(items_[i], text)) {
            shown.push_back(i);
        }
    }
    model_->Show(std::move(shown));
}

void HistoryWindow::Choose() {
    const QModelIndexList selected = list_->selectionModel()->selectedIndexes();
    // Enter or a click on Use with nothing selected leaves the dialog open.
    if (selected.isEmpty()) {
        return;
    }
    // An item without SQL yields an empty string, and the dialog still accepts.
    chosen_ = ToQString(model_->Item(selected.front().row()).Sql);
    accept();
}

void HistoryWindow::keyPressEvent(QKeyEvent* event) {
    // Keypad Enter carries KeypadModifier and is accepted as well.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            Choose();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            reject();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

bool HistoryWindow::Matches(const QueryHistoryItem& item, const QString& text) {
    // An empty search matches every item; otherwise the text is a case-insensitive substring of
    // the SQL or of the connection name.
    if (text.isEmpty()) {
        return true;
    }
    return ToQString(item.Sql).contains(text, Qt::CaseInsensitive) ||
           ToQString(item.ConnectionName).contains(text, Qt::CaseInsensitive);
}

std::int64_t HistoryWindow::WholeMilliseconds(double ms) noexcept {
    if (std::isnan(ms)) {
        return 0;
    }
    // Casting a double outside the range is undefined; saturate instead.
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (ms >= kLimit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (ms <= -kLimit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(ms);
}

QString HistoryWindow::Summary(const QueryHistoryItem& item) {
    const std::int64_t ms_since_epoch =
        (item.ExecutedUtc.Ticks - core::util::kUnixEpochTicks) / core::util::kTicksPerMillisecond;
    // Built as UTC and then shown in the machine's local time.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms_since_epoch, Qt::UTC).toLocalTime();
    return (item.Succeeded ? QStringLiteral("✔ ") : QStringLiteral("✖ ")) +
           local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("   ") +
           ToQString(item.ConnectionName) + QStringLiteral("   ") + QString::number(WholeMilliseconds(item.ElapsedMs)) +
           QStringLiteral(" ms");
}

QString HistoryWindow::Statement(const QueryHistoryItem& item) {
    const QString sql = ToQString(item.Sql);
    // Characters are code points: a pair is never split.
    qsizetype cut = 0;
    int count = 0;
    while (cut < sql.size() && count < kMaxStatementChars) {
        // A surrogate pair advances two units but counts as one character; a lone surrogate counts
        // as one. Example: with a limit of 2, "a😀b" stops after "a" and the pair, at unit 3.
        cut += sql[cut].isHighSurrogate() && cut + 1 < sql.size() && sql[cut + 1].isLowSurrogate() ? 2 : 1;
        ++count;
    }
    // Text within the limit is returned whole, with no ellipsis.
    if (cut >= sql.size()) {
        return sql;
    }
    return sql.left(cut) + QStringLiteral(" …");
}

QCoro::Task<std::optional<QString>> HistoryWindow::ShowAsync(QWidget* owner, std::vector<QueryHistoryItem> items) {
    auto* window = new HistoryWindow(std::move(items), owner);
    QPointer<HistoryWindow> guard(window);
    const int result = co_await showDialogAsync(window);
    std::optional<QString> chosen;
    // The window can be destroyed while awaited, for example with its owner; the guard is then
    // null and no choice is read.
    if (guard && result == QDialog::Accepted) {
        chosen = guard->ChosenSql();
    }
    // Deleting a null pointer does nothing, so this is sound whether or not the window still
    // exists.
    delete guard.data();
    co_return chosen;
}

} // namespace dorvane::desktop::views
