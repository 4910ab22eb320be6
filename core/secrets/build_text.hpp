#pragma once

#include <string_view>

namespace dorvane::core::secrets {

// The fixed text of this build that every protected value is bound to, as
// associated data of the cipher (it is not a key and keeps nothing secret).
// Values stored by one build open only in builds with the same text; the
// 1.x import opens its values with it too.
inline constexpr std::string_view kBuildText = "Dorvane/secret-store/ad/0001";
static_assert(kBuildText.size() == 28);

} // namespace dorvane::core::secrets
