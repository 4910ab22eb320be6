// The result grid over real SQLite results: NULL against empty text, header
// names, sorting by header clicks, copying rows, and cell edits through a
// real edit session, including refused texts that keep the editor open.
#include "core/data/db_session.hpp"
#include "core/editing/edit_target_parser.hpp"
#include "core/editing/result_edit_session.hpp"
#include "core/query/query_executor.hpp"
#include "core/util/errors.hpp"
#include "desktop/views/result_grid.hpp"
#include "desktop/views/result_model.hpp"
#include "tests/desktop/support/gui_support.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/support/test_support.hpp"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace dorvane::desktop::views {
namespace {

using core::data::ResultRow;
using core::query::QueryResult;

// The edit session as the query document will hand it to the grid: the real
// core session, a refused parse reported as "column: message".
class SessionEditing : public IResultEditing {
public:
    // Takes shared ownership of the core session, so the grid and the test reach the same pending
    // edits through this adapter and through Session().
    explicit SessionEditing(std::shared_ptr<core::editing::ResultEditSession> session)
        : session_(std::move(session)) {}

    // Tests flip this after attaching the adapter; IsReadOnly reads it on each call, so the grid
    // must ask again rather than cache the answer.
    bool ReadOnly = false;
    // Counts every call to SetCellText, refused ones included, so a test can prove the grid wrote
    // nothing for an unchanged text, a NULL left empty, Escape, or a read-only session.
    int Writes = 0;

    bool IsReadOnly() const override { return ReadOnly; }
    // Returns nullopt when the session accepts the text. A core::util::Error becomes the refusal
    // text, prefixed with the name of that column in the result. For column 2 of table t, which is
    // "n", a refused "abc" yields "n: " followed by the error's message, the prefix the refusal
    // test checks.
    std::optional<QString> SetCellText(const ResultRow& row, int column, const QString& text) override {
        ++Writes;
        try {
            session_->SetCellText(row, column, text.toStdString());
            return std::nullopt;
        } catch (const core::util::Error& e) {
            return QString::fromStdString(session_->Result()->Columns[static_cast<std::size_t>(column)]) + ": " +
                   QString::fromUtf8(e.what());
        }
    }
    // Both queries forward to the session, so modified and inserted marks come from the real edit
    // state and not from the grid.
    bool IsModified(const ResultRow& row, int column) const override { return session_->IsModified(row, column); }
    bool IsInserted(const ResultRow& row) const override { return session_->IsInserted(row); }

    // Lets tests add rows and read the pending count directly on the session behind the adapter.
    core::editing::ResultEditSession& Session() { return *session_; }

private:
    std::shared_ptr<core::editing::ResultEditSession> session_;
};

// Counts the cells the grid measures, per column.
class MeasuringDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Records the column and row of every measured index, then defers to the base class, so
    // counting never changes the sizes the grid gets.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        ++Measured[index.column()];
        Rows.insert(index.row());
        return QStyledItemDelegate::sizeHint(option, index);
    }
    // Sums the counts over all columns; zero means the grid measured no cell since the last Clear.
    int Total() const {
        int total = 0;
        for (const auto& [column, count] : Measured) {
            total += count;
        }
        return total;
    }
    void Clear() {
        Measured.clear();
        Rows.clear();
    }
    // Mutable because sizeHint is const; keyed by logical column. Rows is the union over all
    // columns, so it holds each sampled row once however many columns measured it.
    mutable std::map<int, int> Measured;
    mutable std::set<int> Rows;
};

