#include "shell/views/webview.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <utility>

#include "log/log.h"
#include "shell/core/app_shared.h"
#include "shell/core/webkit_ptr.h"
#include "shell/ipc/ipc_bridge.h"
#include "shell/print/print_guard.h"
#include "shell/views/app_scheme.h"
#include "shell/views/page_channel.h"
#include "shell/views/page_tickets.h"
#include "shell/views/web_context.h"
#include "shell/web_process/document_rules.h"
#include "shell/web_process/protocol.h"

namespace telvo::shell {
namespace {

constexpr char kViewDataKey[] = "telvo-webview";
constexpr char kLoopEnded[] = "ana iş parçacığına ulaşılamadı: olay döngüsü bitti";

struct AskedNavigation {
  std::string uri;
  bool user_gesture = false;
  PageTickets::Clock::time_point asked;
};

// What the shell keeps on each of its views; freed with the view.
struct ViewData {
  std::string label;
  std::optional<std::string> initialization_script;
  // The web origin the main frame keeps to; "" for none.
  std::string kept_origin;
  // The web origin of the program's own documents; "" for none.
  std::string own_origin;
  WebViewHooks hooks;
  // The app page the shell itself is loading into the view, until that load
  // is committed (WebKit may ask about one navigation more than once).
  std::string shell_load;
  // The latest web navigations asked for in the view, any frame's, whether
  // a person asked for each and when: their responses come without that.
  std::deque<AskedNavigation> recent_navigations;
  // The web process that made the view's latest page, as it said hello.
  std::optional<std::int64_t> web_process;
  // What the page's guards vouched for, and the person's acts on the view.
  PageTickets tickets;
  // A document of another origin opened the view (or the view that did was
  // opened so): its documents print only on a person's act in it.
  bool opened_by_other = false;
  // The keys held down on the view, the key last pressed and the key last
  // released, with when (X server time): a key's repeated presses are one
  // act, and so is a press WebKit hands back to the view.
  std::vector<guint16> keys_down;
  std::optional<std::pair<guint16, guint32>> pressed_key;
  std::optional<std::pair<guint16, guint32>> released_key;
};

constexpr std::size_t kRecentNavigations = 64;

void free_view_data(gpointer data) { delete static_cast<ViewData*>(data); }

ViewData* view_data(WebKitWebView* view) {
  return static_cast<ViewData*>(g_object_get_data(G_OBJECT(view), kViewDataKey));
}

// Runs a hook inside a GLib callback: nothing may be thrown through GLib.
template <typename F>
bool run_hook(const ViewData& data, const char* hook, F&& call) noexcept {
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    TELVO_ERROR(log::kTargetRoot, "web görünümü işleyicisi başarısız", {"label", data.label},
                {"hook", hook}, {"error", e.what()});
  } catch (...) {
    TELVO_ERROR(log::kTargetRoot, "web görünümü işleyicisi başarısız", {"label", data.label},
                {"hook", hook}, {"error", "bilinmeyen"});
  }
  return false;
}

// Schemes whose loads WebKit answers with a response of its own; their
// navigations are judged at that response, where the main frame is known.
bool judged_at_response(const char* uri) {
  // Lower-cased and interned: nothing to free.
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
  if (!scheme) return false;
  const std::string_view name(scheme);
  constexpr std::array<std::string_view, 5> kAnswered{"http", "https", "data", "blob", "file"};
  for (std::string_view answered : kAnswered) {
    if (name == answered) return true;
  }
  return false;
}

void remember_navigation(ViewData& data, const char* uri, bool user_gesture) {
  if (data.recent_navigations.size() == kRecentNavigations) data.recent_navigations.pop_front();
  data.recent_navigations.push_back(
      AskedNavigation{uri ? uri : "", user_gesture, PageTickets::Clock::now()});
}

// The latest navigation to `uri` asked for in the view; null when none is
// remembered.
const AskedNavigation* asked_navigation(const ViewData& data, const char* uri) {
  const std::string_view wanted = uri ? uri : "";
  for (auto it = data.recent_navigations.rbegin(); it != data.recent_navigations.rend(); ++it) {
    if (it->uri == wanted) return &*it;
  }
  return nullptr;
}

bool asked_by_person(const ViewData& data, const char* uri) {
  const AskedNavigation* asked = asked_navigation(data, uri);
  return asked && asked->user_gesture;
}

// The web origin a request's Referer names; "" for none.
std::string referrer_origin(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return web_process::web_origin(referrer);
}

// What WebKit does with a response it is left to handle: save it as a
// download when it cannot show it or the server marks it an attachment.
bool becomes_download(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  char* disposition = nullptr;
  if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) {
    return false;
  }
  const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

void load(WebKitWebView* view, const std::string& url) {
  if (ViewData* data = view_data(view)) data->shell_load = is_app_page_url(url) ? url : "";
  webkit_web_view_load_uri(view, url.c_str());
}

// A navigation asked for (not yet answered): who asked, and how.
NavigationRequest action_request(ViewData& data, WebKitNavigationAction* action, const char* uri) {
  NavigationRequest request;
  request.url = uri ? uri : "";
  request.user_gesture = webkit_navigation_action_is_user_gesture(action);
  const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
  request.history =
      type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD || type == WEBKIT_NAVIGATION_TYPE_RELOAD;
  request.from_shell = !data.shell_load.empty() && data.shell_load == request.url &&
                       type == WEBKIT_NAVIGATION_TYPE_OTHER;
  return request;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<ViewData*>(user_data)->shell_load.clear();
}

void on_notify_title(WebKitWebView* view, GParamSpec*, gpointer user_data) {
  const auto& data = *static_cast<ViewData*>(user_data);
  const char* title = webkit_web_view_get_title(view);
  run_hook(data, "title", [&] { data.hooks.title_changed(view, title ? title : ""); });
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
  auto& data = *static_cast<ViewData*>(user_data);
  NavigationRequest navigation;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (judged_at_response(uri)) {
      remember_navigation(data, uri, action && webkit_navigation_action_is_user_gesture(action));
      return FALSE;
    }
    if (!action || !data.hooks.navigation_policy) return FALSE;
    navigation = action_request(data, action, uri);
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link or form asks for a new window: WebKit asks here first, inside
    // the activation, and makes the window ("create") after the answer.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    data.tickets.new_window_asked(uri ? uri : "", referrer_origin(request),
                                  PageTickets::Clock::now());
    return FALSE;
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      // A frame inside the page saves a file only when a person asked for it.
      if (!becomes_download(response) || asked_by_person(data, uri)) return FALSE;
      TELVO_INFO(log::kTargetDownload, "çerçevenin kullanıcı hareketsiz indirmesi reddedildi");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Addresses of other schemes were judged when they were asked for.
    if (!data.hooks.navigation_policy || !judged_at_response(uri)) return FALSE;
    navigation.url = uri ? uri : "";
  } else {
    return FALSE;
  }
  bool allow = false;
  // A hook that fails refuses.
  run_hook(data, "navigation", [&] { allow = data.hooks.navigation_policy(view, navigation); });
  if (allow) return FALSE;  // WebKit's own handling (show, or download)
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A load of the main frame that failed before any response came was never
// judged (connection refused, no such host, a TLS failure): judge it now, so
// that an address the view must not show is refused, and the page stays,
// instead of ending on WebKit's error page.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer user_data) {
  // A load the web process refused before it was sent was judged then: the
  // page stays.
  if (g_strcmp0(failing_uri, web_process::kRefusedLoadAddress) == 0) return TRUE;
  // Our own refusal and a stopped load end here too; they need nothing more.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      !judged_at_response(failing_uri)) {
    return FALSE;
  }
  const auto& data = *static_cast<ViewData*>(user_data);
  bool allow = false;
  NavigationRequest navigation;
  navigation.url = failing_uri ? failing_uri : "";
  run_hook(data, "navigation", [&] { allow = data.hooks.navigation_policy(view, navigation); });
  return allow ? FALSE : TRUE;  // TRUE: no error page
}

