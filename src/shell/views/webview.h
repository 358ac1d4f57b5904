// Child web views: WebKitGTK views packed into a window's box (shell/views/window.h)
// and found again by label.
//
//   WebViewSpec spec;
//   spec.label = "bar";
//   spec.url = "bar.html";                    // an app page
//   auto made = create_webview(app, std::move(spec));
//   if (!made) log(made.error());
//
// Every GTK and WebKit call runs on the main thread. Called there, the
// operations below run at once, before they return. Called on another
// thread, create_webview posts to the main thread and waits for the answer;
// the other requests are queued to the main thread and run there in the
// order in which they were made.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "shell/core/application.h"
#include "shell/core/glib_ptr.h"
#include "shell/views/navigation_request.h"
#include "shell/views/page_tickets.h"

namespace telvo::shell {

// Why a view's web process ended.
enum class WebProcessEnd { Crashed, MemoryLimit, Terminated };

// As the log prints it: "crashed", "memory-limit", "terminated".
const char* web_process_end_name(WebProcessEnd end);

// Handlers a web view carries; each is optional and runs on the main thread.
struct WebViewHooks {
  // The page's title changed (the empty text when it has none).
  std::function<void(WebKitWebView* view, const std::string& title)> title_changed;

  // Consulted for navigations of the view's own (main) frame; false refuses
  // the navigation, which is then dropped silently. Frames inside a page are
  // not the view's navigation and are not judged: WebKitGTK's navigation
  // actions do not say which frame navigates, so loads that WebKit answers
  // itself (http, https, data, blob, file and the app-page scheme) are judged
  // at the response, where WebKit marks the main frame's document, before
  // anything is shown; the view shows nothing of a refused one. A load of an
  // "http" or "https" address outside the view's kept origin
  // (WebViewSpec::kept_origin) is refused by the view's web process before
  // its request is sent, redirects included, and judged here afterwards,
  // but only when the program's own top document started the load or a
  // person's act in a document of another origin pays for it (one address
  // for each act; shell/views/page_tickets.h): else it is dropped. Without
  // a kept origin such a request has been sent by the time it is judged.
  // Addresses of every other scheme (mailto, tel, about, ...) never reach a
  // response and are judged when the navigation is asked for,
  // whatever frame asks; so are the shell's own app pages, which frames never
  // get. A main-frame load that fails before any response (nothing listens,
  // no such host) is judged when it fails; refused, the view keeps its page
  // instead of showing an error page.
  std::function<bool(WebKitWebView* view, const NavigationRequest& request)> navigation_policy;

  // A page asks for a new window (WebKit's "create" signal) for `uri` (empty
  // when the request names none). Returns the web view that shows it,
  // typically one created with `related_view` = view, or null for no window.
  // WebKit takes no reference of its own on the returned view. Without this
  // hook no new windows open. Asked only for what the program's own
  // documents open (own_origin: window.open, and the window one of their
  // links or forms asks for) and, for any other request, once for each
  // person's click or key press in a document of another origin in the view
  // (in a view without an own origin, on the view; an address of another
  // site then counts as that act's one address for the desktop); the view
  // returned for such a request counts as opened by another origin
  // (webview_opened_by_other).
  std::function<WebKitWebView*(WebKitWebView* view, const std::string& uri)> new_window;

  // The view has been built, before it is packed or loads anything: for
  // handlers of the view's own widget signals.
  std::function<void(WebKitWebView* view)> created;

  // A download started from this view (routed from its web context), once
  // download_allowed has let it through.
  std::function<void(WebKitWebView* view, WebKitDownload* download)> download;

  // Consulted when a download from this view starts, before its destination
  // is chosen and before anything is written; false cancels it, and no other
  // hook hears of it. Without this hook every download goes on.
  std::function<bool(WebKitWebView* view, const DownloadRequest& request)> download_allowed;

