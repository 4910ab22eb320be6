#pragma once
// The process-wide map from DbKind to provider. The four built-in providers
// are registered when the registry is first used; extension sets register
// theirs at program start.

#include "core/connections/db_kind.hpp"
#include "core/data/i_db_provider.hpp"

#include <vector>

namespace dorvane::core::data {

class ProviderRegistry {
public:
    // Stores the provider under its kind, replacing any earlier one (which
    // keeps its place in the order). A null provider raises ArgumentNullError.
    static void Register(ProviderPtr provider);
    // NotSupportedError "No provider for <kind> on this platform." when none.
    static ProviderPtr Get(connections::DbKind kind);
    static bool IsAvailable(connections::DbKind kind);
    // A copy, in the order kinds were first registered.
    static std::vector<ProviderPtr> All();
};

} // namespace dorvane::core::data