// The view's web process refused a load of its main frame before sending it:
// it left the kept origin. The policy judges the address now, to hand it
// out, when the program's own documents started the navigation (its
// referrer is theirs). Any other document's (or one that sent no referrer,
// as any document may choose) takes a person's act that came before the
// navigation was asked for, one address for each act; one that named
// another origin, an act in a document of that origin.
void on_refused_load(WebKitWebView* view, ViewData& data, GVariant* params) {
  if (!data.hooks.navigation_policy || !params ||
      !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) {
    return;
  }
  const char* uri = nullptr;
  const char* referrer = nullptr;
  g_variant_get(params, "(&s&s)", &uri, &referrer);
  // Only what the web process may refuse: a load that leaves the kept origin.
  if (!web_process::leaves_kept_origin(data.kept_origin, uri)) return;
  const std::string initiator = web_process::web_origin(referrer);
  if (data.own_origin.empty() || initiator != data.own_origin) {
    // The report of the act the navigation came of was sent before it.
    read_waiting_requests();
    const PageTickets::Clock::time_point now = PageTickets::Clock::now();
    PageTickets::Payer payer;
    payer.other_document = !initiator.empty() && !data.own_origin.empty();
    payer.origin = initiator;
    if (const AskedNavigation* asked = asked_navigation(data, uri)) payer.asked = asked->asked;
    if (!data.tickets.act_unused(PageTickets::Action::HandOut, PageTickets::kActLasts, now,
                                 payer)) {
      TELVO_DEBUG(log::kTargetRoot, "dış adres açılmadı", {"label", data.label},
                  {"reason", "kullanıcı istemedi"});
      return;
    }
    data.tickets.use_act(PageTickets::Action::HandOut);
  }
  NavigationRequest navigation;
  navigation.url = uri;
  navigation.user_gesture = asked_by_person(data, uri);
  run_hook(data, "navigation", [&] { data.hooks.navigation_policy(view, navigation); });
}

