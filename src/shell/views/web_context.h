// Web contexts: one WebKitWebContext with its own website data manager per
// data folder, shared by every web view that names the folder (so cookies
// and log-in state are shared between those views). Every context serves the
// app-page scheme (shell/views/app_scheme.h), registered as secure and CORS-enabled,
// and hands its downloads to the hook of the web view that started them.
//
// Folders:
//   named folder F     data in F, cache in F/cache, cookies in F/cookies.sqlite
//   none (default)     data in app_data_dir()/webview, cache in
//                      g_get_user_cache_dir()/<identifier>/webview, cookies in
//                      the data folder's cookies.sqlite; WebKit's own default
//                      folders when the application folders are unknown
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/application.h"
#include "shell/core/glib_ptr.h"

namespace telvo::shell {

// The contexts of one application, by data folder. Main thread only.
class WebContexts {
 public:
  WebKitWebContext* find(const std::filesystem::path& data_folder) const;
  void add(std::filesystem::path data_folder, GObjectPtr<WebKitWebContext> context);
  template <typename Visit>
  void for_each(Visit visit) const {
    for (const auto& [folder, context] : contexts_) visit(context.get());
  }

 private:
  // The default context is kept under the empty path.
  std::map<std::filesystem::path, GObjectPtr<WebKitWebContext>> contexts_;
};

// The context for a data folder (none: the default folders), created at its
// first use. Main thread only.
WebKitWebContext* web_context_for(const AppHandle& app,
                                  const std::optional<std::filesystem::path>& data_folder);

// Pages of these origins ("https://host[:port]") hold the notification
// permission from their first load, in every context: Notification.permission
// is "granted" and no permission request is made. Other origins keep WebKit's
// default. Web processes started before the call keep what they had, so set-up
// calls it before the first web view. Main thread only.
void grant_notification_permission(const AppHandle& app, std::vector<std::string> origins);

}  // namespace telvo::shell
