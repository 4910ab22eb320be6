/*
 * Subscribe registers a Loc change handler that re-reads the key's text, then calls the observer
 * with the current text. The returned Unsubscriber removes that handler once.
 */
#include "desktop/localization/loc_observable.hpp"

#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"

namespace dorvane::desktop::localization {

void LocObservable::Unsubscriber::Dispose() {
    // exchange lets only the first of concurrent or repeated Dispose calls remove the handler.
    if (!disposed_.exchange(true)) {
        Loc::RemoveChanged(token_);
    }
}

std::unique_ptr<LocObservable::Unsubscriber> LocObservable::Subscribe(Observer observer) const {
    if (!observer) {
        throw core::util::ArgumentNullError("observer");
    }
    // Registered before the first call, so an Initialize in between is not missed.
    const auto token = Loc::AddChanged([key = key_, observer] { observer(Loc::T(key)); });
    observer(Loc::T(key_));
    return std::make_unique<Unsubscriber>(token);
}

} // namespace dorvane::desktop::localization
