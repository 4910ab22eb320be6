#include "tests/desktop/support/gui_support.hpp"

#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>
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

} // namespace dorvane::tests
