// The history window: the search filter, the summary and statement texts,
// and how it closes (with a statement only when one is selected).
#include "core/query/query_history_item.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/views/history_window.hpp"
#include "desktop/views/ui_services.hpp"
#include "tests/desktop/support/gui_support.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <limits>

namespace dorvane::desktop::views {
namespace {

using core::query::QueryHistoryItem;
using tests::syncWait;
using tests::waitUntil;

// Every entry gets the same execution instant, so only the statement, connection, success flag and
// elapsed time differ; the 12.7 ms default is what the summary check expects to see as "12 ms".
QueryHistoryItem Item(std::optional<std::string> sql, std::optional<std::string> connection, bool ok = true,
                      double ms = 12.7) {
    QueryHistoryItem item;
    // Ticks from the DateTime base: the Unix epoch offset plus a whole number of seconds scaled by
    // ticks per second.
    item.ExecutedUtc = core::util::DateTime{core::util::kUnixEpochTicks + 1'700'000'000LL * core::util::kTicksPerSecond};
    item.Sql = std::move(sql);
    item.ConnectionName = std::move(connection);
    item.Succeeded = ok;
    item.ElapsedMs = ms;
    return item;
}

// Covers lower- and upper-case statements, a tab inside one, a failed entry with no connection
// name, and an entry with no statement whose connection is "Prod copy".
std::vector<QueryHistoryItem> Items() {
    return {Item("select 1", "prod"), Item("select * from t", "dev"), Item("update x set a = 1", std::nullopt, false),
            Item("SELECT\tX", "mydb"), Item(std::nullopt, "Prod copy")};
}

QStringList ShownSql(const HistoryWindow& window) {
    QStringList sql;
    for (const auto& item : window.ShownItems()) {
        sql.append(item.Sql ? QString::fromStdString(*item.Sql) : QStringLiteral("<none>"));
    }
    return sql;
}

class HistoryWindowTest : public testing::Test {
protected:
    // English must be set before any window exists because captions are compared with English
    // text; the owner is shown and activated so a modal window has an active parent.
    void SetUp() override {
        localization::Loc::Initialize(QStringLiteral("en"));
        owner_ = std::make_unique<QWidget>();
        owner_->resize(1000, 700);
        tests::ShowAndActivate(owner_.get());
    }

    // Opens the window through the UI services and waits for it.
    HistoryWindow* Open(QCoro::Task<std::optional<QString>>& task, std::vector<QueryHistoryItem> items) {
        task = services_->ShowHistoryAsync(std::move(items));
        HistoryWindow* window = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            window = qobject_cast<HistoryWindow*>(QApplication::activeModalWidget());
            return window != nullptr;
        }));
        if (window != nullptr) {
            tests::ShowAndActivate(window);
        }
        return window;
    }

    std::unique_ptr<QWidget> owner_;
    std::unique_ptr<UiServices> services_ = std::make_unique<UiServices>(nullptr);
};