// Each test gets a SQLite file in a fresh temp directory and the table t below; the helpers query
// it and drive the grid through real header, mouse and keyboard events.
class ResultGridTest : public testing::Test {
protected:
    void SetUp() override {
        auto profile = std::make_shared<core::connections::ConnectionProfile>();
        profile->Kind = core::connections::DbKind::Sqlite;
        profile->FilePath = (dir_ / "grid.db").string();
        session_ = core::data::DbSession::OpenAsync(profile, std::nullopt, {});
        // v has no declared type, so it keeps text '10' and '9', the real 9.5, integers, NULLs and
        // the blob x'00' as stored, which the sort test relies on. a_b holds '' for id 2 and NULL
        // for id 3, the pair that tells empty text from NULL. Every "x&y" value is NULL.
        Run("CREATE TABLE t(id INTEGER PRIMARY KEY, v, n INTEGER, \"a_b\" TEXT, \"x&y\" BLOB);"
            "INSERT INTO t VALUES (1, '10', 5, 'one', NULL), (2, '9', NULL, '', NULL), (3, 9.5, 7, NULL, NULL),"
            "(4, 3, 1, 'x', NULL), (5, NULL, 2, 'y', NULL), (6, x'00', 3, 'z', NULL), (7, 3, 4, 'w', NULL),"
            "(8, NULL, 6, 'v', NULL);");
    }

    // Expects exactly one result set. If there is none, at(0) throws std::out_of_range after the
    // failed EXPECT.
    std::shared_ptr<QueryResult> Query(const std::string& sql) {
        auto results = core::query::QueryExecutor::ExecuteAsync(*session_, sql, 0, 0, {}, nullptr);
        EXPECT_EQ(results.size(), 1u);
        return std::make_shared<QueryResult>(std::move(results.at(0)));
    }
    // Runs a script of several statements and fails on the first result carrying an error.
    // ASSERT_FALSE returns only from Run, so the calling test goes on.
    void Run(const std::string& sql) {
        for (const auto& r : core::query::QueryExecutor::ExecuteAsync(*session_, sql, 0, 0, {}, nullptr)) {
            ASSERT_FALSE(r.Error) << *r.Error;
        }
    }
    // The result's SQL must parse to an edit target; the session is built over the same result
    // object the grid shows, so edits land in rows the grid reads.
    std::shared_ptr<SessionEditing> Editing(const std::shared_ptr<QueryResult>& result) {
        core::editing::EditTarget target;
        EXPECT_TRUE(core::editing::EditTargetParser::TryParse(result->Sql, target));
        return std::make_shared<SessionEditing>(std::make_shared<core::editing::ResultEditSession>(result, target));
    }

