#include "desktop/localization/tr.hpp"

#include "core/util/errors.hpp"
#include "desktop/localization/loc_observable.hpp"

#include <QPointer>
#include <memory>

namespace dorvane::desktop::localization {

namespace {

// Holds one subscription; a child of the bound object, so it goes with it.
class TrSubscription : public QObject {
public:
    TrSubscription(QObject* parent, std::unique_ptr<LocObservable::Unsubscriber> unsubscriber)
        : QObject(parent), unsubscriber_(std::move(unsubscriber)) {}

private:
    std::unique_ptr<LocObservable::Unsubscriber> unsubscriber_;
};

} // namespace

void Tr::bind(QObject* ctx, const QString& key, std::function<void(const QString&)> setter) {
    if (ctx == nullptr) {
        throw core::util::ArgumentNullError("ctx");
    }
    if (!setter) {
        throw core::util::ArgumentNullError("setter");
    }
    // A handler copied for a running language change may still fire after an
    // earlier handler deleted ctx; the guard keeps that call away from it.
    auto unsubscriber = LocObservable(key).Subscribe(
        [guard = QPointer<QObject>(ctx), setter = std::move(setter)](const QString& text) {
            if (guard) {
                setter(text);
            }
        });
    new TrSubscription(ctx, std::move(unsubscriber));
}

} // namespace dorvane::desktop::localization
