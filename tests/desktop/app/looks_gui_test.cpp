// Every window in both themes and both languages, written as PNGs into the
// screenshot folder for review (looks_<window>_<theme>_<language>.png), and
// the looks that can be measured: captions as the string tables give them,
// the result tabs' height, dimmed NULLs also when modified, the accent
// button, disabled fields that look disabled, check marks that show in the
// dark theme, and fields that fit their tab.

#include "core/util/date_time.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/about_view_model.hpp"
#include "desktop/viewmodels/connection_editor_view_model.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/viewmodels/table_designer_view_model.hpp"
#include "desktop/views/about_window.hpp"
#include "desktop/views/connection_window.hpp"
#include "desktop/views/history_window.hpp"
#include "desktop/views/main_window.hpp"
#include "desktop/views/message_window.hpp"
#include "desktop/views/query_document_view.hpp"
#include "desktop/views/result_grid.hpp"
#include "desktop/views/result_model.hpp"
#include "desktop/views/table_designer_window.hpp"
#include "desktop/views/theme.hpp"
#include "desktop/views/tree_model.hpp"
#include "providers/extra_providers.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/gui_support.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

using namespace dorvane::desktop;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using dorvane::tests::GrabToPng;
using dorvane::tests::ShowAndActivate;
using dorvane::tests::syncWait;
using dorvane::tests::TempDir;
using dorvane::tests::waitUntil;
using localization::Loc;