// Messages of the view's web process: a guard's end of its word, a refused
// load.
gboolean on_user_message_received(WebKitWebView* view, WebKitUserMessage* message,
                                  gpointer user_data) {
  auto& data = *static_cast<ViewData*>(user_data);
  const char* name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (g_strcmp0(name, web_process::kTicketEndMessage) == 0) {
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(u)"))) {
      guint32 word = 0;
      g_variant_get(params, "(u)", &word);
      data.tickets.end(word);
    }
    return TRUE;
  }
  if (g_strcmp0(name, web_process::kRefusedLoadMessage) == 0) {
    on_refused_load(view, data, params);
    return TRUE;
  }
  return FALSE;
}

// A view without WebKit's own menu: the menu is dropped before it shows.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer user_data) {
  const auto& data = *static_cast<ViewData*>(user_data);
  WebProcessEnd end = WebProcessEnd::Crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) end = WebProcessEnd::MemoryLimit;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) end = WebProcessEnd::Terminated;
  run_hook(data, "web-process", [&] { data.hooks.web_process_ended(view, end); });
}

bool draws_on_gpu(WebKitWebView* view) {
  return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)) !=
         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// A page asks for a new window. The program's own documents open what they
// like: a window asked for while their word stands (window.open), or the
// one a link or form of theirs asked for. A document of another origin
// opens one for a person's fresh act in a document of the origin that asks:
// the one its referrer names or, when it names none, the one whose guard
// vouched for it; one window for each act (and, for a window at another
// site, which goes to the desktop's browser, that act's one address), and
// the window counts as opened by another origin. A request that names no
// other origin and that no guard vouched for (a frame that runs no script,
// a link WebKit follows on a page's behalf) opens nothing in a view that
// shows the program's own documents: no act can be known to be its asker's.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer user_data) {
  auto& data = *static_cast<ViewData*>(user_data);
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* requested = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string uri = requested ? requested : "";
  // The guard's word and the report of the act were sent before the request.
  read_waiting_requests();
  const PageTickets::Clock::time_point now = PageTickets::Clock::now();
  PageTickets& tickets = data.tickets;
  const std::string named = referrer_origin(request);
  std::optional<PageTickets::Voucher> word = tickets.current(PageTickets::Action::Open, now);
  if (word) {
    tickets.use(PageTickets::Action::Open, now);
    // A referrer names the document that sent the request: no other one's
    // word stands for it (a link's or form's word is taken only so).
    if (!named.empty() && named != word->origin) word.reset();
  } else {
    word = tickets.take_window(uri, named, now);
  }
  const bool own = word && word->grant == PageTickets::Grant::Own;
  if (!own) {
    const std::string& site = data.own_origin.empty() ? data.kept_origin : data.own_origin;
    const bool elsewhere = !site.empty() && web_process::leaves_kept_origin(site, uri.c_str());
    // A view without documents of the program's own has no page channel:
    // no document reports its acts there, and any act on it pays.
    PageTickets::Payer payer;
    payer.other_document = !data.own_origin.empty();
    if (!named.empty() && named != data.own_origin) {
      payer.origin = named;
    } else if (word) {
      payer.origin = word->origin;
    }
    const auto unused = [&](PageTickets::Action paid) {
      return tickets.act_unused(paid, PageTickets::kActLasts, now, payer);
    };
    if ((payer.other_document && !word && payer.origin.empty()) ||
        !unused(PageTickets::Action::Open) ||
        (elsewhere && !unused(PageTickets::Action::HandOut))) {
      TELVO_DEBUG(log::kTargetRoot, "yeni pencere isteği reddedildi", {"label", data.label},
                  {"reason", "kullanıcı istemedi"});
      return nullptr;
    }
    tickets.use_act(PageTickets::Action::Open);
    if (elsewhere) tickets.use_act(PageTickets::Action::HandOut);
  }
  WebKitWebView* made = nullptr;
  run_hook(data, "new-window", [&] { made = data.hooks.new_window(view, uri); });
  if (!made) return nullptr;
  if (ViewData* opened = view_data(made)) opened->opened_by_other = data.opened_by_other || !own;
  return GTK_WIDGET(made);
}