    // The shown ids, top to bottom.
    static QStringList Ids(const ResultGrid& grid) {
        QStringList ids;
        for (int r = 0; r < grid.resultModel()->rowCount(); ++r) {
            ids.append(grid.resultModel()->index(r, 0).data().toString());
        }
        return ids;
    }
    // Clicks the middle of the section in header viewport coordinates; sectionViewportPosition
    // already allows for horizontal scrolling, so the click hits the column even when scrolled.
    static void ClickHeader(ResultGrid& grid, int column) {
        QHeaderView* header = grid.horizontalHeader();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

    // SELECT of `columns` columns over `rows` rows: c0 is the row number,
    // the others text that widens with it ('v1_1' ... 'v1_1000').
    static std::string WideSelect(int columns, int rows) {
        std::string sql = "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < " +
                          std::to_string(rows) + ") SELECT x AS c0";
        for (int c = 1; c < columns; ++c) {
            sql += ", 'v" + std::to_string(c) + "_' || x AS c" + std::to_string(c);
        }
        return sql + " FROM r";
    }
    // The columns whose left edge is in view, in view order.
    static std::vector<int> ColumnsInView(const ResultGrid& grid) {
        std::vector<int> columns;
        const QHeaderView* header = grid.horizontalHeader();
        for (int v = std::max(0, header->visualIndexAt(0)); v < header->count(); ++v) {
            const int c = header->logicalIndex(v);
            if (header->sectionViewportPosition(c) >= grid.viewport()->width()) {
                break;
            }
            columns.push_back(c);
        }
        return columns;
    }
    // Nothing in view is cut: each column is as wide as its header and the
    // text of its cells in view need.
    static void ExpectReadable(const ResultGrid& grid) {
        const QFontMetrics metrics(grid.font());
        const int margins = 2 * (grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1);
        const int first = grid.rowAt(0);
        const int last = grid.rowAt(grid.viewport()->height() - 1) < 0 ? grid.resultModel()->rowCount() - 1
                                                                          : grid.rowAt(grid.viewport()->height() - 1);
        for (const int c : ColumnsInView(grid)) {
            EXPECT_GE(grid.columnWidth(c), grid.horizontalHeader()->sectionSizeHint(c)) << "column " << c;
            for (int r = first; r <= last; ++r) {
                const QString text = grid.resultModel()->index(r, c).data().toString();
                EXPECT_GE(grid.columnWidth(c), metrics.horizontalAdvance(text) + margins)
                    << "column " << c << " row " << r << " \"" << text.toStdString() << "\"";
            }
        }
    }

    // Holds grid.db for the test; each test gets a fresh directory and so a fresh table t.
    tests::TempDir dir_;
    std::unique_ptr<core::data::DbSession> session_;
};

// A wide result: only the columns in view are measured, each once and over
// the rows in view, and they show their cells whole; a column is fitted when
// it first comes into view, and not again; an edit session changes nothing.
TEST_F(ResultGridTest, ColumnsAreFittedOnceEachOverTheRowsInViewWhenTheyComeIntoView) {
    // The delegate is a local declared after the grid, so it is destroyed first; the final
    // setItemDelegate(nullptr) keeps the grid from holding it once it is gone.
    ResultGrid grid;
    MeasuringDelegate measuring;
    grid.setItemDelegate(&measuring);
    // The size is set before showing, so the first fit sees a viewport that holds only a handful
    // of the 300 columns; the bounds of 3 and 60 below check that.
    grid.resize(900, 420);
    tests::ShowAndActivate(&grid);
    Run("CREATE TABLE wide AS " + WideSelect(300, 2000));
    const auto result = Query("SELECT * FROM wide");
    grid.SetResult(result);
    QCoreApplication::processEvents();

    const std::vector<int> in_view = ColumnsInView(grid);
    ASSERT_GE(in_view.size(), 3u);
    ASSERT_LT(in_view.size(), 60u);
    // Only columns in view were measured. Equal sizes with every in-view column counted mean no
    // column off screen was touched.
    EXPECT_EQ(measuring.Measured.size(), in_view.size());
    for (const int c : in_view) {
        // At this height every fitted column is measured on exactly kMinSampleRows rows. Row
        // indexes below kMinSampleRows at the next check show the sample is taken from the top.
        EXPECT_EQ(measuring.Measured[c], ResultGrid::kMinSampleRows) << "column " << c;
    }
    EXPECT_LT(*measuring.Rows.rbegin(), ResultGrid::kMinSampleRows);
    ExpectReadable(grid);
    // Not seen yet: the header's default width.
    EXPECT_EQ(grid.columnWidth(299), grid.horizontalHeader()->defaultSectionSize());
    tests::GrabToPng(&grid, "result_grid_wide.png");

    // Attaching an edit session and repainting measure nothing.
    measuring.Clear();
    // SetEditing and RepaintCells run after Clear; a total of zero afterwards shows that neither
    // re-fits any column.
    grid.SetEditing(Editing(result));
    grid.RepaintCells();
    QCoreApplication::processEvents();
    EXPECT_EQ(measuring.Total(), 0);

    // Scrolled right: the new columns are fitted; back again: nothing more.
    grid.horizontalScrollBar()->setValue(grid.horizontalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    const std::vector<int> later = ColumnsInView(grid);
    ASSERT_FALSE(later.empty());
    for (const int c : later) {
        EXPECT_EQ(measuring.Measured[c], ResultGrid::kMinSampleRows) << "column " << c;
        EXPECT_EQ(std::count(in_view.begin(), in_view.end(), c), 0);
    }
    ExpectReadable(grid);
    tests::GrabToPng(&grid, "result_grid_wide_scrolled.png");
    measuring.Clear();
    // Scrolling back over columns already fitted must measure nothing; a fitted column keeps its
    // width.
    grid.horizontalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(measuring.Total(), 0);

    // The same result again is a new result: fitted afresh, from the top.
    grid.verticalScrollBar()->setValue(500);
    grid.SetResult(result);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.rowAt(0), 0);
    EXPECT_EQ(measuring.Measured.size(), in_view.size());
    grid.setItemDelegate(nullptr);
}

// A big result reaches the view in slices, one per turn of the event loop;
// what needs every row (a sort, select-all, a rows reset after an added row)
// takes the rest at once. Sizes one below, at and above a slice, and two.
TEST_F(ResultGridTest, ABigResultReachesTheViewInSlicesAndEveryRowCountsForSortSelectAndReset) {
    // The table has 2 * kSlice + 5 rows, so the sizes below cover one under a slice, exactly one,
    // one over, and over two slices.
    constexpr int kSlice = ResultModel::kSliceRows;
    Run("CREATE TABLE n(id INTEGER PRIMARY KEY, v TEXT);"
        "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < " +
        std::to_string(2 * kSlice + 5) + ") INSERT INTO n SELECT x, 'v' || x FROM r");
    ResultGrid grid;
    grid.resize(500, 300);
    tests::ShowAndActivate(&grid);
    ResultModel& model = *grid.resultModel();
    // Turns the event loop until the model has no rows left to come. The 100-turn cap ends a model
    // that never finishes in a failure instead of a hang.
    const auto drain = [&] {
        for (int turn = 0; turn < 100 && model.HasRowsToCome(); ++turn) {
            QCoreApplication::processEvents();
        }
    };
    for (const int total : {kSlice - 1, kSlice, kSlice + 1, 2 * kSlice + 5}) {
        SCOPED_TRACE(total);
        const auto result = Query("SELECT * FROM n ORDER BY id LIMIT " + std::to_string(total));
        // The spy is made before SetResult, yet the first slice must come with SetResult and
        // without rowsInserted. Only later slices are counted.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        grid.SetResult(result);
        EXPECT_EQ(model.rowCount(), std::min(total, kSlice));
        drain();
        EXPECT_EQ(model.rowCount(), total);
        // (total - 1) / kSlice counts the slices after the first. For kSlice - 1 and kSlice rows
        // that is 0. For kSlice + 1 it is 1. For 2 * kSlice + 5 it is (2 * kSlice + 4) / kSlice,
        // which is 2 when kSlice exceeds 4.
        EXPECT_EQ(inserted.size(), (total - 1) / kSlice);
        for (int i = 0; i < inserted.size(); ++i) {
            // Argument 1 of rowsInserted is the first inserted row and argument 2 the last. Slice
            // i starts at row (i + 1) * kSlice and holds at most kSlice rows.
            EXPECT_EQ(inserted.at(i).at(1).toInt(), (i + 1) * kSlice);
            EXPECT_LE(inserted.at(i).at(2).toInt() - inserted.at(i).at(1).toInt() + 1, kSlice);
        }
        // Ids start at 1 and the query orders by id, so the last row shows total. RowAt must
        // return the same row the result stores at that position.
        EXPECT_EQ(model.index(total - 1, 0).data().toString(), QString::number(total));
        EXPECT_EQ(model.RowAt(total - 1), result->Rows.at(static_cast<std::size_t>(total - 1)));
    }

    const int total = 2 * kSlice + 5;
    const auto result = Query("SELECT * FROM n");
    // Descending by id while the rows are still coming: the last id first.
    grid.SetResult(result);
    ASSERT_TRUE(model.HasRowsToCome());
    grid.SortByColumn(0);
    grid.SortByColumn(0);
    EXPECT_FALSE(model.HasRowsToCome());
    EXPECT_EQ(model.rowCount(), total);
    EXPECT_EQ(model.index(0, 0).data().toString(), QString::number(total));
    drain();
    EXPECT_EQ(model.rowCount(), total);

    grid.SetResult(result);
    ASSERT_TRUE(model.HasRowsToCome());
    // selectAll right after SetResult, with rows still to come, must still select every row of the
    // result.
    grid.selectAll();
    EXPECT_EQ(grid.SelectedRows().size(), static_cast<std::size_t>(total));

    // An added row at the end is selected even before its slice came.
    auto editing = Editing(result);
    grid.SetEditing(editing);
    grid.SetResult(result);
    ASSERT_TRUE(model.HasRowsToCome());
    const ResultRow added = editing->Session().AddRow();
    grid.RowsReset();
    EXPECT_FALSE(model.HasRowsToCome());
    EXPECT_EQ(model.rowCount(), total + 1);
    EXPECT_EQ(grid.CurrentRow(), added);

    // A result replaced while its rows are coming: no slice of the old one.
    grid.SetResult(result);
    // The spy is made while the first result still has rows to come. Replacing the result must
    // drop those pending slices, so no rowsInserted arrives and only the 3 new rows show.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    grid.SetResult(Query("SELECT * FROM n LIMIT 3"));
    drain();
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(model.rowCount(), 3);
}

// The rows a column is fitted to: those in view, but never fewer than the
// lower bound (a low grid) nor more than the upper one (a tall grid).
TEST_F(ResultGridTest, TheFitSampleIsTheRowsInViewWithinItsBounds) {
    // Four columns of 1000 rows; column 1 is the one whose measurement count is checked against
    // the bounds.
    const auto result = Query(WideSelect(4, 1000));
    struct Case {
        int height;
        int min_rows;
        int max_rows;
    };
    // A throwaway grid supplies the default row height, so the heights below are counted in rows.
    const int row = ResultGrid().verticalHeader()->defaultSectionSize();
    // 60 pixels holds fewer rows than the lower bound, so kMinSampleRows are measured. row * 60
    // holds about 60 rows; 58 to 62 allows for the header and a partial row. row * 300 holds more
    // than the upper bound, so kMaxSampleRows are measured.
    for (const Case& c : {Case{60, ResultGrid::kMinSampleRows, ResultGrid::kMinSampleRows},
                          Case{row * 60, 58, 62},
                          Case{row * 300, ResultGrid::kMaxSampleRows, ResultGrid::kMaxSampleRows}}) {
        ResultGrid grid;
        MeasuringDelegate measuring;
        grid.setItemDelegate(&measuring);
        grid.resize(700, c.height);
        tests::ShowAndActivate(&grid);
        grid.SetResult(result);
        ASSERT_EQ(measuring.Measured.size(), 4u) << c.height;
        EXPECT_GE(measuring.Measured[1], c.min_rows) << c.height;
        EXPECT_LE(measuring.Measured[1], c.max_rows) << c.height;
        // The number of distinct rows measured over all columns equals column 1's count, so the
        // same rows were sampled for each column and none measured twice.
        EXPECT_EQ(static_cast<int>(measuring.Rows.size()), measuring.Measured[1]);
        grid.setItemDelegate(nullptr);
    }
}

TEST_F(ResultGridTest, NullIsDimmedEmptyTextIsNotAndHeadersKeepTheirNames) {
    ResultGrid grid;
    grid.resize(640, 300);
    grid.SetResult(Query("SELECT id, v, n, a_b, \"x&y\" FROM t ORDER BY id"));
    const ResultModel& model = *grid.resultModel();
    ASSERT_EQ(model.rowCount(), 8);
    // Column names with an underscore or an ampersand come back unchanged, and the model supplies
    // no vertical header data.
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "a_b");
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), "x&y");
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());

    const QModelIndex null_cell = model.index(1, 2);  // n of id 2
    const QModelIndex empty_cell = model.index(1, 3); // a_b '' of id 2
    // NULL displays as the text "NULL", flagged by IsNullRole and dimmed to kNullOpacity alpha.
    // Its EditRole is empty, so an editor opens blank.
    EXPECT_EQ(null_cell.data().toString(), "NULL");
    EXPECT_TRUE(null_cell.data(ResultModel::IsNullRole).toBool());
    const QColor dim = null_cell.data(Qt::ForegroundRole).value<QBrush>().color();
    EXPECT_NEAR(dim.alphaF(), ResultModel::kNullOpacity, 0.01);
    EXPECT_EQ(null_cell.data(Qt::EditRole).toString(), "");
    // Empty text displays as empty with no foreground override, so it is told apart from NULL.
    EXPECT_EQ(empty_cell.data().toString(), "");
    EXPECT_FALSE(empty_cell.data(ResultModel::IsNullRole).toBool());
    EXPECT_FALSE(empty_cell.data(Qt::ForegroundRole).isValid());
    // Row 5 is id 6, whose v is the blob x'00', shown as hex. Row 2 is id 3, whose v is the real
    // 9.5.
    EXPECT_EQ(model.index(5, 1).data().toString(), "0x00");
    EXPECT_EQ(model.index(2, 1).data().toString(), "9.5");

    tests::ShowAndActivate(&grid);
    const auto png = tests::GrabToPng(&grid, "result_grid_null.png");
    EXPECT_TRUE(std::filesystem::exists(png));
}

