#pragma once
// Helpers of the window tests.

#include <QString>
#include <filesystem>

class QWidget;

namespace dorvane::tests {

// The folder the window tests write their PNGs into (build/<preset>/screenshots).
std::filesystem::path ScreenshotDir();

// Renders a shown widget into a PNG in ScreenshotDir() and returns the path.
std::filesystem::path GrabToPng(QWidget* widget, const QString& file_name);

// Shows the widget and waits until it is exposed and active (offscreen and Xvfb).
void ShowAndActivate(QWidget* widget);

} // namespace dorvane::tests
