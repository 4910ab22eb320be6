#include "tests/desktop/support/gui_support.hpp"

#include "desktop/views/tree_model.hpp"
#include "tests/desktop/support/sync_wait.hpp"

#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QTreeView>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace dorvane::tests {

std::filesystem::path ScreenshotDir() {
    const auto dir = std::filesystem::path(DORVANE_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path GrabToPng(QWidget* widget, const QString& file_name) {
    const auto path = ScreenshotDir() / file_name.toStdString();
    QImage image = widget->grab().toImage();
    const qreal dpr = widget->devicePixelRatioF();
    const int dots = static_cast<int>(std::lround(96.0 * dpr / 0.0254));
    image.setDotsPerMeterX(dots);
    image.setDotsPerMeterY(dots);
    if (!image.save(QString::fromStdString(path.string()), "PNG")) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return path;
}

void ShowAndActivate(QWidget* widget) {
    if (!widget->isVisible()) {
        widget->show();
    }
    if (!QTest::qWaitForWindowExposed(widget)) {
        throw std::runtime_error("window was not exposed");
    }
    widget->activateWindow();
    (void)QTest::qWaitForWindowActive(widget);
}

QModelIndex TreeChild(QTreeView* tree, const QModelIndex& parent, const QString& name) {
    auto* model = tree->model();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const auto index = model->index(row, 0, parent);
        if (desktop::views::TreeModel::NodeOf(index)->Name() == name) {
            return index;
        }
    }
    return {};
}

QModelIndex ExpandAndWait(QTreeView* tree, const QModelIndex& index) {
    tree->expand(index);
    auto* node = desktop::views::TreeModel::NodeOf(index);
    EXPECT_TRUE(waitUntil([&] { return node->IsLoaded(); }, 10000)) << node->Name().toStdString();
    return index;
}

} // namespace dorvane::tests