// A person's click or key press on the view: it pays for one print dialog,
// one new window and one address for the desktop that the program's own
// documents did not ask for. A key held down is one act: its repeated
// presses come with no release between, or (where the X server cannot say
// it repeats) each after a release stamped with the press's own time. A
// press the page did not take WebKit hands back to the view, the same event
// again, often after its release on a busy machine: it is no new act.
gboolean on_person_input(GtkWidget*, GdkEvent* event, gpointer user_data) {
  auto& data = *static_cast<ViewData*>(user_data);
  std::vector<guint16>& down = data.keys_down;
  if (event->type == GDK_KEY_PRESS) {
    const std::pair press{event->key.hardware_keycode, event->key.time};
    const bool repeated = std::find(down.begin(), down.end(), press.first) != down.end() ||
                          data.released_key == press || data.pressed_key == press;
    data.released_key.reset();
    if (repeated) return FALSE;
    data.pressed_key = press;
    down.push_back(press.first);
  } else if (event->type == GDK_KEY_RELEASE) {
    std::erase(down, event->key.hardware_keycode);
    data.released_key = std::pair{event->key.hardware_keycode, event->key.time};
    return FALSE;
  } else if (event->type == GDK_FOCUS_CHANGE) {
    down.clear();  // what is released elsewhere is not seen here
    return FALSE;
  } else if (event->type != GDK_BUTTON_PRESS) {
    return FALSE;
  }
  data.tickets.person_acted(PageTickets::Clock::now());
  return FALSE;  // the page gets the event as ever
}

// WebKit asks the view before a document reads the clipboard from script
// (a paste, during a person's act only): allowed when a document of the
// program's own said it pastes now, denied for every other (documents of
// other sites never read the clipboard). The request does not say whose
// document asks, so the word stands for one request and a short while.
gboolean on_clipboard_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                 gpointer user_data) {
  if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
  const std::string& label = static_cast<ViewData*>(user_data)->label;
  if (take_paste_word(view)) {
    TELVO_DEBUG(log::kTargetRoot, "sayfanın panodan okumasına izin verildi", {"label", label});
    webkit_permission_request_allow(request);
    return TRUE;
  }
  TELVO_DEBUG(log::kTargetRoot, "sayfanın panodan okuması reddedildi", {"label", label});
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_page_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer user_data) {
  static_cast<ViewData*>(user_data)->tickets.forget_page();
}

