// The query document view over a real SQLite file: the editor and the
// document stay in step, a run fills the result list, grid and Messages, and
// grid edits are written through the document (and refused while a save or
// an export still reads the rows).
#include "core/data/db_session.hpp"
#include "core/query/query_executor.hpp"
#include "desktop/highlighting/sql_highlighting.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/spawn.hpp"
#include "desktop/views/cell_delegate.hpp"
#include "desktop/views/query_document_view.hpp"
#include "desktop/views/result_grid.hpp"
#include "desktop/views/result_model.hpp"
#include "desktop/views/sql_editor.hpp"
#include "desktop/views/sql_lexer.hpp"
#include "desktop/views/theme.hpp"
#include "tests/desktop/support/gui_support.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/desktop/viewmodels/query_document_support.hpp"
#include "tests/support/test_support.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

namespace dorvane::desktop::views {
namespace {

using core::connections::DbKind;
using tests::syncWait;
using tests::waitUntil;
using viewmodels::QueryDocumentViewModel;

class QueryDocumentViewTest : public testing::Test {
protected:
    void SetUp() override {
        localization::Loc::Initialize(QStringLiteral("en"));
        profile_->Kind = DbKind::Sqlite;
        profile_->Name = "shop";
        profile_->FilePath = file_.string();
        Sql("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER);"
            "INSERT INTO t VALUES (1, 'apple', 3), (2, NULL, 5), (3, 'cherry', NULL)");
        rig_ = std::make_unique<tests::DocumentRig>(profile_, std::nullopt, dir_ / "data");
        view_.resize(900, 640);
        view_.SetDocument(rig_->document);
        tests::ShowAndActivate(&view_);
    }
    void TearDown() override { Theme::Apply(std::nullopt); }

    // Another connection, as a second program would see the file.
    std::vector<core::query::QueryResult> Sql(const std::string& script) {
        auto session = core::data::DbSession::OpenAsync(profile_, std::nullopt, {});
        return core::query::QueryExecutor::ExecuteAsync(*session, script, 0, 0, {});
    }
    std::string NameOf(int id) {
        const auto results = Sql("SELECT name FROM t WHERE id = " + std::to_string(id));
        const auto& cell = results.at(0).Rows.at(0)[0];
        return cell.IsNull() ? "<null>" : cell.Get<std::string>();
    }

