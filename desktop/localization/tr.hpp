#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace dorvane::desktop::localization {

// The views' live text binding: calls setter with Loc::T(key) now and after
// every language change, for as long as ctx lives.
struct Tr {
    static void bind(QObject* ctx, const QString& key, std::function<void(const QString&)> setter);
};

} // namespace dorvane::desktop::localization