Result<WebViewHandle> create_now(const AppHandle& app, WebViewSpec& spec) {
  WindowRegistry& registry = app.shared()->windows;
  if (spec.label.empty()) return fail("web görünümü etiketi boş");
  if (registry.contains(spec.label)) return fail("etiket zaten kullanılıyor: " + spec.label);
  GtkBox* box = registry.find_box(spec.window_label);
  if (!box) return fail("pencere bulunamadı: " + spec.window_label);

  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  // Script access to the clipboard stays off (WebKit's default): every realm
  // of every frame is held to a browser's rule, and the program's own
  // documents copy and paste through their guard (WebViewSpec::own_origin),
  // WebKit's own paste on their word (on_clipboard_permission).
  std::string own_origin = spec.own_origin ? web_process::web_origin(spec.own_origin->c_str()) : "";
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  // WebKit builds a new window's page before it sees the view's settings,
  // drawn as its opener's; switching a living page between the GPU and the
  // CPU takes its web process down. Only a new window comes with related_view
  // here: a view related by label (resolved below) gets a page of its own,
  // built with these settings, so it keeps the drawing it asked for.
  if (spec.related_view) spec.gpu_rendering = draws_on_gpu(spec.related_view.get());
  if (!spec.gpu_rendering) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  // A related view takes its web context from the view it is related to. The
  // IPC entry point and the initialisation script come from the shell's
  // web-process extension (shell/ipc/ipc_bridge.h), which asks this view for its
  // own script: a user content manager is not per view, as WebKit gives a
  // new window its opener's.
  if (!spec.related_view && spec.related_label) {
    if (WebKitWebView* related = registry.find_webview(*spec.related_label)) {
      spec.related_view = GObjectPtr<WebKitWebView>::ref(related);
    }
  }
  gpointer object = spec.related_view
                        ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                       spec.related_view.get(), "settings", settings.get(), nullptr)
                        : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                       web_context_for(app, spec.data_folder), "settings",
                                       settings.get(), nullptr);
  auto view = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(object)));
  connect_ipc_bridge(app, view.get());
  GtkWidget* widget = GTK_WIDGET(view.get());

  // Only a view with a policy keeps to an origin: the policy judges what its
  // web process refuses.
  std::string kept_origin = spec.kept_origin && spec.hooks.navigation_policy
                                ? web_process::web_origin(spec.kept_origin->c_str())
                                : std::string();
  auto* data = new ViewData{spec.label,
                            std::move(spec.initialization_script),
                            std::move(kept_origin),
                            std::move(own_origin),
                            std::move(spec.hooks),
                            {},
                            {},
                            {},
                            {},
                            false,
                            {},
                            {},
                            {}};
  g_object_set_data_full(G_OBJECT(widget), kViewDataKey, data, free_view_data);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_person_input), data);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_person_input), data);
  g_signal_connect(widget, "key-release-event", G_CALLBACK(on_person_input), data);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_person_input), data);
  g_signal_connect(widget, "user-message-received", G_CALLBACK(on_user_message_received), data);
  g_signal_connect(widget, "permission-request", G_CALLBACK(on_clipboard_permission), data);
  g_signal_connect(widget, "web-process-terminated", G_CALLBACK(on_page_gone), data);
  if (data->hooks.title_changed) {
    g_signal_connect(widget, "notify::title", G_CALLBACK(on_notify_title), data);
  }
  // Every view: frames' downloads are judged whether or not the view guards
  // its navigations.
  g_signal_connect(widget, "decide-policy", G_CALLBACK(on_decide_policy), data);
  if (data->hooks.navigation_policy) {
    g_signal_connect(widget, "load-changed", G_CALLBACK(on_load_changed), data);
    g_signal_connect(widget, "load-failed", G_CALLBACK(on_load_failed), data);
  }
  if (data->hooks.new_window) g_signal_connect(widget, "create", G_CALLBACK(on_create), data);
  if (data->hooks.web_process_ended) {
    g_signal_connect(widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated), data);
  }

  guard_printing(view.get());
  if (data->hooks.created) run_hook(*data, "created", [&] { data->hooks.created(view.get()); });
  if (!spec.accept_drops) gtk_drag_dest_unset(widget);
  if (spec.keep_visibility_on_show_all) gtk_widget_set_no_show_all(widget, TRUE);
  if (spec.muted) webkit_web_view_set_is_muted(view.get(), TRUE);
  if (!spec.context_menu) {
    g_signal_connect(widget, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  }

  gtk_box_pack_start(box, widget, TRUE, TRUE, 0);
  registry.add_webview(spec.label, spec.window_label, view.get());
  if (spec.visible) gtk_widget_show(widget);
  if (spec.focus) gtk_widget_grab_focus(widget);
  if (!spec.url.empty()) load(view.get(), webview_url(spec.url));

  TELVO_DEBUG(log::kTargetRoot, "web görünümü oluşturuldu", {"label", spec.label},
              {"window", spec.window_label});
  return WebViewHandle{spec.label};
}

}  // namespace