TEST_F(ResultGridTest, HeaderClicksSortAscendingDescendingAscendingAndAnotherColumnStartsOver) {
    ResultGrid grid;
    grid.resize(640, 300);
    grid.SetResult(Query("SELECT id, v, n FROM t ORDER BY id"));
    tests::ShowAndActivate(&grid);
    // v mixes text '10' and '9', 9.5, two 3s, two NULLs and a blob: nulls,
    // then numbers, then text by collation ("10" before "9"), then bytes. Ties
    // (ids 4 and 7, ids 5 and 8) keep their order both ways.
    ClickHeader(grid, 1);
    // Ascending v: NULLs (ids 5, 8), then 3 (ids 4, 7), then 9.5 (id 3), then text '10' (id 1) and
    // '9' (id 2), then the blob (id 6).
    EXPECT_EQ(Ids(grid), QStringList({"5", "8", "4", "7", "3", "1", "2", "6"}));
    EXPECT_EQ(grid.SortColumn(), 1);
    EXPECT_EQ(grid.horizontalHeader()->sortIndicatorSection(), 1);
    EXPECT_EQ(grid.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    // Descending reverses the groups but not the ties: 4 before 7 and 5 before 8 stay put, so this
    // is not the ascending list reversed.
    ClickHeader(grid, 1);
    EXPECT_EQ(Ids(grid), QStringList({"6", "2", "1", "3", "4", "7", "5", "8"}));
    EXPECT_EQ(grid.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // A third click returns to ascending rather than to the unsorted order.
    ClickHeader(grid, 1);
    EXPECT_EQ(Ids(grid), QStringList({"5", "8", "4", "7", "3", "1", "2", "6"}));
    EXPECT_EQ(grid.SortDirection(), Qt::AscendingOrder);

    // Integers with a NULL: numeric, null first ascending and last descending.
    ClickHeader(grid, 2);
    EXPECT_EQ(grid.SortColumn(), 2);
    EXPECT_EQ(grid.SortDirection(), Qt::AscendingOrder);
    EXPECT_EQ(Ids(grid), QStringList({"2", "4", "5", "6", "7", "1", "8", "3"}));
    ClickHeader(grid, 2);
    EXPECT_EQ(Ids(grid), QStringList({"3", "8", "1", "7", "6", "5", "4", "2"}));

    // The result's own list never changes order; a reset shows it again.
    grid.RowsReset();
    EXPECT_EQ(Ids(grid), QStringList({"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(grid.SortColumn(), -1);
    EXPECT_FALSE(grid.horizontalHeader()->isSortIndicatorShown());
}

TEST_F(ResultGridTest, SelectionFollowsItsRowsThroughASort) {
    ResultGrid grid;
    grid.SetResult(Query("SELECT id, n FROM t ORDER BY id"));
    tests::ShowAndActivate(&grid);
    // Row 0 is id 1 with n = 5. Sorting by n moves it to sixth place, yet the selection and the
    // current row must still be that row.
    grid.selectRow(0); // id 1, n 5
    grid.SortByColumn(1);
    ASSERT_EQ(grid.SelectedRows().size(), 1u);
    EXPECT_EQ(grid.SelectedRows().front()[0].ToString(), "1");
    EXPECT_EQ(grid.CurrentRow(), grid.SelectedRows().front());
}

TEST_F(ResultGridTest, CtrlCCopiesSelectedRowsAndCtrlShiftCAddsTheNames) {
    ResultGrid grid;
    grid.SetResult(Query("SELECT id, a_b, n FROM t WHERE id <= 3 ORDER BY id"));
    tests::ShowAndActivate(&grid);
    grid.setFocus();
    // Row 2 (id 3) is selected before row 0 (id 1), and the copied text lists id 3 first, in the
    // order selected rather than the order shown.
    grid.selectionModel()->select(grid.resultModel()->index(2, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    grid.selectionModel()->select(grid.resultModel()->index(0, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
    // Columns are tab-separated and each row ends with a newline. The NULL a_b of id 3 copies as
    // empty text, not as "NULL".
    EXPECT_EQ(clipboard->text(), "3\t\t7\n1\tone\t5\n");
    QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(clipboard->text(), "id\ta_b\tn\n3\t\t7\n1\tone\t5\n");

    // A handler set by the document receives the rows instead.
    std::vector<ResultRow> got;
    bool header = true;
    // With a handler set, the action passes it the selected rows and with_header false instead of
    // writing the clipboard.
    grid.SetCopyHandler([&](std::vector<ResultRow> rows, bool with_header) {
        got = std::move(rows);
        header = with_header;
    });
    grid.copyRowsAction()->trigger();
    EXPECT_EQ(got.size(), 2u);
    EXPECT_FALSE(header);
    // The action's text carries its shortcut after a tab, in the form Qt menus show.
    EXPECT_TRUE(grid.copyRowsAction()->text().endsWith("\tCtrl+C"));
}

TEST_F(ResultGridTest, RefusedTextKeepsTheEditorOpenAndAcceptedTextMarksTheCell) {
    ResultGrid grid;
    const auto result = Query("SELECT * FROM t ORDER BY id");
    auto editing = Editing(result);
    grid.SetResult(result);
    grid.SetEditing(editing);
    tests::ShowAndActivate(&grid);
    QSignalSpy refused(&grid, &ResultGrid::editRefused);

    // Row 0 is id 1; its n is 5.
    const QModelIndex n = grid.resultModel()->index(0, 2); // n INTEGER = 5
    grid.setCurrentIndex(n);
    grid.edit(n);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    // The editor opens with the whole current text selected, so typing replaces it.
    EXPECT_EQ(editor->selectedText(), "5");
    QTest::keyClicks(editor, "abc");
    QTest::keyClick(editor, Qt::Key_Return);
    // "abc" in the INTEGER column is refused by the session. The grid keeps the editor open and
    // emits editRefused once with the "column: message" text, and the stored row keeps 5.
    EXPECT_TRUE(grid.IsEditingCell());
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused.at(0).at(0).toString().startsWith("n: ")) << refused.at(0).at(0).toString().toStdString();
    EXPECT_EQ(result->Rows[0][2].ToString(), "5");

    // The same open editor is reused. "42" is accepted, the editor closes, and the cell shows the
    // modified colour and weight.
    editor->setText("42");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(grid.IsEditingCell());
    EXPECT_EQ(n.data().toString(), "42");
    EXPECT_TRUE(n.data(ResultModel::IsModifiedRole).toBool());
    EXPECT_EQ(n.data(Qt::ForegroundRole).value<QBrush>().color().rgba(), ResultModel::kModifiedColor);
    EXPECT_EQ(n.data(Qt::FontRole).value<QFont>().weight(), ResultModel::kModifiedWeight);
    // Both attempts reached SetCellText, the refused one included.
    EXPECT_EQ(editing->Writes, 2);

    // An unchanged text and Escape write nothing.
    const QModelIndex text = grid.resultModel()->index(1, 3); // a_b '' of id 2
    grid.edit(text);
    editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(editing->Writes, 2);
    // Row 2 column 3 is the NULL a_b of id 3. Its editor opens empty, and confirming the empty
    // text counts as unchanged, so the cell stays NULL.
    const QModelIndex null_cell = grid.resultModel()->index(2, 3); // a_b NULL of id 3
    grid.edit(null_cell);
    editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(editing->Writes, 2);
    EXPECT_TRUE(null_cell.data(ResultModel::IsNullRole).toBool());
    grid.edit(text);
    editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "changed");
    // Escape discards the typed text without a write, and PendingCount stays at 1, the accepted
    // "42".
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(editing->Writes, 2);
    EXPECT_EQ(text.data().toString(), "");
    EXPECT_EQ(editing->Session().PendingCount(), 1);
}

TEST_F(ResultGridTest, NoEditorWhenReadOnlyWithoutSessionOrForACutBlob) {
    // zeroblob(5000) adds id 9, which sorts to row 8, with a 5000-byte blob in "x&y". Row 0 of
    // that column is the NULL of id 1.
    Run("INSERT INTO t(id, \"x&y\") VALUES (9, zeroblob(5000));");
    ResultGrid grid;
    const auto result = Query("SELECT * FROM t ORDER BY id");
    grid.SetResult(result);
    tests::ShowAndActivate(&grid);
    const QModelIndex n = grid.resultModel()->index(0, 2);
    const QModelIndex blob = grid.resultModel()->index(8, 4);
    const QModelIndex small_blob = grid.resultModel()->index(0, 4);
    // With no edit session attached, no cell is editable.
    EXPECT_FALSE(grid.resultModel()->flags(n) & Qt::ItemIsEditable);

    auto editing = Editing(result);
    grid.SetEditing(editing);
    EXPECT_TRUE(grid.resultModel()->flags(n) & Qt::ItemIsEditable);
    EXPECT_TRUE(grid.resultModel()->flags(small_blob) & Qt::ItemIsEditable);
    // With a session, the short cells are editable but the 5000-byte blob is not, and setData on
    // it is refused.
    EXPECT_FALSE(grid.resultModel()->flags(blob) & Qt::ItemIsEditable);
    EXPECT_FALSE(grid.resultModel()->setData(blob, "0x00"));

    // ReadOnly is set on the adapter already attached. flags, edit() and setData all read it
    // again, and since none of them reached SetCellText, Writes stays 0.
    editing->ReadOnly = true;
    EXPECT_FALSE(grid.resultModel()->flags(n) & Qt::ItemIsEditable);
    grid.edit(n);
    EXPECT_FALSE(grid.IsEditingCell());
    EXPECT_FALSE(grid.resultModel()->setData(n, "1"));
    EXPECT_EQ(editing->Writes, 0);
}

TEST_F(ResultGridTest, RowsResetSelectsTheLastAddedRowAndDropsTheSort) {
    ResultGrid grid;
    grid.resize(400, 200);
    const auto result = Query("SELECT * FROM t ORDER BY id");
    auto editing = Editing(result);
    grid.SetResult(result);
    grid.SetEditing(editing);
    tests::ShowAndActivate(&grid);
    // Sorted by n first, so the test shows that RowsReset drops the sort as well as adding the
    // row.
    grid.SortByColumn(2);
    const ResultRow added = editing->Session().AddRow();
    grid.RowsReset();
    // Nine rows: the eight of t plus the added one. The added row is current and the only
    // selection.
    EXPECT_EQ(grid.resultModel()->rowCount(), 9);
    EXPECT_EQ(grid.SortColumn(), -1);
    EXPECT_EQ(grid.CurrentRow(), added);
    ASSERT_EQ(grid.SelectedRows().size(), 1u);
    EXPECT_EQ(grid.SelectedRows().front(), added);
    // Row 8 is the added row at the end; its cells report IsModifiedRole. The first id is back to
    // "1", the stored order.
    EXPECT_TRUE(grid.resultModel()->index(8, 1).data(ResultModel::IsModifiedRole).toBool());
    EXPECT_EQ(Ids(grid).first(), "1");
}

} // namespace
} // namespace dorvane::desktop::views