TEST_F(HistoryWindowTest, SearchFiltersStatementsAndConnectionsAsTyped) {
    HistoryWindow window(Items());
    struct Case {
        QString typed;
        QStringList shown;
    };
    // "prod" keeps "select 1" (connection "prod") and the null-statement row ("Prod copy"), so
    // connections match regardless of case; " " keeps every statement with a space plus "Prod
    // copy" but not "SELECT\tX", so a blank is matched as typed; "from t " fails because that
    // statement ends at "t".
    const Case cases[] = {
        {"", {"select 1", "select * from t", "update x set a = 1", "SELECT\tX", "<none>"}},
        {"prod", {"select 1", "<none>"}},              // connection names only
        {"SELECT", {"select 1", "select * from t", "SELECT\tX"}},
        {" ", {"select 1", "select * from t", "update x set a = 1", "<none>"}}, // a blank counts
        {"from t ", {}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        window.searchBox()->setText(c.typed);
        EXPECT_EQ(ShownSql(window), c.shown) << '"' << c.typed.toStdString() << '"';
        // The list view's row count must agree with ShownItems.
        EXPECT_EQ(window.list()->model()->rowCount(), c.shown.size());
    }
    // Typing in the box filters too.
    window.searchBox()->clear();
    // setText above bypasses the keyboard; real key clicks need focus, and "DEV" must still find
    // connection "dev".
    tests::ShowAndActivate(&window);
    QTest::keyClicks(window.searchBox(), "DEV");
    EXPECT_EQ(ShownSql(window), QStringList({"select * from t"}));
    EXPECT_EQ(window.windowTitle(), "Query History...");
    EXPECT_EQ(window.useButton()->text(), "Use");
    EXPECT_EQ(window.cancelButton()->text(), "Cancel");
    EXPECT_EQ(window.searchBox()->placeholderText(), "🔍");
}

TEST_F(HistoryWindowTest, SummaryAndStatementTexts) {
    const QRegularExpression summary(
        QStringLiteral("^✔ \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d   prod   12 ms$"));
    EXPECT_TRUE(summary.match(HistoryWindow::Summary(Item("x", "prod"))).hasMatch())
        << HistoryWindow::Summary(Item("x", "prod")).toStdString();
    // With no connection the name slot is empty, so its two three-space gaps join into six spaces,
    // and 0.9 ms is cut to 0, not rounded.
    EXPECT_TRUE(HistoryWindow::Summary(Item("x", std::nullopt, false, 0.9)).startsWith("✖ "));
    EXPECT_TRUE(HistoryWindow::Summary(Item("x", std::nullopt, false, 0.9)).endsWith("      0 ms"));

    struct Ms {
        double in;
        std::int64_t out;
    };
    // Truncates toward zero (12.999 to 12, -0.9 to 0), maps NaN to 0, and clamps out-of-range
    // values, infinity included, to the int64 limits.
    for (const Ms& c : {Ms{0.9, 0}, Ms{12.999, 12}, Ms{-0.9, 0}, Ms{std::numeric_limits<double>::quiet_NaN(), 0},
                        Ms{1e30, std::numeric_limits<std::int64_t>::max()},
                        Ms{-1e30, std::numeric_limits<std::int64_t>::min()},
                        Ms{std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()}}) {
        EXPECT_EQ(HistoryWindow::WholeMilliseconds(c.in), c.out) << c.in;
    }

    // 400 characters is the bound: exactly 400 come back whole, 401 are cut to 400 followed by "
    // …".
    const std::string exactly(400, 'a');
    EXPECT_EQ(HistoryWindow::Statement(Item(exactly, "c")), QString::fromStdString(exactly));
    EXPECT_EQ(HistoryWindow::Statement(Item(exactly + "b", "c")), QString::fromStdString(exactly) + " …");
    // 400 characters beyond the BMP are 800 UTF-16 units, never split.
    std::string wide;
    for (int i = 0; i < 401; ++i) {
        wide += "𝔸";
    }
    const QString cut = HistoryWindow::Statement(Item(wide, "c"));
    EXPECT_EQ(cut.size(), 800 + 2);
    EXPECT_TRUE(cut.endsWith(" …"));
    EXPECT_EQ(HistoryWindow::Statement(Item(std::nullopt, "c")), "");
}

TEST_F(HistoryWindowTest, UseNeedsASelectionEnterAndDoubleClickChoose) {
    // A finished coroutine only gives the variable a value for Open to replace.
    QCoro::Task<std::optional<QString>> task = [] () -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
    HistoryWindow* window = Open(task, Items());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(HistoryWindow::kWidth, HistoryWindow::kHeight));
    // With nothing selected, neither Use nor Enter closes the window.
    QTest::mouseClick(window->useButton(), Qt::LeftButton);
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window->searchBox(), Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
    tests::GrabToPng(window, "history_window.png");

    // Filter, select the only row, Enter in the search box takes it.
    QTest::keyClicks(window->searchBox(), "update");
    // The "update" filter leaves one row; selecting it and pressing Enter closes the window with
    // that statement.
    window->list()->setCurrentIndex(window->list()->model()->index(0, 0));
    QTest::keyClick(window->searchBox(), Qt::Key_Return);
    EXPECT_EQ(syncWait(std::move(task), 5000), std::optional<QString>("update x set a = 1"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    window = Open(task, Items());
    ASSERT_NE(window, nullptr);
    const QModelIndex second = window->list()->model()->index(1, 0);
    const QRect rect = window->list()->visualRect(second);
    // The single click selects the second row, the double click on the same point chooses it.
    QTest::mouseClick(window->list()->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(window->list()->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(syncWait(std::move(task), 5000), std::optional<QString>("select * from t"));
}

TEST_F(HistoryWindowTest, CancelEscapeAndTheCloseBoxGiveNothing) {
    QCoro::Task<std::optional<QString>> task = [] () -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
    // how 0 opens an empty list, so the current index selects nothing and Use stays inert until
    // Cancel; how 1 presses Escape; how 2 closes the window directly.
    for (int how = 0; how < 3; ++how) {
        HistoryWindow* window = Open(task, how == 0 ? std::vector<QueryHistoryItem>{} : Items());
        ASSERT_NE(window, nullptr);
        window->list()->setCurrentIndex(window->list()->model()->index(0, 0));
        if (how == 0) {
            EXPECT_EQ(window->list()->model()->rowCount(), 0);
            QTest::mouseClick(window->useButton(), Qt::LeftButton);
            EXPECT_TRUE(window->isVisible());
            QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
        } else if (how == 1) {
            QTest::keyClick(window->searchBox(), Qt::Key_Escape);
        } else {
            window->close();
        }
        EXPECT_EQ(syncWait(std::move(task), 5000), std::nullopt) << how;
    }
}

} // namespace
} // namespace dorvane::desktop::views
