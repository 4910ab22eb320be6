#pragma once

#include <QPalette>
#include <QString>
#include <optional>

class QAbstractButton;

namespace dorvane::desktop::views {

// The application's look: Fusion with our own light and dark palettes.
// Qt 6.4 cannot force the platform's colour scheme, so "System" restores the
// palette the application had before the first change.
struct Theme {
    // Exactly "Light" or "Dark" (ordinal); anything else follows the system.
    static void Apply(const std::optional<QString>& theme);
    static QPalette LightPalette();
    static QPalette DarkPalette();

    // The button that writes to the database (style class "accent"): filled
    // with the theme's highlight colour, and again after every theme change.
    static void MarkAccent(QAbstractButton* button);
};

} // namespace dorvane::desktop::views
