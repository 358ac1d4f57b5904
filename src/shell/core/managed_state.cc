/*
 * Gives the type-keyed state registry kept in the application's shared data.
 */
#include "shell/core/managed_state.h"

#include "shell/core/app_shared.h"

namespace telvo::shell {

ManagedState& managed_state(const AppHandle& app) { return app.shared()->managed; }

}  // namespace telvo::shell
