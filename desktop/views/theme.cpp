#include "desktop/views/theme.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace dorvane::desktop::views {

namespace {

struct Colours {
    QColor window, window_text, base, alternate_base, text, button, button_text, bright_text, highlight,
        highlighted_text, link, link_visited, tooltip_base, tooltip_text, placeholder, mid, dark, shadow,
        light, midlight, disabled_text;
};

QPalette Build(const Colours& c) {
    QPalette p;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::WindowText, c.window_text);
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::AlternateBase, c.alternate_base);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::ButtonText, c.button_text);
    p.setColor(QPalette::BrightText, c.bright_text);
    p.setColor(QPalette::Highlight, c.highlight);
    p.setColor(QPalette::HighlightedText, c.highlighted_text);
    p.setColor(QPalette::Link, c.link);
    p.setColor(QPalette::LinkVisited, c.link_visited);
    p.setColor(QPalette::ToolTipBase, c.tooltip_base);
    p.setColor(QPalette::ToolTipText, c.tooltip_text);
    p.setColor(QPalette::PlaceholderText, c.placeholder);
    p.setColor(QPalette::Light, c.light);
    p.setColor(QPalette::Midlight, c.midlight);
    p.setColor(QPalette::Mid, c.mid);
    p.setColor(QPalette::Dark, c.dark);
    p.setColor(QPalette::Shadow, c.shadow);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, c.disabled_text);
    }
    p.setColor(QPalette::Disabled, QPalette::Highlight, c.mid);
    // A disabled box takes the window's colour, as Fusion's own palette has
    // it: an empty disabled field must not look like one that takes input.
    p.setColor(QPalette::Disabled, QPalette::Base, c.window);
    return p;
}

bool IsDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

// Fusion draws a check box's frame and a checked button's panel only a shade
// away from the window colour: on a dark palette both vanish. This style
// adds a visible frame and a highlight-tinted panel; everything else is
// Fusion's.
class ThemeStyle final : public QProxyStyle {
public:
    ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        const bool on = (option->state & State_On) != 0;
        const bool enabled = (option->state & State_Enabled) != 0;
        if (element == PE_IndicatorCheckBox && IsDark(option->palette)) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            QColor frame = option->palette.color(QPalette::Text);
            frame.setAlphaF(enabled ? 0.55F : 0.3F);
            painter->setPen(QPen(frame, 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -1.5, -1.5), 1.5, 1.5);
            painter->restore();
        } else if ((element == PE_PanelButtonTool || element == PE_PanelButtonCommand) && on && enabled) {
            painter->save();
            QColor fill = option->palette.color(QPalette::Highlight);
            fill.setAlphaF(IsDark(option->palette) ? 0.55F : 0.25F);
            painter->setPen(QPen(option->palette.color(QPalette::Highlight), 1));
            painter->setBrush(fill);
            painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -1.5, -1.5), 2, 2);
            painter->restore();
        }
    }
};

void ApplyAccent(QAbstractButton* button) {
    const QPalette app = QApplication::palette();
    QPalette p = button->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Button, app.color(group, QPalette::Highlight));
        p.setColor(group, QPalette::ButtonText, app.color(group, QPalette::HighlightedText));
    }
    // Disabled it looks like any disabled button.
    p.setColor(QPalette::Disabled, QPalette::Button, app.color(QPalette::Disabled, QPalette::Button));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, app.color(QPalette::Disabled, QPalette::ButtonText));
    button->setPalette(p);
}

struct Saved {
    bool captured = false;
    QPalette palette;
};

Saved& SystemLook() {
    static Saved saved;
    return saved;
}

} // namespace

QPalette Theme::LightPalette() {
    return Build({
        .window = QColor(0xf3, 0xf3, 0xf3),
        .window_text = QColor(0x1e, 0x1e, 0x1e),
        .base = QColor(0xff, 0xff, 0xff),
        .alternate_base = QColor(0xf7, 0xf7, 0xf7),
        .text = QColor(0x1e, 0x1e, 0x1e),
        .button = QColor(0xfb, 0xfb, 0xfb),
        .button_text = QColor(0x1e, 0x1e, 0x1e),
        .bright_text = QColor(0xc4, 0x2b, 0x1c),
        .highlight = QColor(0x00, 0x78, 0xd4),
        .highlighted_text = QColor(0xff, 0xff, 0xff),
        .link = QColor(0x00, 0x5f, 0xb8),
        .link_visited = QColor(0x6b, 0x2f, 0xa0),
        .tooltip_base = QColor(0xff, 0xff, 0xff),
        .tooltip_text = QColor(0x1e, 0x1e, 0x1e),
        .placeholder = QColor(0x80, 0x80, 0x80),
        .mid = QColor(0xb8, 0xb8, 0xb8),
        .dark = QColor(0xa0, 0xa0, 0xa0),
        .shadow = QColor(0x76, 0x76, 0x76),
        .light = QColor(0xff, 0xff, 0xff),
        .midlight = QColor(0xe5, 0xe5, 0xe5),
        .disabled_text = QColor(0x9a, 0x9a, 0x9a),
    });
}

QPalette Theme::DarkPalette() {
    return Build({
        .window = QColor(0x2b, 0x2b, 0x2b),
        .window_text = QColor(0xe6, 0xe6, 0xe6),
        .base = QColor(0x1e, 0x1e, 0x1e),
        .alternate_base = QColor(0x26, 0x26, 0x26),
        .text = QColor(0xe6, 0xe6, 0xe6),
        .button = QColor(0x37, 0x37, 0x37),
        .button_text = QColor(0xe6, 0xe6, 0xe6),
        .bright_text = QColor(0xff, 0x6b, 0x6b),
        .highlight = QColor(0x26, 0x4f, 0x78),
        .highlighted_text = QColor(0xff, 0xff, 0xff),
        .link = QColor(0x4d, 0xa3, 0xff),
        .link_visited = QColor(0xb1, 0x8c, 0xe8),
        .tooltip_base = QColor(0x25, 0x25, 0x26),
        .tooltip_text = QColor(0xe6, 0xe6, 0xe6),
        .placeholder = QColor(0x8c, 0x8c, 0x8c),
        .mid = QColor(0x50, 0x50, 0x50),
        .dark = QColor(0x1a, 0x1a, 0x1a),
        .shadow = QColor(0x0d, 0x0d, 0x0d),
        .light = QColor(0x4a, 0x4a, 0x4a),
        .midlight = QColor(0x3c, 0x3c, 0x3c),
        .disabled_text = QColor(0x7a, 0x7a, 0x7a),
    });
}

void Theme::Apply(const std::optional<QString>& theme) {
    auto& system = SystemLook();
    if (!system.captured) {
        system.palette = QApplication::palette();
        system.captured = true;
    }
    if (dynamic_cast<ThemeStyle*>(QApplication::style()) == nullptr) {
        QApplication::setStyle(new ThemeStyle);
    }
    if (theme == QLatin1String("Light")) {
        QApplication::setPalette(LightPalette());
    } else if (theme == QLatin1String("Dark")) {
        QApplication::setPalette(DarkPalette());
    } else {
        QApplication::setPalette(system.palette);
    }
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget);
            button && button->property("class").toString() == QLatin1String("accent")) {
            ApplyAccent(button);
        }
    }
}

void Theme::MarkAccent(QAbstractButton* button) {
    button->setProperty("class", QStringLiteral("accent"));
    ApplyAccent(button);
}

} // namespace dorvane::desktop::views