    QueryDocumentViewModel& Doc() { return *rig_->document; }
    void Run(const QString& sql) {
        Doc().SetText(sql);
        syncWait(static_cast<mvvm::AsyncCommand*>(Doc().RunCommand())->executeAsync(), 20000);
    }
    ResultModel& Model() { return *view_.Grid()->resultModel(); }
    // Opens the cell editor the way a double click does; none when refused.
    QLineEdit* EditCell(int row, int column) {
        const QModelIndex index = Model().index(row, column);
        view_.Grid()->setCurrentIndex(index);
        view_.Grid()->edit(index);
        QCoreApplication::processEvents();
        return view_.Grid()->IsEditingCell() ? qobject_cast<QLineEdit*>(view_.Grid()->indexWidget(index)) : nullptr;
    }
    static void Type(QLineEdit* editor, const QString& text) {
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    void StartEditing() {
        Run(QStringLiteral("SELECT * FROM t"));
        ASSERT_TRUE(Doc().CanEdit());
        ASSERT_TRUE(view_.EditToggle()->isEnabled());
        QTest::mouseClick(view_.EditToggle(), Qt::LeftButton);
        ASSERT_TRUE(Doc().IsEditing());
    }

    tests::TempDir dir_;
    std::filesystem::path file_ = dir_ / "shop.db";
    core::connections::ProfilePtr profile_ = std::make_shared<core::connections::ConnectionProfile>();
    std::unique_ptr<tests::DocumentRig> rig_;
    QueryDocumentView view_;
};

TEST_F(QueryDocumentViewTest, EditorTextAndSelectionReachTheDocumentAndReplacedTextComesBack) {
    SqlEditor* editor = view_.Editor();
    editor->setFocus();
    QTest::keyClicks(editor, "select 1 ");
    EXPECT_EQ(Doc().Text(), QStringLiteral("select 1 "));
    editor->selectAll(true);
    EXPECT_EQ(Doc().SelectedText(), std::optional<QString>(QStringLiteral("select 1 ")));

    // Replaced from code: the editor follows, undo keeps the typed text.
    Doc().ReplaceText(QStringLiteral("SELECT 2"));
    EXPECT_EQ(editor->text(), QStringLiteral("SELECT 2"));
    EXPECT_EQ(Doc().Text(), QStringLiteral("SELECT 2"));
    editor->undo();
    EXPECT_EQ(editor->text(), QStringLiteral("select 1 "));

    // Another document: its text loads, and the first one no longer reaches the editor.
    auto other = std::make_shared<QueryDocumentViewModel>(rig_->host, rig_->ui, rig_->node, QStringLiteral("B"),
                                                          rig_->Opener(std::nullopt));
    other->SetText(QStringLiteral("SELECT 'b'"));
    view_.SetDocument(other);
    EXPECT_EQ(editor->text(), QStringLiteral("SELECT 'b'"));
    Doc().ReplaceText(QStringLiteral("ignored"));
    EXPECT_EQ(editor->text(), QStringLiteral("SELECT 'b'"));
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(editor, ";");
    EXPECT_EQ(other->Text(), QStringLiteral("SELECT 'b';"));
    EXPECT_EQ(Doc().Text(), QStringLiteral("ignored"));
}

TEST_F(QueryDocumentViewTest, RunShowsBothResultSetsTheMessagesAndADimmedNull) {
    Run(QStringLiteral("SELECT id, name FROM t ORDER BY id;\nSELECT 'x' AS a, '' AS empty;"));
    ASSERT_EQ(Doc().Results().size(), 2);
    EXPECT_TRUE(view_.ResultList()->isVisible());
    ASSERT_EQ(view_.ResultList()->count(), 2);
    EXPECT_EQ(view_.ResultList()->item(0)->text(), QStringLiteral("Results 1"));
    EXPECT_EQ(view_.ResultList()->item(1)->text(), QStringLiteral("Results 2"));
    EXPECT_EQ(view_.ResultList()->currentRow(), 0);
    EXPECT_EQ(view_.ResultTabs()->currentIndex(), QueryDocumentView::kResultsTab);
    EXPECT_TRUE(view_.EditBar()->isVisible());
    // Two result sets: nothing to edit, and the bar says why.
    EXPECT_FALSE(view_.EditToggle()->isEnabled());
    // Cut to the room it has; whole in the tooltip.
    EXPECT_EQ(view_.PendingLabel()->toolTip(), localization::Loc::T("D_ReadOnlyResult"));

    const QStringList lines = view_.MessagesBox()->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("3 rows in "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("1 rows in "))) << lines[1].toStdString();
    EXPECT_EQ(view_.StatusLabel()->toolTip(), lines[1]);

    // The NULL of row 2 is dimmed; the text cells are not.
    ASSERT_EQ(Model().rowCount(), 3);
    const QModelIndex null_cell = Model().index(1, 1);
    EXPECT_EQ(null_cell.data().toString(), QStringLiteral("NULL"));
    EXPECT_NEAR(null_cell.data(Qt::ForegroundRole).value<QBrush>().color().alphaF(), ResultModel::kNullOpacity, 0.01);
    EXPECT_FALSE(Model().index(0, 1).data(Qt::ForegroundRole).isValid());

    // Picking the second set in the list shows it; "" is not NULL.
    view_.ResultList()->setCurrentRow(1);
    EXPECT_EQ(Doc().SelectedResult(), Doc().Results().at(1));
    ASSERT_EQ(Model().rowCount(), 1);
    EXPECT_EQ(Model().index(0, 1).data().toString(), QString());
    EXPECT_FALSE(Model().index(0, 1).data(ResultModel::IsNullRole).toBool());