const char* web_process_end_name(WebProcessEnd end) {
  switch (end) {
    case WebProcessEnd::Crashed:
      return "crashed";
    case WebProcessEnd::MemoryLimit:
      return "memory-limit";
    case WebProcessEnd::Terminated:
      return "terminated";
  }
  return "crashed";
}

Result<WebViewHandle> create_webview(const AppHandle& app, WebViewSpec spec) {
  if (app.shared()->on_main_thread()) return create_now(app, spec);

  // A task that the queue drops unrun (the loop ended first) breaks the
  // promise, which ends the wait below.
  // Only the task owns the promise.
  auto promise = std::make_shared<std::promise<Result<WebViewHandle>>>();
  auto future = promise->get_future();
  auto pending = std::make_shared<WebViewSpec>(std::move(spec));
  std::weak_ptr<AppShared> weak = app.shared();
  const bool posted = app.post([weak, promise = std::move(promise), pending = std::move(pending)] {
    auto shared = weak.lock();
    if (!shared) return;
    promise->set_value(create_now(AppHandle(std::move(shared)), *pending));
  });
  if (!posted) return fail(kLoopEnded);
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail(kLoopEnded);
  }
}

WebKitWebView* find_webview(const AppHandle& app, std::string_view label) {
  if (!app.shared()->on_main_thread()) return nullptr;
  return app.shared()->windows.find_webview(label);
}

std::optional<std::string> webview_label(WebKitWebView* view) {
  const ViewData* data = view ? view_data(view) : nullptr;
  if (!data) return std::nullopt;
  return data->label;
}

std::optional<std::int64_t> webview_web_process(WebKitWebView* view) {
  const ViewData* data = view ? view_data(view) : nullptr;
  if (!data) return std::nullopt;
  return data->web_process;
}

void note_webview_web_process(WebKitWebView* view, std::int64_t process_id) {
  ViewData* data = view ? view_data(view) : nullptr;
  if (!data) return;
  data->web_process = process_id;
  data->tickets.forget_page();
  TELVO_DEBUG(log::kTargetRoot, "web sayfası açıldı", {"label", data->label},
              {"web_process", static_cast<long long>(process_id)});
}

std::optional<std::string> webview_initialization_script(WebKitWebView* view) {
  const ViewData* data = view ? view_data(view) : nullptr;
  if (!data) return std::nullopt;
  return data->initialization_script;
}

std::string webview_kept_origin(WebKitWebView* view) {
  const ViewData* data = view ? view_data(view) : nullptr;
  return data ? data->kept_origin : std::string();
}

std::string webview_own_origin(WebKitWebView* view) {
  const ViewData* data = view ? view_data(view) : nullptr;
  return data ? data->own_origin : std::string();
}