namespace {

// Holds a theme name in the form Theme::Apply takes and a language code in the form
// Loc::Initialize takes. Suffix builds the PNG name and trace tag from both: {"Dark", "zh-CN"}
// gives "_dark_zh", because the theme is lower-cased and only the first two characters of the
// language are kept.
struct Variant {
    const char* theme;
    const char* language;
    QString Suffix() const {
        return QStringLiteral("_%1_%2").arg(QString::fromLatin1(theme).toLower(),
                                            QString::fromLatin1(language).left(2));
    }
};
// These are the four combinations every looping test walks through, in this order. The file names
// for en and zh-CN differ only because left(2) keeps "en" and "zh".
constexpr Variant kVariants[] = {{"Light", "en"}, {"Dark", "en"}, {"Light", "zh-CN"}, {"Dark", "zh-CN"}};

// The colour at a widget's point, as drawn.
QColor Pixel(QWidget* widget, QPoint at) {
    // grab() renders at the device pixel ratio, so the logical point is scaled into image pixels.
    // At a ratio of 2, the point (4, 10) reads image pixel (8, 20). Without the scaling, a
    // high-DPI screen would sample the wrong spot.
    return widget->grab().toImage().pixelColor(at * widget->devicePixelRatioF());
}

// How far apart two colours look: the largest channel difference.
int Distance(const QColor& a, const QColor& b) {
    // Only the single worst channel counts. For example, (10, 200, 30) against (40, 190, 30) gives
    // max(30, 10, 0) = 30. Each threshold in the tests is compared with this number.
    return std::max(
        {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// Each test gets its own temporary folder. It holds shop.db and the data folders. XDG_CONFIG_HOME
// points into that folder for the length of the test and is put back afterwards.
class LooksTest : public testing::Test {
protected:
    void SetUp() override {
        // The about window shows (and makes) the data folder: a temporary one.
        if (const char* saved = std::getenv("XDG_CONFIG_HOME")) {
            // The caller's value is kept so TearDown can restore it. When the variable was unset,
            // the optional stays empty and TearDown unsets it instead.
            saved_xdg_ = saved;
        }
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        // The rows give the tests a NULL name (id 2) and a NULL qty (id 3) next to ordinary
        // values.
        dorvane::tests::ExecSqlite(db_,
                                   "create table t(id integer primary key, name text, qty integer);"
                                   "insert into t values (1, 'apple', 3), (2, null, 5), (3, 'cherry', null)");
    }
    void TearDown() override {
        // Theme and language are process-wide, so they go back to the default theme and English.
        // Otherwise the last variant would carry into the next test in the same process.
        views::Theme::Apply(std::nullopt);
        Loc::Initialize(QStringLiteral("en"));
        if (saved_xdg_) {
            ::setenv("XDG_CONFIG_HOME", saved_xdg_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    // Both settings are global. Every window built after this call takes this variant until the
    // next call or TearDown.
    static void Use(const Variant& v) {
        views::Theme::Apply(QString::fromLatin1(v.theme));
        Loc::Initialize(QString::fromLatin1(v.language));
    }

    // The main window over the shop file with the result of sql in its one
    // document; the view is null when something failed.
    struct Shop {
        std::shared_ptr<viewmodels::MainWindowViewModel> vm;
        // The window is created at once so OpenShop can show it before any document exists.
        std::unique_ptr<views::MainWindow> window = std::make_unique<views::MainWindow>();
        std::shared_ptr<viewmodels::QueryDocumentViewModel> document;
        // This stays null when the file did not open or the current tab is not a query document
        // view. Callers ASSERT on it before use.
        views::QueryDocumentView* view = nullptr;
    };
    // Each call takes its own data-folder name, so the four variants share no settings or saved
    // connections. The window is shown first, then the file opens, then the query runs to
    // completion (up to 20 seconds) so the grid already holds rows when the caller looks.
    Shop OpenShop(const std::string& data, QSize size, const QString& sql) {
        Shop shop;
        shop.vm = std::make_shared<viewmodels::MainWindowViewModel>(AppHost::Create(dir_ / data), ui_);
        shop.window->SetViewModel(shop.vm);
        shop.window->resize(size);
        ShowAndActivate(shop.window.get());
        shop.document = shop.vm->OpenDatabaseFile(QString::fromStdString(db_.string()));
        // A null document skips the query and the view lookup, which leaves view null.
        if (shop.document) {
            shop.document->ReplaceText(sql);
            // RunCommand is cast to an AsyncCommand so its execution can be awaited. The wait is
            // synchronous, so the result is in place before the view is looked up.
            syncWait(
                static_cast<mvvm::AsyncCommand*>(shop.document->RunCommand())->executeAsync(),
                20000);
            // The current tab is taken as this document's view. qobject_cast yields null if it is
            // any other kind of widget.
            shop.view = qobject_cast<views::QueryDocumentView*>(shop.window->Tabs()->currentWidget());
        }
        return shop;
    }

    // Builds a fresh editor over a blank profile of the given kind, with the remaining constructor
    // arguments empty.
    std::shared_ptr<viewmodels::ConnectionEditorViewModel> Editor(DbKind kind) {
        auto profile = std::make_shared<ConnectionProfile>();
        profile->Kind = kind;
        return std::make_shared<viewmodels::ConnectionEditorViewModel>(ui_, profile, std::nullopt,
                                                                       std::vector<std::string>{});
    }

    TempDir dir_;
    std::optional<std::string> saved_xdg_;
    // This is initialised from dir_. That works only because dir_ is declared, and so constructed,
    // first.
    std::filesystem::path db_ = dir_ / "shop.db";
    std::shared_ptr<dorvane::tests::FakeUiServices> ui_ = std::make_shared<dorvane::tests::FakeUiServices>();
};

} // namespace

// For each variant the test opens shop.db, changes one cell and nulls another, sorts by id, checks
// the measurable looks, then saves a PNG.
TEST_F(LooksTest, MainWindowWithResultsAndAnEditedRow) {
    for (const auto& v : kVariants) {
        SCOPED_TRACE(v.Suffix().toStdString());
        Use(v);
        auto shop =
            OpenShop("data" + v.Suffix().toStdString(), {1100, 720}, QStringLiteral("SELECT * FROM t"));
        ASSERT_TRUE(shop.view);
        auto& vm = shop.vm;
        auto& window = *shop.window;
        auto& document = shop.document;
        auto* view = shop.view;
        ASSERT_TRUE(document->CanEdit());
        document->SetIsEditing(true);
        const auto& rows = document->SelectedResult()->Rows();
        // Column 1 is name and column 2 is qty, so this gives one modified non-NULL cell and, on
        // the next line, one cell that is both modified and NULL.
        ASSERT_TRUE(document->SetCellText(rows[0], 1, QStringLiteral("pear")));
        document->SetNull(rows[1], 2);
        // The edits are repainted before any pixel is sampled.
        view->Grid()->RefreshCells();
        // The narrow "id" column sorted: its arrow must not cover its text.
        emit view->Grid()->horizontalHeader()->sectionClicked(0);
        // The tree open down to the table.
        auto* tree = window.Tree();
        // The tree fills asynchronously. Waiting for its first row keeps the screenshot from
        // showing an empty tree.
        ASSERT_TRUE(waitUntil([&] { return tree->model()->rowCount() > 0; }));
        QApplication::processEvents();

        // Toolbar captions keep their "...".
        QStringList captions;
        // Texts are collected from the tool buttons of every toolbar. Actions that have no
        // QToolButton, such as separators, are skipped.
        for (auto* bar : window.findChildren<QToolBar*>()) {
            for (auto* action : bar->actions()) {
                if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action))) {
                    captions << button->text();
                }
            }
        }
        for (const char* key : {"D_NewConnection", "D_NewQuery", "D_OpenScript", "D_Run", "D_Cancel",
                                "D_Format", "D_History", "D_Export"}) {
            // The failure message joins all collected captions with "|", so a mismatch shows what
            // was actually there.
            EXPECT_TRUE(captions.contains(Loc::T(key))) << key << ": " << captions.join(u'|').toStdString();
        }
        // Result tabs at least 32 high; the tab title in the current language.
        EXPECT_GE(view->ResultTabs()->tabBar()->tabRect(0).height(), 32);
        // The check uses startsWith because the tab title can carry more after the untitled name.
        EXPECT_TRUE(window.Tabs()->tabText(0).startsWith(Loc::F("D_Untitled", {1})))
            << window.Tabs()->tabText(0).toStdString();
        // A NULL is dimmed whether or not it was modified; modified cells are orange.
        auto& model = *view->Grid()->resultModel();
        // Sorting by id can reorder rows, so the row is found by its id text rather than its
        // position. The value stays -1 if no row has id 2.
        int modified_null_row = -1;
        for (int r = 0; r < model.rowCount(); ++r) {
            if (model.data(model.index(r, 0), Qt::DisplayRole).toString() == QStringLiteral("2")) {
                modified_null_row = r;
            }
        }
        ASSERT_GE(modified_null_row, 0);
        const auto modified_null =
            model.data(model.index(modified_null_row, 2), Qt::ForegroundRole).value<QBrush>().color();
        // An alpha near 0.45 is the dimming. The mask then drops alpha so only the RGB colour is
        // compared.
        EXPECT_NEAR(modified_null.alphaF(), 0.45, 0.02);
        EXPECT_EQ(modified_null.rgb() & 0xFFFFFF, 0xE06C00u);
        // The sorted narrow header leaves its text room beside the arrow.
        auto* header = view->Grid()->horizontalHeader();
        // The header's height is taken as the room the arrow needs. For example, a 20-pixel "id"
        // under a 28-pixel header needs a section of at least 48.
        const int text = header->fontMetrics().horizontalAdvance(QStringLiteral("id"));
        EXPECT_GE(header->sectionSize(0), text + header->height()) << "sort arrow room";
        // The accent button stands out from its neighbours.
        auto* save = view->SaveButton();
        auto* discard = view->DiscardButton();
        ASSERT_TRUE(save->isEnabled());
        // Both buttons are sampled 4 pixels in at mid-height, on their face. A Distance above 40
        // means some channel differs by more than 40.
        EXPECT_GT(Distance(Pixel(save, {4, save->height() / 2}), Pixel(discard, {4, discard->height() / 2})),
                  40);
        // The Edit toggle's on state can be told from its off state.
        auto* toggle = view->EditToggle();
        ASSERT_TRUE(toggle->isChecked());
        const QColor on = Pixel(toggle, {3, toggle->height() / 2});
        // The toggle is switched off only to sample it, then back on, leaving it in the checked
        // state it had.
        toggle->setChecked(false);
        const QColor off = Pixel(toggle, {3, toggle->height() / 2});
        toggle->setChecked(true);
        EXPECT_GT(Distance(on, off), 30) << on.name().toStdString() << " vs " << off.name().toStdString();

        GrabToPng(&window, QStringLiteral("looks_main_window%1.png").arg(v.Suffix()));
        // The shutdown is awaited before the next variant, so the Shop's window is destroyed with
        // no work still running.
        syncWait(vm->ShutdownAsync(), 20000);
    }
}

TEST_F(LooksTest, ConnectionWindowForEveryEngineAndItsSshTab) {
    // Registration happens once, before the loop. Engines() below lists whatever the editor
    // reports after it.
    dorvane::providers::ExtraProviders::RegisterAll();
    for (const auto& v : kVariants) {
        SCOPED_TRACE(v.Suffix().toStdString());
        Use(v);
        auto editor = Editor(DbKind::PostgreSql);
        views::ConnectionWindow window(editor);
        ShowAndActivate(&window);
        // n numbers the PNGs two digits wide, so the fourth engine gives
        // looks_connection_03_light_en.png.
        int n = 0;
        for (const auto& engine : editor->Engines()) {
            editor->SetSelectedEngine(engine);
            QApplication::processEvents();
            GrabToPng(&window, QStringLiteral("looks_connection_%1%2.png")
                                   .arg(QString::number(n++).rightJustified(2, u'0'), v.Suffix()));
        }
        // PostgreSQL is selected again before the SSH checks, because the loop above leaves the
        // last listed engine selected.
        for (const auto& engine : editor->Engines()) {
            if (engine->Provider()->Kind() == DbKind::PostgreSql) {
                editor->SetSelectedEngine(engine);
            }
        }
        // Index 1 is the tab the SSH fields are looked up on.
        window.Tabs()->setCurrentIndex(1);
        QApplication::processEvents();
        // Off: the fields are disabled, and look it even when empty.
        auto* host_field = qobject_cast<QLineEdit*>(window.FieldFor("SshHost"));
        ASSERT_TRUE(host_field);
        ASSERT_FALSE(host_field->isEnabled());
        // The centre pixel of the empty field is sampled, so the difference measured below comes
        // from the fill, not from text.
        const QColor disabled = Pixel(host_field, {host_field->width() / 2, host_field->height() / 2});
        GrabToPng(&window, QStringLiteral("looks_connection_ssh_off%1.png").arg(v.Suffix()));
        // Turning SSH on enables the fields. processEvents lets that reach the widgets before the
        // second sample.
        editor->SetUseSsh(true);
        QApplication::processEvents();
        ASSERT_TRUE(host_field->isEnabled());
        const QColor enabled = Pixel(host_field, {host_field->width() / 2, host_field->height() / 2});
        EXPECT_GT(Distance(disabled, enabled), 8)
            << disabled.name().toStdString() << " vs " << enabled.name().toStdString();
        // Every SSH field keeps clear of the tab's frame, which Fusion draws
        // over the page's outermost pixels.
        auto* page = window.Tabs()->currentWidget();
        for (const char* field :
             {"SshHost", "SshPort", "SshUser", "SshPassword", "SshKeyPath", "SshPassphrase"}) {
            auto* w = window.FieldFor(field);
            ASSERT_TRUE(w) << field;
            // This is the field's rectangle in page coordinates.
            const QRect in_page(w->mapTo(page, QPoint(0, 0)), w->size());
            // The page is inset 4 pixels on the left, right and bottom, but not the top. On a
            // 400×300 page, a field must lie within x 4..395 and y 0..295.
            EXPECT_TRUE(page->rect().adjusted(4, 0, -4, -4).contains(in_page)) << field;
            // One pixel of slack is allowed below the size hint. A field squeezed smaller by the
            // layout fails.
            EXPECT_GE(w->height(), w->sizeHint().height() - 1) << field;
        }
        // These values are filled only for the picture.
        editor->SetSshHost(QStringLiteral("jump.example.org"));
        editor->SetSshUser(QStringLiteral("deploy"));
        QApplication::processEvents();
        GrabToPng(&window, QStringLiteral("looks_connection_ssh_on%1.png").arg(v.Suffix()));
    }
}

TEST_F(LooksTest, TableDesignerHistoryMessageAndAboutWindows) {
    auto profile = std::make_shared<ConnectionProfile>();
    profile->Kind = DbKind::Sqlite;
    profile->FilePath = db_.string();
    profile->Name = "shop";
    // The node is built once, outside the loop, and shared by every variant's designer. Its
    // session factory opens the profile's file directly.
    auto node = std::make_shared<viewmodels::ConnectionNodeViewModel>(
        profile,
        [](viewmodels::ConnectionNodeViewModel& n,
           std::stop_token token) -> QCoro::Task<viewmodels::ConnectionNodeViewModel::SessionPtr> {
            co_return dorvane::core::data::DbSession::OpenAsync(n.Profile(), std::nullopt, token);
        });
    for (const auto& v : kVariants) {
        SCOPED_TRACE(v.Suffix().toStdString());
        Use(v);
        {
            // Each window lives in its own block, so it is destroyed before the next window is
            // built.
            auto designer = std::make_shared<viewmodels::TableDesignerViewModel>(node, ui_, std::nullopt);
            views::TableDesignerWindow window(designer);
            ShowAndActivate(&window);
            designer->AddColumn();
            // Index 1 is used right after AddColumn, so the designer already has a column at index
            // 0.
            designer->Columns()[1]->SetName(QStringLiteral("name"));
            designer->Columns()[1]->SetType(QStringLiteral("TEXT"));
            auto* grid = window.Grid();
            // Moving the current cell to row 1 keeps the Nullable box sampled on row 0 out of the
            // current row.
            grid->setCurrentIndex(grid->model()->index(1, 0));
            QApplication::processEvents();
            // An unchecked box shows its frame against the grid.
            const auto cell =
                grid->visualRect(grid->model()->index(0, views::ColumnRowsModel::NullableColumn));
            const QImage image = grid->viewport()->grab(cell).toImage();
            // Pixel (1, 1) of the cell is the background that every pixel is measured against.
            const QColor background = image.pixelColor(1, 1);
            // This tracks the largest Distance of any pixel from that background. The box's frame
            // must push it past 60.
            int strongest = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    strongest = std::max(strongest, Distance(image.pixelColor(x, y), background));
                }
            }
            EXPECT_GT(strongest, 60) << "the unchecked box can hardly be seen";
            GrabToPng(&window, QStringLiteral("looks_table_designer%1.png").arg(v.Suffix()));
            // The designer is ended through its cancel path before the block destroys the window.
            window.OnCancel();
        }
        {
            // All three items are stamped now. The second is left with its default success flag.
            // The third has CRLF line breaks and no elapsed time.
            std::vector<dorvane::core::query::QueryHistoryItem> items(3);
            for (auto& item : items) {
                item.ExecutedUtc = dorvane::core::util::DateTime::UtcNow();
            }
            items[0].Sql = "SELECT * FROM t WHERE qty > 3";
            items[0].ConnectionName = "shop";
            items[0].Succeeded = true;
            items[0].ElapsedMs = 12.5;
            items[1].Sql = "DELETE FROM nowhere";
            items[1].ConnectionName = "shop";
            items[2].Sql = "SELECT name,\r\n       qty\r\nFROM t";
            items[2].ConnectionName = "prod";
            items[2].Succeeded = true;
            views::HistoryWindow window(items);
            ShowAndActivate(&window);
            GrabToPng(&window, QStringLiteral("looks_history%1.png").arg(v.Suffix()));
        }
        {
            // The error text is a fixed English string, not a string-table entry, so it reads the
            // same in every variant.
            views::MessageWindow error(Loc::T("D_Error"),
                                       QStringLiteral("Cannot write connections.json: Is a directory"),
                                       services::MessageKind::Error);
            ShowAndActivate(&error);
            GrabToPng(&error, QStringLiteral("looks_message_error%1.png").arg(v.Suffix()));
            views::MessageWindow question(Loc::T("D_Confirm"),
                                          Loc::F("D_ConfirmDelete", {QStringLiteral("shop")}),
                                          services::MessageKind::Question);
            ShowAndActivate(&question);
            GrabToPng(&question, QStringLiteral("looks_message_question%1.png").arg(v.Suffix()));
        }
        {
            views::AboutWindow window(
                std::make_shared<viewmodels::AboutViewModel>(QStringLiteral("Local key file")));
            ShowAndActivate(&window);
            GrabToPng(&window, QStringLiteral("looks_about%1.png").arg(v.Suffix()));
        }
    }
}

TEST_F(LooksTest, ALiveLanguageSwitchRelabelsTabsAndHints) {
    // The test starts in English, then switches language through the view model's command while
    // the window is live.
    Use({"Light", "en"});
    auto shop = OpenShop("data_live", {1000, 640}, QStringLiteral("SELECT count(*) AS n FROM t"));
    ASSERT_TRUE(shop.view);
    auto& vm = shop.vm;
    auto& window = *shop.window;
    auto* view = shop.view;
    // The tooltip is checked before and after the switch to show that it follows the language.
    ASSERT_EQ(view->PendingLabel()->toolTip(), Loc::T("D_ReadOnlyResult"));

    // The language code is passed as the command's argument. No timeout is given, so syncWait's
    // default applies.
    syncWait(static_cast<mvvm::AsyncCommand*>(vm->SetLanguageCommand())
                 ->executeAsync(QStringLiteral("zh-CN")));
    QApplication::processEvents();
    // Loc::F is evaluated after the switch, so it yields the Chinese untitled name. The title adds
    // " — shop.db" because the document came from that file.
    EXPECT_EQ(window.Tabs()->tabText(0), Loc::F("D_Untitled", {1}) + QStringLiteral(" \u2014 shop.db"));
    EXPECT_EQ(view->ResultTabs()->tabText(0), Loc::T("D_Results"));
    // The long hint is cut to its room; the tree keeps its width.
    EXPECT_GE(window.Tree()->width(), 200);
    EXPECT_EQ(view->PendingLabel()->toolTip(), Loc::T("D_ReadOnlyResult"));
    GrabToPng(&window, QStringLiteral("looks_main_window_live_switch_zh.png"));
    // The shutdown is awaited before the window is destroyed with the Shop.
    syncWait(vm->ShutdownAsync(), 20000);
}