    // Only row counts: the Messages tab comes forward, the list and bar go.
    Run(QStringLiteral("UPDATE t SET qty = qty"));
    EXPECT_EQ(view_.ResultTabs()->currentIndex(), QueryDocumentView::kMessagesTab);
    EXPECT_FALSE(view_.ResultList()->isVisible());
    EXPECT_FALSE(view_.EditBar()->isVisible());
    // A statement error is a line of its own, in front.
    Run(QStringLiteral("SELECT * FROM missing"));
    EXPECT_EQ(view_.ResultTabs()->currentIndex(), QueryDocumentView::kMessagesTab);
    EXPECT_TRUE(view_.MessagesBox()->toPlainText().startsWith(QStringLiteral("\u2716 ")));
}

TEST_F(QueryDocumentViewTest, CellEditSavedThroughTheGridReachesTheFileAndBadValuesAreRefused) {
    StartEditing();
    // A text that is no integer: refused, the editor stays open, the status says why.
    QLineEdit* qty = EditCell(0, 2);
    ASSERT_NE(qty, nullptr);
    Type(qty, QStringLiteral("lots"));
    EXPECT_TRUE(view_.Grid()->IsEditingCell());
    EXPECT_TRUE(view_.StatusLabel()->toolTip().startsWith(QStringLiteral("qty: "))) << Doc().Status().toStdString();
    EXPECT_EQ(Model().index(0, 2).data().toString(), QStringLiteral("3"));
    QTest::keyClick(qty, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view_.Grid()->IsEditingCell());
    EXPECT_EQ(Doc().Editor()->PendingCount(), 0);

    // A null cell starts empty; the new text is marked and counted.
    QLineEdit* name = EditCell(1, 1);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QString());
    Type(name, QStringLiteral("banana"));
    EXPECT_FALSE(view_.Grid()->IsEditingCell());
    EXPECT_TRUE(Model().index(1, 1).data(ResultModel::IsModifiedRole).toBool());
    EXPECT_EQ(view_.PendingLabel()->text(), localization::Loc::F("D_PendingChanges", {1}));
    ASSERT_TRUE(view_.SaveButton()->isEnabled());

    QTest::mouseClick(view_.SaveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !Doc().IsRunning(); }, 20000));
    EXPECT_EQ(NameOf(2), "banana");
    EXPECT_EQ(Doc().Editor()->PendingCount(), 0);
    EXPECT_FALSE(view_.SaveButton()->isEnabled());
    EXPECT_FALSE(Model().index(1, 1).data(ResultModel::IsModifiedRole).toBool());
    EXPECT_EQ(view_.ResultTabs()->currentIndex(), QueryDocumentView::kResultsTab);
    EXPECT_TRUE(rig_->ui->Messages.empty());
}

TEST_F(QueryDocumentViewTest, GridTakesNoEditsWhileASaveOrAnExportReadsTheRows) {
    StartEditing();
    QLineEdit* first = EditCell(0, 1);
    ASSERT_NE(first, nullptr);
    Type(first, QStringLiteral("apricot"));
    ASSERT_EQ(Doc().Editor()->PendingCount(), 1);

    const auto editable = [&](int row, int column) {
        return (Model().flags(Model().index(row, column)) & Qt::ItemIsEditable) != 0;
    };
    const auto buttons = [&] {
        return view_.AddRowButton()->isEnabled() && view_.DeleteRowsButton()->isEnabled() &&
               view_.SetNullButton()->isEnabled();
    };
    EXPECT_TRUE(editable(0, 1) && buttons());

    // The save reads the rows on the pool: until it ends nothing may change them.
    view_.Grid()->setCurrentIndex(Model().index(0, 2));
    view_.Grid()->selectRow(0);
    Doc().SaveChangesCommand()->execute();
    ASSERT_TRUE(Doc().IsReadOnly());
    EXPECT_FALSE(editable(0, 1));
    EXPECT_FALSE(view_.AddRowButton()->isEnabled());
    EXPECT_FALSE(view_.DeleteRowsButton()->isEnabled());
    EXPECT_FALSE(view_.SetNullButton()->isEnabled());
    EXPECT_FALSE(view_.SaveButton()->isEnabled());
    EXPECT_FALSE(view_.DiscardButton()->isEnabled());
    view_.OnSetNull();
    view_.OnDeleteRows();
    EXPECT_EQ(Doc().Editor()->PendingCount(), 1);
    EXPECT_EQ(Model().index(0, 2).data().toString(), QStringLiteral("3"));
    EXPECT_EQ(EditCell(1, 1), nullptr);

    ASSERT_TRUE(waitUntil([&] { return !Doc().IsRunning(); }, 20000));
    EXPECT_EQ(NameOf(1), "apricot");
    EXPECT_TRUE(editable(0, 1) && buttons());

    // A cell is being typed into when an export starts: Enter writes nothing
    // while the file is written, and the typed text waits in the editor.
    QLineEdit* open = EditCell(2, 1);
    ASSERT_NE(open, nullptr);
    open->setText(QStringLiteral("cranberry"));
    mvvm::spawn(Doc().ExportToAsync(QString::fromStdString((dir_ / "out.csv").string())));
    ASSERT_TRUE(Doc().IsExporting());
    EXPECT_FALSE(editable(0, 1));
    EXPECT_FALSE(view_.AddRowButton()->isEnabled());
    QTest::keyClick(open, Qt::Key_Return);
    EXPECT_TRUE(view_.Grid()->IsEditingCell());
    EXPECT_EQ(open->text(), QStringLiteral("cranberry"));
    EXPECT_EQ(Model().index(2, 1).data().toString(), QStringLiteral("cherry"));

    ASSERT_TRUE(waitUntil([&] { return !Doc().IsExporting(); }, 20000));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "out.csv"));
    EXPECT_TRUE(editable(0, 1) && buttons());
    ASSERT_TRUE(view_.Grid()->IsEditingCell());
    QTest::keyClick(open, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view_.Grid()->IsEditingCell());
    EXPECT_EQ(Model().index(2, 1).data().toString(), QStringLiteral("cranberry"));
}