PageTickets* webview_tickets(WebKitWebView* view) {
  ViewData* data = view ? view_data(view) : nullptr;
  return data ? &data->tickets : nullptr;
}

bool webview_opened_by_other(WebKitWebView* view) {
  const ViewData* data = view ? view_data(view) : nullptr;
  return data && data->opened_by_other;
}

std::vector<std::string> webview_labels(const AppHandle& app) {
  if (!app.shared()->on_main_thread()) return {};
  return app.shared()->windows.webview_labels();
}

Result<std::size_t> pin_webview_height(const AppHandle& app, std::string_view label,
                                       std::int32_t height) {
  WebKitWebView* view = find_webview(app, label);
  if (!view) return fail("web görünümü bulunamadı: " + std::string(label));
  GtkWidget* widget = GTK_WIDGET(view);
  GtkWidget* box = gtk_widget_get_parent(widget);
  if (!box || !GTK_IS_BOX(box)) return fail("web görünümü bir kutuda değil: " + std::string(label));
  std::size_t views = 0;
  GListPtr children(gtk_container_get_children(GTK_CONTAINER(box)));
  for (GList* item = children.get(); item; item = item->next) {
    if (WEBKIT_IS_WEB_VIEW(item->data)) ++views;
  }
  gtk_widget_set_size_request(widget, -1, height);
  gtk_box_set_child_packing(GTK_BOX(box), widget, FALSE, FALSE, 0, GTK_PACK_START);
  return views;
}

double screen_resolution() {
  GdkScreen* screen = gdk_screen_get_default();
  return screen ? gdk_screen_get_resolution(screen) : -1.0;
}

bool with_webview(const AppHandle& app, std::string label,
                  std::function<void(WebKitWebView*)> task) {
  if (app.shared()->on_main_thread()) {
    WebKitWebView* view = app.shared()->windows.find_webview(label);
    if (!view) return false;
    task(view);
    return true;
  }
  std::weak_ptr<AppShared> weak = app.shared();
  return app.post([weak, label = std::move(label), task = std::move(task)] {
    const auto shared = weak.lock();
    if (!shared) return;
    if (WebKitWebView* view = shared->windows.find_webview(label)) task(view);
  });
}

bool set_webview_visible(const AppHandle& app, std::string label, bool visible) {
  return with_webview(app, std::move(label), [visible](WebKitWebView* view) {
    gtk_widget_set_visible(GTK_WIDGET(view), visible);
  });
}

bool focus_webview(const AppHandle& app, std::string label) {
  return with_webview(app, std::move(label),
                      [](WebKitWebView* view) { gtk_widget_grab_focus(GTK_WIDGET(view)); });
}

bool eval_script(const AppHandle& app, std::string label, std::string script) {
  return with_webview(app, std::move(label), [script = std::move(script)](WebKitWebView* view) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

bool reload_webview(const AppHandle& app, std::string label) {
  return with_webview(app, std::move(label),
                      [](WebKitWebView* view) { webkit_web_view_reload(view); });
}

bool close_webview(const AppHandle& app, std::string label) {
  return with_webview(app, std::move(label),
                      [](WebKitWebView* view) { gtk_widget_destroy(GTK_WIDGET(view)); });
}

bool navigate_webview(const AppHandle& app, std::string label, std::string url) {
  return with_webview(app, std::move(label),
                      [url = webview_url(url)](WebKitWebView* view) { load(view, url); });
}

bool admit_download(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  ViewData* data = view ? view_data(view) : nullptr;
  if (!data || !data->hooks.download_allowed) return true;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  DownloadRequest asked;
  asked.url = uri ? uri : "";
  asked.user_gesture = asked_by_person(*data, uri);
  bool allow = false;
  // A hook that fails refuses.
  run_hook(*data, "download-allowed", [&] { allow = data->hooks.download_allowed(view, asked); });
  return allow;
}

void dispatch_download(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  ViewData* data = view ? view_data(view) : nullptr;
  if (!data || !data->hooks.download) return;
  run_hook(*data, "download", [&] { data->hooks.download(view, download); });
}

}  // namespace telvo::shell
