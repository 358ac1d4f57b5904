// The HTTP origin of the web-view shell's IPC bridge. Pages reach the bridge
// through the "ipc:" scheme or, where a custom scheme cannot be used, through
// this loopback origin; the app pages' connect-src admits both.
#pragma once

#include <string_view>

namespace telvo::manifest {

inline constexpr std::string_view kIpcHttpOrigin = "http://ipc.localhost";

}  // namespace telvo::manifest