TEST_F(QueryDocumentViewTest, HighlightingFollowsTheTheme) {
    using highlighting::SqlHighlighting;
    using highlighting::ThemeVariant;
    Doc().ReplaceText(QStringLiteral("-- totals\nSELECT COUNT(*), 'x' FROM t WHERE qty > 2;"));
    Theme::Apply(QStringLiteral("Dark"));
    QCoreApplication::processEvents();
    EXPECT_EQ(view_.Editor()->Lexer()->Definition(), SqlHighlighting::For(ThemeVariant::Dark).get());
    tests::GrabToPng(&view_, QStringLiteral("query_document_dark.png"));
    Theme::Apply(QStringLiteral("Light"));
    QCoreApplication::processEvents();
    EXPECT_EQ(view_.Editor()->Lexer()->Definition(), SqlHighlighting::For(ThemeVariant::Light).get());
}

TEST_F(QueryDocumentViewTest, AddRowSelectsTheNewRowAndDiscardDropsTheSort) {
    StartEditing();
    view_.Grid()->SortByColumn(1);
    view_.Grid()->SortByColumn(1); // descending: cherry, apple, NULL
    EXPECT_EQ(Model().index(0, 0).data().toString(), QStringLiteral("3"));

    QTest::mouseClick(view_.AddRowButton(), Qt::LeftButton);
    EXPECT_EQ(view_.Grid()->SortColumn(), -1);
    ASSERT_EQ(Model().rowCount(), 4);
    EXPECT_EQ(view_.Grid()->currentIndex().row(), 3);
    EXPECT_TRUE(Model().index(3, 0).data(ResultModel::IsModifiedRole).toBool());

    view_.Grid()->SortByColumn(0);
    QTest::mouseClick(view_.DiscardButton(), Qt::LeftButton);
    EXPECT_EQ(view_.Grid()->SortColumn(), -1);
    ASSERT_EQ(Model().rowCount(), 3);
    EXPECT_EQ(Model().index(0, 0).data().toString(), QStringLiteral("1"));
}

// Counts the cells the grid measures, per column.
class MeasuringDelegate : public CellDelegate {
public:
    using CellDelegate::CellDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        ++Measured[index.column()];
        return CellDelegate::sizeHint(option, index);
    }
    mutable std::map<int, int> Measured;
};

