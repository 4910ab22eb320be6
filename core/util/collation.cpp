#include "core/util/collation.hpp"

#include "core/util/text.hpp"

#include <strings.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

namespace dorvane::core::util {

struct CultureCollator::Impl {
    std::unique_ptr<icu::Collator> collator;
};

CultureCollator::CultureCollator(const std::optional<std::string>& locale) : impl_(std::make_unique<Impl>()) {
    icu::Locale chosen = locale ? icu::Locale(locale->c_str()) : icu::Locale::getDefault();
    if (::strcasecmp(chosen.getName(), "en_US_POSIX") == 0) {
        chosen = icu::Locale::getRoot();
    }
    UErrorCode status = U_ZERO_ERROR;
    impl_->collator.reset(icu::Collator::createInstance(chosen, status));
    if (U_FAILURE(status)) {
        impl_->collator.reset();
        return;
    }
    impl_->collator->setStrength(icu::Collator::SECONDARY);
}

CultureCollator::~CultureCollator() = default;

int CultureCollator::Compare(std::string_view a, std::string_view b) const {
    if (impl_->collator) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult r =
            impl_->collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                         icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
        if (U_SUCCESS(status)) {
            return r;
        }
    }
    return CompareOrdinalIgnoreCase(a, b); // no collation data: still case-insensitive
}

} // namespace dorvane::core::util
