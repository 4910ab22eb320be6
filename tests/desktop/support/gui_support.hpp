#pragma once
// Helpers of the window tests.

#include <QModelIndex>
#include <QString>
#include <filesystem>

class QTreeView;
class QWidget;

namespace dorvane::tests {

// The folder the window tests write their PNGs into (build/<preset>/screenshots).
std::filesystem::path ScreenshotDir();

// Renders a shown widget into a PNG in ScreenshotDir() and returns the path.
std::filesystem::path GrabToPng(QWidget* widget, const QString& file_name);

// Shows the widget and waits until it is exposed and active (offscreen and Xvfb).
void ShowAndActivate(QWidget* widget);

// The main window's connection tree: the child of parent whose node is
// named name (invalid when there is none), and an expansion through the
// view, as a click makes it, that waits until the node's level has loaded.
QModelIndex TreeChild(QTreeView* tree, const QModelIndex& parent, const QString& name);
QModelIndex ExpandAndWait(QTreeView* tree, const QModelIndex& index);

} // namespace dorvane::tests
