#pragma once
// Picks a statement from the query history: a search box that filters as it
// changes, the runs newest first (a summary line over the statement), and
// Use / Cancel. Closes with the chosen statement, or none.

#include <QCoroTask>
#include <QDialog>
#include <cstdint>
#include <optional>
#include <vector>

// Not included: moc cannot parse what the core's date header pulls in.
namespace dorvane::core::query {
struct QueryHistoryItem;
} // namespace dorvane::core::query

class QLineEdit;
class QListView;
class QPushButton;

namespace dorvane::desktop::views {

class HistoryListModel;

class HistoryWindow : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 820;
    static constexpr int kHeight = 520;
    static constexpr int kMaxStatementChars = 400;

    explicit HistoryWindow(std::vector<core::query::QueryHistoryItem> items, QWidget* owner = nullptr);
    ~HistoryWindow() override;

    // Shows a new window modal to owner; the chosen statement, or none for
    // Cancel, Escape and the close box.
    static QCoro::Task<std::optional<QString>> ShowAsync(QWidget* owner,
                                                         std::vector<core::query::QueryHistoryItem> items);

    // The statement chosen by Use, Enter or a double click.
    const std::optional<QString>& ChosenSql() const noexcept { return chosen_; }

    QLineEdit* searchBox() const noexcept { return search_; }
    QListView* list() const noexcept { return list_; }
    QPushButton* useButton() const noexcept { return use_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }
    // The items the list shows now, in order.
    std::vector<core::query::QueryHistoryItem> ShownItems() const;

    // "✔ " or "✖ ", the local start "yyyy-MM-dd HH:mm:ss", three blanks, the
    // connection, three blanks, the whole milliseconds and " ms".
    static QString Summary(const core::query::QueryHistoryItem& item);
    // The statement, cut to 400 characters plus " …" when longer.
    static QString Statement(const core::query::QueryHistoryItem& item);
    // The fraction dropped; NaN as 0, beyond the 64-bit range its limit.
    static std::int64_t WholeMilliseconds(double ms) noexcept;
    // The statement or the connection name contains text, ignoring case;
    // text is taken as typed (blanks count), and empty matches everything.
    static bool Matches(const core::query::QueryHistoryItem& item, const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Filter(const QString& text);
    void Choose();

    std::vector<core::query::QueryHistoryItem> items_;
    HistoryListModel* model_ = nullptr;
    QLineEdit* search_ = nullptr;
    QListView* list_ = nullptr;
    QPushButton* use_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::optional<QString> chosen_;
};

} // namespace dorvane::desktop::views