// A run that replaces an editable result fits each column once, over the
// new rows; the edit session that comes with it and switching editing on
// measure nothing more.
TEST_F(QueryDocumentViewTest, ARunFitsEachColumnOnceAndEditingMeasuresNothing) {
    MeasuringDelegate measuring;
    view_.Grid()->setItemDelegate(&measuring);
    Run(QStringLiteral("SELECT * FROM t"));
    measuring.Measured.clear();
    Run(QStringLiteral("SELECT * FROM t"));
    ASSERT_TRUE(Doc().CanEdit());
    EXPECT_EQ(measuring.Measured, (std::map<int, int>{{0, 3}, {1, 3}, {2, 3}}));

    measuring.Measured.clear();
    QTest::mouseClick(view_.EditToggle(), Qt::LeftButton);
    ASSERT_TRUE(Doc().IsEditing());
    QCoreApplication::processEvents();
    EXPECT_TRUE(measuring.Measured.empty());
    view_.Grid()->setItemDelegate(nullptr);
}

// Edited and added cells that need more room widen their column, up to the
// bound of the first fit; a save keeps the room.
TEST_F(QueryDocumentViewTest, ColumnsGrowForEditedAndAddedCells) {
    Sql("CREATE TABLE city (id INTEGER PRIMARY KEY, name TEXT, note TEXT); INSERT INTO city VALUES (1, 'Rome', "
        "'ok')");
    Run(QStringLiteral("SELECT * FROM city"));
    ASSERT_TRUE(Doc().CanEdit());
    QTest::mouseClick(view_.EditToggle(), Qt::LeftButton);
    ResultGrid& grid = *view_.Grid();
    // Nothing is cut in a column that is wide enough for its text.
    auto fits = [&](int row, int column) {
        const QString text = Model().index(row, column).data().toString();
        const int needed = grid.fontMetrics().horizontalAdvance(text) + 2 * grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin);
        return grid.columnWidth(column) >= std::min(needed, ResultGrid::kMaxColumnWidth);
    };
    const int note_width = grid.columnWidth(2);

    Type(EditCell(0, 1), QStringLiteral("Rome, Lazio, Italia"));
    EXPECT_TRUE(fits(0, 1)) << grid.columnWidth(1);
    tests::GrabToPng(&view_, QStringLiteral("grid_refit_edited.png"));

    QTest::mouseClick(view_.AddRowButton(), Qt::LeftButton);
    ASSERT_EQ(Model().rowCount(), 2);
    EXPECT_TRUE(fits(1, 0));
    EXPECT_TRUE(fits(1, 1));
    EXPECT_TRUE(fits(1, 2)) << grid.columnWidth(2);
    EXPECT_TRUE(fits(0, 1));
    Type(EditCell(1, 2), QString(200, QLatin1Char('w')));
    EXPECT_EQ(grid.columnWidth(2), ResultGrid::kMaxColumnWidth);
    EXPECT_GT(grid.columnWidth(2), note_width);
    tests::GrabToPng(&view_, QStringLiteral("grid_refit_added.png"));

    QTest::mouseClick(view_.SaveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !Doc().IsRunning(); }, 20000));
    EXPECT_TRUE(rig_->ui->Messages.empty());
    EXPECT_EQ(Model().index(1, 0).data().toString(), QStringLiteral("2"));
    EXPECT_TRUE(fits(0, 1));
    EXPECT_TRUE(fits(1, 0));
    EXPECT_EQ(grid.columnWidth(2), ResultGrid::kMaxColumnWidth);
    tests::GrabToPng(&view_, QStringLiteral("grid_refit_saved.png"));
}

// Caps the process's address space at what it uses now plus extra bytes
// while it lives, as prlimit --as would, so a test that needs far more fails
// (bad_alloc) instead of taking the machine.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(std::size_t extra) {
        ::getrlimit(RLIMIT_AS, &old_);
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        const rlimit capped{pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extra, old_.rlim_max};
        applied_ = ::setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~AddressSpaceCap() { ::setrlimit(RLIMIT_AS, &old_); }
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;
    bool Applied() const noexcept { return applied_; }

private:
    rlimit old_{};
    bool applied_ = false;
};

// True when the file holds only c from offset on for length bytes.
bool HoldsOnly(const std::filesystem::path& path, std::size_t offset, std::size_t length, char c) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<char> buffer(std::size_t{1} << 20);
    const std::vector<char> same(buffer.size(), c);
    while (length > 0) {
        const std::size_t n = std::min(length, buffer.size());
        if (!in.read(buffer.data(), static_cast<std::streamsize>(n)) || std::memcmp(buffer.data(), same.data(), n) != 0) {
            return false;
        }
        length -= n;
    }
    return true;
}