  // The web process that showed the view's page ended (it crashed, was
  // killed, or went over its memory limit); every view that process served
  // gets this. The view stays, empty, until it loads again (reload_webview).
  using WebProcessEnded = std::function<void(WebKitWebView* view, WebProcessEnd end)>;
  WebProcessEnded web_process_ended;
};

struct WebViewSpec {
  // Unique across windows and web views.
  std::string label;
  std::string window_label = "main";
  // An absolute URL, or the path of an app page ("offline.html"), which
  // loads from the app-page scheme. Empty: nothing is loaded; a view made for
  // the new-window hook must load nothing, as WebKit loads the requested page
  // into it.
  std::string url;
  // Logical position and size. Inside a window's box they are not applied:
  // views are packed in creation order and share the box's height.
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  // With a navigation policy: an "http" or "https" address whose origin
  // (scheme, host, port) the policy lets the main frame keep to, while it
  // refuses every other http or https origin. Loads of the main frame to any
  // other such origin are then refused before their request leaves, and the
  // policy is asked about them after (to hand them out). None: every load is
  // sent and judged at its response.
  std::optional<std::string> kept_origin;
  // Runs at the start of every top-level document the view loads (with an
  // own_origin: every one of that origin, as the web process reads it);
  // frames inside a page do not get it. A view made for a page's new window
  // gets its own, not its opener's.
  std::optional<std::string> initialization_script;
  // An "http" or "https" address whose origin's documents are the program's
  // own (where every frame around them is of that origin too). They paste
  // and copy from script without a click, through their guard and the view
  // (shell/web_process/document_guard.h), print under the shell's print
  // gate, and open new windows as they like. The view's setting for script
  // access to the clipboard stays off, so WebKit holds every document to a
  // browser's rule, and the guard holds documents of every other origin to
  // a tighter one: no paste from script, a copy or cut only during their own
  // user activation, a print only at a person's request in them. None: no
  // document is the program's own.
  std::optional<std::string> own_origin;
  // Take the keyboard focus when created.
  bool focus = false;
  // False: nothing can be dropped on the view (no drag-and-drop target).
  bool accept_drops = true;
  // False: the view starts hidden.
  bool visible = true;
  // True: a show-all of its window leaves the view's visibility as it is.
  bool keep_visibility_on_show_all = false;
  // True: the page plays no sound.
  bool muted = false;
  // False: a right-click shows no menu of WebKit's (Back, Reload, ...); the
  // page still gets its contextmenu event.
  bool context_menu = true;
  // False: the page is drawn on the CPU. Its web process then sets up no GPU
  // rendering, which saves memory and start-up time for a simple page.
  // Ignored with related_view: a new window is drawn as the view that asked
  // for it.
  bool gpu_rendering = true;
  // The website data folder (cookies, storage); none: the default folders
  // (shell/views/web_context.h). Ignored with a related view, which fixes the
  // context.
  std::optional<std::filesystem::path> data_folder;
  // The view that asked for this one (a new window): the new view shares its
  // web process and context. The reference is taken over.
  GObjectPtr<WebKitWebView> related_view;
  // Without related_view: the label of a living view whose web process and
  // context the new view shares (WebKit still gives it a process of its own
  // when it goes to another site). No view with that label: the new view is
  // made as without it.
  std::optional<std::string> related_label;
  WebViewHooks hooks;
};

// The result of create_webview: the label of the new view.
struct WebViewHandle {
  std::string label;
};

// Builds the view, packs it at the end of its window's box (expand, fill, no
// padding), registers its label and starts loading. Errors: the label is
// taken, the window does not exist, the main thread cannot be reached (the
// event loop has ended).
Result<WebViewHandle> create_webview(const AppHandle& app, WebViewSpec spec);

// The view with this label, or null. Main thread only.
WebKitWebView* find_webview(const AppHandle& app, std::string_view label);

// The label the shell gave a view; none for a view it did not create.
std::optional<std::string> webview_label(WebKitWebView* view);

// The process id of the web process that last made a page for the view, as
// that process reported it; none before the first page.
std::optional<std::int64_t> webview_web_process(WebKitWebView* view);

// Notes the web process that made a page for the view. Called by the IPC
// bridge when the page says hello.
void note_webview_web_process(WebKitWebView* view, std::int64_t process_id);

// The initialisation script the view was made with; none when it has none or
// is not the shell's.
std::optional<std::string> webview_initialization_script(WebKitWebView* view);

// The web origin (shell/web_process/document_rules.h) of the view's kept
// origin; "" when it keeps none.
std::string webview_kept_origin(WebKitWebView* view);

// The web origin (shell/web_process/document_rules.h) of the program's own
// documents (WebViewSpec::own_origin); "" for none or a view the shell did
// not make.
std::string webview_own_origin(WebKitWebView* view);

// What the view's page vouched for and the person's acts on the view
// (shell/views/page_tickets.h); null for a view the shell did not create.
// Main thread.
PageTickets* webview_tickets(WebKitWebView* view);

// Whether a document of another origin opened the view, or the view that
// opened it was opened so (its documents print only on a person's act).
bool webview_opened_by_other(WebKitWebView* view);

// The labels of the living web views, in creation order. Main thread only.
std::vector<std::string> webview_labels(const AppHandle& app);

// Fixes the view's height at `height` GTK pixels, with no share of its
// box's extra space, at the start of the box. Main thread. Gives the
// number of web views in the box; fails when no view has the label.
Result<std::size_t> pin_webview_height(const AppHandle& app, std::string_view label,
                                       std::int32_t height);

// The screen's resolution in dots per inch as GDK reports it; -1 when there
// is none. Main thread.
double screen_resolution();

// Runs `task` with the view on the main thread (see the top of this file).
// False when posting failed or, on the main thread, when the view is missing;
// a queued task whose view has gone by the time it runs is dropped.
bool with_webview(const AppHandle& app, std::string label,
                  std::function<void(WebKitWebView*)> task);

// Shows or hides the view. Same rules and result as with_webview.
bool set_webview_visible(const AppHandle& app, std::string label, bool visible);
// Gives the view the keyboard focus.
bool focus_webview(const AppHandle& app, std::string label);
// Runs a script in the view's main frame; its result is ignored.
bool eval_script(const AppHandle& app, std::string label, std::string script);
// Loads the view's page again (after its web process ended, too).
bool reload_webview(const AppHandle& app, std::string label);
// Destroys the view and frees its label.
bool close_webview(const AppHandle& app, std::string label);
// Loads an absolute URL, or an app page path, into the view.
bool navigate_webview(const AppHandle& app, std::string label, std::string url);

// Whether the view that started the download lets it go on (its
// download_allowed hook); true for a download of no view of the shell's, or
// of a view without the hook. Called by the web contexts when a download
// starts, on the main thread.
bool admit_download(WebKitDownload* download);

// Hands a download to the download hook of the view that started it.
// Called by the web contexts.
void dispatch_download(WebKitDownload* download);

}  // namespace telvo::shell