// A 300 MB text cell made by the engine: the grid shows its first
// characters and "…", sizes and paints the column within a capped address
// space, and Copy and Export still give the whole value.
TEST_F(QueryDocumentViewTest, AHugeTextCellIsShownCutAndCopiedAndExportedWhole) {
    constexpr std::size_t kSize = 300000000;
    // The value lives twice at most (the engine's and the result's copy),
    // then once more for the clipboard text and twice as UTF-16.
    const AddressSpaceCap cap(std::size_t{2} << 30);
    ASSERT_TRUE(cap.Applied());
    Run(QStringLiteral("SELECT 1 AS id, printf('%.*c', %1, 'x') AS big").arg(kSize));
    ASSERT_EQ(Model().rowCount(), 1) << Doc().Status().toStdString();
    const QString shown = Model().index(0, 1).data().toString();
    EXPECT_EQ(shown, QString(ResultModel::kDisplayChars, QLatin1Char('x')) + QChar(0x2026));
    EXPECT_LE(view_.Grid()->columnWidth(1), ResultGrid::kMaxColumnWidth);
    tests::GrabToPng(&view_, QStringLiteral("grid_huge_cell.png"));

    view_.Grid()->selectRow(0);
    view_.Grid()->CopySelectedRows(false);
    ASSERT_TRUE(waitUntil([&] { return !rig_->ui->Clipboard.empty(); }, 20000));
    {
        const QString copied = rig_->ui->Clipboard.back();
        ASSERT_EQ(static_cast<std::size_t>(copied.size()), kSize + 3);
        EXPECT_TRUE(copied.startsWith(QStringLiteral("1\txxx")));
        EXPECT_EQ(static_cast<std::size_t>(copied.count(QLatin1Char('x'))), kSize);
        EXPECT_TRUE(copied.endsWith(QStringLiteral("x\n")));
    }
    rig_->ui->Clipboard.clear();

    const auto file = dir_ / "huge.csv";
    mvvm::spawn(Doc().ExportToAsync(QString::fromStdString(file.string())));
    ASSERT_TRUE(waitUntil([&] { return !Doc().IsExporting(); }, 60000));
    const std::string head = "\xEF\xBB\xBFid,big\r\n1,";
    ASSERT_EQ(std::filesystem::file_size(file), head.size() + kSize + 2);
    std::string start(head.size(), '\0'), end(2, '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    in.seekg(static_cast<std::streamoff>(head.size() + kSize));
    in.read(end.data(), 2);
    EXPECT_EQ(start, head);
    EXPECT_EQ(end, "\r\n");
    EXPECT_TRUE(HoldsOnly(file, head.size(), kSize, 'x'));
}

// A hundred rows of 5 MB text: the columns are fitted and the rows painted
// from the cells' first characters, in a moment instead of minutes.
TEST_F(QueryDocumentViewTest, ManyLongTextCellsAreShownAtOnce) {
    QElapsedTimer clock;
    clock.start();
    Run(QStringLiteral("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 100) "
                       "SELECT i, printf('%.*c', 5000000, 'y') AS t, printf('%.*c', 4000, 'z') AS s,"
                       " printf('%.*c', 5000, '\u4e2d') AS wide FROM c"));
    ASSERT_EQ(Model().rowCount(), 100) << Doc().Status().toStdString();
    tests::GrabToPng(&view_, QStringLiteral("grid_long_cells.png"));
    // Minutes when each cell's whole text is laid out; a few seconds here.
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(Model().index(99, 1).data().toString().size(), ResultModel::kDisplayChars + 1);
    // A text within the bound is shown whole, and edited whole.
    EXPECT_EQ(Model().index(99, 2).data().toString(), QString(4000, QLatin1Char('z')));
    EXPECT_EQ(Model().index(99, 2).data(Qt::EditRole).toString().size(), 4000);
    // The cut counts characters and never splits one.
    EXPECT_EQ(Model().index(0, 3).data().toString(), QString(ResultModel::kDisplayChars, QChar(0x4e2d)) + QChar(0x2026));
    EXPECT_EQ(view_.Grid()->columnWidth(1), ResultGrid::kMaxColumnWidth);

}

} // namespace
} // namespace dorvane::desktop::views
