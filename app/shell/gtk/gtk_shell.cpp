#include "app/shell/gtk/gtk_shell.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <future>
#include <unistd.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "app/shell/bridge_protocol.h"
#include "app/shell/gtk/context_page.h"
#include "app/shell/gtk/software_drawing.h"
#include "app/shell/page_policy.h"
#include "core/util/json_record.h"

namespace zorvik {

using nlohmann::json;

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kHost = "localhost";
constexpr const char* kChannel = "zorvik";

constexpr AppOrigin kOrigin{kScheme, kHost};

// The address of a web view or request may be null.
bool is_app_origin(const char* uri) { return uri != nullptr && is_app_origin(kOrigin, uri); }

// A window the member cannot resize: the window manager is told that its
// smallest and largest size are the size the back end gives it.
void hold_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

int scale_of(GtkWidget* widget) { return std::max(1, gtk_widget_get_scale_factor(widget)); }

Monitor monitor_info(GdkMonitor* monitor) {
  Monitor out;
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  if (const char* model = gdk_monitor_get_model(monitor)) out.name = model;
  out.width = static_cast<uint32_t>(geometry.width * scale);
  out.height = static_cast<uint32_t>(geometry.height * scale);
  out.x = geometry.x * scale;
  out.y = geometry.y * scale;
  out.work_area = {work.x * scale, work.y * scale, static_cast<uint32_t>(work.width * scale),
                   static_cast<uint32_t>(work.height * scale)};
  out.scale_factor = scale;
  return out;
}

// How the web process ended, as the stop's text says it.
std::string termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "the launcher ended it";
  }
  return "reason " + std::to_string(static_cast<int>(reason));
}

}  // namespace

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool destroyed = false;
  // The view's page has finished loading, and no other load has started since.
  bool loaded = false;
  // The back end's last word on whether mouse input passes through the window.
  bool pass_clicks = false;
  // The page's document has told that it loaded (its load event came), and
  // the back end has been told; `round` moves on with every load that starts
  // and every end of the page's process, so that a late word of a document
  // gone is not taken for its successor's.
  bool page_ready = false;
  unsigned round = 0;
  // The view is hidden: its web process ended, and its page has not loaded
  // again since; whether it had the window's keyboard focus then.
  bool veiled = false;
  bool view_had_focus = false;
  // WebKit finds the view's web process unresponsive (it has not answered
  // an input event or a question for a few seconds).
  bool unanswering = false;
};

namespace {

// Mouse input passes through a window when the back end asks, and through an
// overlay (a transparent window: nothing of it shows without its page) from
// its creation until its page has loaded, whenever it has no loaded page and
// while its web process does not answer: a page that cannot draw never takes
// the clicks of what the member sees under it. The back end's wish comes
// back with the page.
void apply_input_shape(GtkShell::Window& w) {
  if (w.window == nullptr) return;
  if (w.pass_clicks || (w.spec.transparent && (!w.page_ready || w.unanswering))) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(w.window, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(w.window, nullptr);
  }
}

// The page's document is gone or going: until its successor has loaded, an
// overlay lets clicks through.
void page_gone(GtkShell::Window& w) {
  ++w.round;
  w.page_ready = false;
  apply_input_shape(w);
}

// The page's web process ended: WebKit goes on drawing the view with the dead
// page's last picture, unmoving, until the new process's first frame has come
// (a paused load waits seconds for that), and keeps that picture while its
// view is realized. The view is hidden and unrealized, which lets the picture
// go, until its page has loaded again: the main window shows its bare ground,
// an overlay nothing. Shown again, the view draws nothing until the new page's
// first frame. The keyboard's focus goes back to it.
void veil(GtkShell::Window& w) {
  if (w.view == nullptr || w.window == nullptr || w.veiled) return;
  w.veiled = true;
  GtkWidget* view = GTK_WIDGET(w.view);
  w.view_had_focus = gtk_window_get_focus(GTK_WINDOW(w.window)) == view;
  gtk_widget_hide(view);
  gtk_widget_unrealize(view);
}

void unveil(GtkShell::Window& w) {
  if (w.view == nullptr || !w.veiled) return;
  w.veiled = false;
  GtkWidget* view = GTK_WIDGET(w.view);
  gtk_widget_show(view);
  if (w.view_had_focus) gtk_widget_grab_focus(view);
}

// Asked of a page whose load WebKit reports finished: WebKit reports it,
// after the web process ended and the page loads again in a new one, before
// the new document has run its scripts (their listeners are not there yet).
// The document answers once its own load event has come.
constexpr char kPageReadyScript[] =
    "if (document.readyState !== 'complete')"
    "  await new Promise((loaded) => window.addEventListener('load', loaded, {once: true}));"
    "return true;";

// The question's way back: the window (by label) and its round when asked.
struct PageReadyTicket {
  GtkShell* shell;
  std::string label;
  unsigned round;
};

}  // namespace

// A page call waiting for its answer: WebKit's reply handle. Made, answered
// and released on the loop thread only; the shell keeps it by the call's
// number, which is all that reaches a worker.
//
// WebKit serialises an answer's value in the one script context it shares
// between all page messages and script results (a value of any other context
// is serialised there all the same, its text registered with a machine it
// does not belong to), and lets go of that context once it has not been used
// for ten seconds, making a new one when next needed. The message's own
// context is therefore not kept for the answer: a call held longer than that
// (a token renewal holds them about fifteen) would be answered in a context
// WebKit no longer uses, and the last answer would end it; either frees the
// answer's text while a script machine still lists it, and WebKit's
// allocator fails later ("Alloc bit not set"). The answer is made in the
// context of a script result that WebKit has just handed over, which is the
// one it uses at that moment.
struct PendingReply {
  const GtkShell* shell;
  WebKitScriptMessageReply* reply;
  std::string label;  // the window whose page sent the call
  PendingReply(const GtkShell* s, WebKitScriptMessageReply* r, std::string l)
      : shell(s), reply(r), label(std::move(l)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    // WebKit's objects are not for other threads: its allocator fails on a
    // release from one.
    assert(shell->on_loop_thread());
    webkit_script_message_reply_unref(reply);
  }
  // `context` is WebKit's script context of the moment (jsc_value_get_context
  // of a value it has just handed over).
  void answer(JSCContext* context, const std::string& text) {
    assert(shell->on_loop_thread());
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// What a page call's answer function carries to the dispatcher and its
// workers: the shell and the call's number. When the last copy goes without
// an answer (a command that dropped its call), the loop releases the reply,
// and WebKit answers the page with undefined.
struct ReplyTicket {
  GtkShell* shell;
  std::uint64_t id;
  std::atomic<bool> answered{false};
  ReplyTicket(GtkShell* s, std::uint64_t i) : shell(s), id(i) {}
  ReplyTicket(const ReplyTicket&) = delete;
  ReplyTicket& operator=(const ReplyTicket&) = delete;
  ~ReplyTicket() {
    if (answered.load()) return;
    GtkShell* s = shell;
    const std::uint64_t call = id;
    if (s->on_loop_thread())
      s->drop_reply(call);
    else
      s->post([s, call] { s->drop_reply(call); });
  }
};

struct ShellCallbacks {
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    w->destroyed = true;
    GtkShell* shell = w->shell;
    std::string label = w->spec.label;
    // The view and window are gone; keep the record until the shell ends so
    // that pending callbacks holding the pointer stay valid.
    w->view = nullptr;
    w->window = nullptr;
    if (!shell->ending_ && shell->handlers_.window_event)
      shell->handlers_.window_event(label, WindowEvent{WindowEventKind::Destroyed});
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (!w->shell->ending_ && w->shell->handlers_.window_event)
      w->shell->handlers_.window_event(w->spec.label, WindowEvent{WindowEventKind::CloseRequested});
    if (w->shell->ending_ || !w->spec.hide_on_close) return FALSE;  // the window is destroyed
    gtk_widget_hide(w->window);
    return TRUE;
  }

  static gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    const bool in = event->in != 0;
    if (in) gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
    if (!w->shell->ending_ && w->shell->handlers_.window_event)
      w->shell->handlers_.window_event(w->spec.label, WindowEvent{WindowEventKind::Focused, in});
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      w->loaded = false;
      page_gone(*w);
    }
    if (event == WEBKIT_LOAD_FINISHED) {
      w->loaded = true;
      unveil(*w);
    }
    if (w->shell->options_.mark && (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED))
      w->shell->options_.mark((event == WEBKIT_LOAD_COMMITTED ? "committed:" : "loaded:") + w->spec.label);
    if (event == WEBKIT_LOAD_FINISHED && w->view != nullptr)
      webkit_web_view_call_async_javascript_function(w->view, kPageReadyScript, -1, nullptr, nullptr, nullptr,
                                                     w->shell->asking_, on_page_ready,
                                                     new PageReadyTicket{w->shell, w->spec.label, w->round});
    if (event == WEBKIT_LOAD_FINISHED && w->shell->options_.page_loaded) w->shell->options_.page_loaded(w->spec.label);
    // Finished also follows a failed load, so the held pages never wait on a
    // first page that cannot load.
    if (event == WEBKIT_LOAD_FINISHED && w->shell->held_.is_first(w->spec.label)) w->shell->load_held_pages();
  }

  // Navigations inside app://localhost go ahead; anything else is kept out of
  // the window, and web addresses are handed to the link opener.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const NavigationDecision decided =
        decide_navigation(kOrigin, uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
    if (decided.allow) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (decided.open && w->shell->handlers_.open_link) {
      std::string address = uri;
      w->shell->handlers_.open_link(address);
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // WebKit found the web process unresponsive, or answering again.
  static void on_responsiveness(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    const bool unanswering = webkit_web_view_get_is_web_process_responsive(view) == FALSE;
    if (w->unanswering == unanswering) return;
    w->unanswering = unanswering;
    if (w->shell->options_.mark) w->shell->options_.mark((unanswering ? "unanswering:" : "answering:") + w->spec.label);
    apply_input_shape(*w);
  }

  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    w->shell->on_process_ended(*w, termination_text(reason));
  }

  // Microphone capture and the device lists are for the application's own
  // pages; every other permission is refused.
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    const bool own = is_app_origin(webkit_web_view_get_uri(view));
    const PagePermission kind = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)    ? PagePermission::MediaCapture
                                : WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) ? PagePermission::MediaDeviceList
                                                                                    : PagePermission::Other;
    if (page_permission_allowed(own, kind))
      webkit_permission_request_allow(request);
    else
      webkit_permission_request_deny(request);
    return TRUE;
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    GtkShell* shell = w->shell;
    const std::uint64_t id = shell->next_reply_++;
    shell->replies_.emplace(
        id, std::make_unique<PendingReply>(shell, webkit_script_message_reply_ref(reply), w->spec.label));
    auto ticket = std::make_shared<ReplyTicket>(shell, id);
    // Called on the loop thread (the bridge's protocol brings a worker's
    // answer there).
    auto answer = [ticket](const std::string& text) {
      ticket->answered.store(true);
      ticket->shell->answer_reply(ticket->id, text);
    };
    // Only pages of the application's own origin reach the back end.
    if (w->view == nullptr || !is_app_origin(webkit_web_view_get_uri(w->view))) {
      answer(bridge_reply_error("not allowed"));
      return TRUE;
    }
    json message(json::value_t::discarded);
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      message = parse_page_message(text);
      g_free(text);
    }
    PageMessageContext context{
        .shell = *shell,
        .handlers = shell->handlers_,
        .label = w->spec.label,
        .answer = answer,
        .start_dragging =
            [w] {
              GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
              int x = 0, y = 0;
              if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
                gdk_device_get_position(pointer, nullptr, &x, &y);
              gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
            },
        .window_alive = [w] { return w->view != nullptr; },
    };
    handle_page_message(context, message);
    return TRUE;
  }

  struct PageJob {
    PageHandler handler;
    std::string path;
    std::optional<PageResponse> response;
  };

  static void serve_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<PageJob*>(data);
    job->response = job->handler ? job->handler(job->path) : std::nullopt;
    g_task_return_boolean(task, TRUE);
  }

  static void serve_done(GObject*, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<WebKitURISchemeRequest*>(data);
    auto* job = static_cast<PageJob*>(g_task_get_task_data(G_TASK(result)));
    if (!job->response) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    } else {
      auto* body = new std::string(std::move(job->response->body));
      GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, body);
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* response =
          webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
      webkit_uri_scheme_response_set_status(response, 200, nullptr);
      webkit_uri_scheme_response_set_content_type(response, job->response->content_type.c_str());
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Type", job->response->content_type.c_str());
      for (const auto& [name, value] : job->response->headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      g_bytes_unref(bytes);
    }
    g_object_unref(request);
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Only the origin itself is served: not another host or port of the scheme.
    if (!is_app_origin(uri)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto* job = new PageJob{shell->handlers_.pages, path ? path : "/", std::nullopt};
    GTask* task = g_task_new(nullptr, nullptr, serve_done, g_object_ref(request));
    g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<PageJob*>(p); });
    g_task_run_in_thread(task, serve_in_thread);
    g_object_unref(task);
  }

  static void on_script_context(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // Cancelled: the shell is ending, and may be gone.
    const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    if (cancelled) {
      if (value) g_object_unref(value);
      return;
    }
    auto* shell = static_cast<GtkShell*>(data);
    // Without a result (the page went away meanwhile) the calls are released
    // unanswered.
    shell->answer_waiting(value ? jsc_value_get_context(value) : nullptr);
    if (value) g_object_unref(value);
  }

  // The page's document has loaded: it is told its window's state, then the
  // window takes clicks as the back end asked.
  static void on_page_ready(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PageReadyTicket> ticket(static_cast<PageReadyTicket*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    // Cancelled: the shell is ending, and may be gone. Any other error: the
    // document went away, and its successor answers for itself.
    const bool answered = error == nullptr;
    if (error) g_error_free(error);
    if (!answered) return;
    GtkShell* shell = ticket->shell;
    auto it = shell->windows_.find(ticket->label);
    if (shell->ending_ || it == shell->windows_.end() || it->second->window == nullptr ||
        it->second->round != ticket->round)
      return;
    GtkShell::Window& w = *it->second;
    w.page_ready = true;
    if (shell->options_.mark) shell->options_.mark("ready:" + ticket->label);
    if (shell->handlers_.page_loaded) shell->handlers_.page_loaded(ticket->label);
    apply_input_shape(w);
  }

  static void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* done = static_cast<std::function<void(std::expected<json, std::string>)>*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
      (*done)(std::unexpected(std::string(error ? error->message : "script failed")));
      if (error) g_error_free(error);
    } else {
      json out;
      if (!jsc_value_is_undefined(value)) {
        char* text = jsc_value_to_json(value, 0);
        if (text == nullptr) {
          out = json();
        } else if (auto parsed = rec::parse_text(text)) {
          out = std::move(*parsed);
        } else {
          out = json(json::value_t::discarded);
        }
        g_free(text);
      }
      g_object_unref(value);
      (*done)(std::move(out));
    }
    delete done;
  }

  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    if (g_application_command_line_get_is_remote(line)) {
      std::vector<std::string> args;
      gchar** argv = g_application_command_line_get_arguments(line, nullptr);
      for (gchar** a = argv; a && *a; ++a) args.emplace_back(*a);
      g_strfreev(argv);
      const gchar* cwd = g_application_command_line_get_cwd(line);
      if (shell->handlers_.second_instance) shell->handlers_.second_instance(std::move(args), cwd ? cwd : "");
      return 0;
    }
    if (!shell->started_) {
      shell->started_ = true;
      shell->create_windows(*shell->config_);
      if (shell->options_.mark) shell->options_.mark("windows-created");
      if (shell->handlers_.setup) shell->handlers_.setup();
      if (shell->options_.mark) shell->options_.mark("setup-done");
    }
    return 0;
  }
};

GtkShell::GtkShell(Options options, ShellHandlers handlers)
    : options_(std::move(options)),
      handlers_(std::move(handlers)),
      loop_thread_(std::this_thread::get_id()),
      process_ends_(options_.process_ends),
      asking_(g_cancellable_new()) {}

GtkShell::~GtkShell() {
  ending_ = true;
  g_cancellable_cancel(asking_);
  cancel_held_timer();
  cancel_reloads();
  for (auto& [label, w] : windows_)
    if (w->window != nullptr) gtk_widget_destroy(w->window);
  close_queue();
  answers_.clear();
  replies_.clear();
  g_object_unref(asking_);
  if (context_ != nullptr) g_object_unref(context_);
  if (app_ != nullptr) g_object_unref(app_);
}

std::expected<int, std::string> GtkShell::run(const AppConfig& config, const std::vector<std::string>& args) {
  loop_thread_ = std::this_thread::get_id();
  config_ = &config;
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!options_.single_instance) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  GApplication* app = g_application_new(options_.application_id.c_str(), flags);
  app_ = app;
  g_signal_connect(app, "command-line", G_CALLBACK(ShellCallbacks::on_command_line), this);

  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    std::string text = error ? error->message : "cannot register the application";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (g_application_get_is_remote(app)) {
    // Another instance runs in this session: hand over and end.
    handed_over_ = true;
    g_application_run(app, static_cast<int>(args.size()), argv.data());
    return 0;
  }
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  // GTK's own widgets of the windows (WebKit's popup of an open list is
  // made of them) take the dark variant of the theme, as the pages are dark.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  if (options_.mark) options_.mark("gtk-ready");

  running_ = true;
  g_application_hold(app);
  g_application_run(app, static_cast<int>(args.size()), argv.data());
  running_ = false;
  ending_ = true;
  g_cancellable_cancel(asking_);
  cancel_held_timer();
  cancel_reloads();
  for (auto& [label, w] : windows_)
    if (w->window != nullptr) gtk_widget_destroy(w->window);
  close_queue();
  // Calls still unanswered get WebKit's undefined; their late answers find
  // no reply.
  answers_.clear();
  replies_.clear();
  if (failure_) return std::unexpected(*failure_);
  return exit_code_;
}

void GtkShell::on_process_ended(Window& w, const std::string& reason) {
  // Its page is gone: no answer waits for it, it takes no clicks, and nothing
  // of it shows.
  w.loaded = false;
  page_gone(w);
  veil(w);
  if (ending_ || failure_ || w.view == nullptr) return;
  if (options_.mark) options_.mark("process-ended:" + w.spec.label);
  end_reason_ = reason;
  if (std::find(ended_pages_.begin(), ended_pages_.end(), w.spec.label) == ended_pages_.end())
    ended_pages_.push_back(w.spec.label);
  // WebKit tells each page of the process in the same turn of the loop: they
  // are counted after it, as one end.
  if (end_source_ == 0)
    end_source_ = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* shell = static_cast<GtkShell*>(data);
          shell->end_source_ = 0;
          shell->count_process_end();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void GtkShell::count_process_end() {
  if (ending_ || failure_) return;
  const auto pause = process_ends_.ended(std::chrono::steady_clock::now());
  if (!pause) {
    fail_run(process_ends_.gave_up("the web process of the windows' pages", end_reason_));
    return;
  }
  // An end while a paused load waits: the pages wait this end's pause.
  if (reload_source_ != 0) g_source_remove(reload_source_);
  reload_source_ = 0;
  if (pause->count() == 0) {
    reload_ended_pages();
    return;
  }
  if (options_.mark) options_.mark("reload-paused");
  reload_source_ = g_timeout_add(
      static_cast<guint>(pause->count()),
      [](gpointer data) -> gboolean {
        auto* shell = static_cast<GtkShell*>(data);
        shell->reload_source_ = 0;
        shell->reload_ended_pages();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::reload_ended_pages() {
  std::vector<std::string> ended;
  ended.swap(ended_pages_);
  if (ending_ || failure_) return;
  for (const std::string& label : table_order_) {
    if (std::find(ended.begin(), ended.end(), label) == ended.end()) continue;
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second->view == nullptr) continue;
    // A held page not asked for yet loads with the held pages.
    if (webkit_web_view_get_uri(it->second->view) == nullptr) continue;
    if (options_.mark) options_.mark("reload:" + label);
    webkit_web_view_load_uri(it->second->view, zorvik::page_uri(kOrigin, it->second->spec).c_str());
  }
}

void GtkShell::cancel_reloads() {
  if (end_source_ != 0) g_source_remove(end_source_);
  if (reload_source_ != 0) g_source_remove(reload_source_);
  end_source_ = reload_source_ = 0;
  ended_pages_.clear();
}

void GtkShell::fail_run(std::string text) {
  if (failure_) return;
  failure_ = std::move(text);
  if (options_.mark) options_.mark("run-failed");
  quit_loop();
}

void GtkShell::quit_loop() {
  if (quit_asked_ || app_ == nullptr || !running_) return;
  quit_asked_ = true;
  g_application_release(G_APPLICATION(app_));
  g_application_quit(G_APPLICATION(app_));
}

void GtkShell::answer_reply(std::uint64_t id, const std::string& text) {
  assert(on_loop_thread());
  if (!replies_.contains(id)) return;
  answers_.emplace_back(id, text);
  ask_script_context();
}

// Asks a page for a script result ("0"): WebKit hands it over as a value of
// the script context it uses now, in which the waiting answers are made. Every
// page brings the same context: the page that sent the call is asked when it
// has loaded, else another loaded page, rather than a page still loading,
// whose result may wait for the work of its load.
void GtkShell::ask_script_context() {
  if (context_asked_ || answers_.empty()) return;
  WebKitWebView* view = nullptr;
  std::string_view asked;
  if (!ending_) {
    std::string_view sender;
    for (const auto& [id, text] : answers_)
      if (auto it = replies_.find(id); it != replies_.end()) {
        sender = it->second->label;
        break;
      }
    std::vector<ContextPage> pages;
    for (const std::string& label : table_order_) {
      auto it = windows_.find(label);
      if (it == windows_.end() || it->second->view == nullptr) continue;
      pages.push_back({it->first, is_app_origin(webkit_web_view_get_uri(it->second->view)), it->second->loaded});
    }
    if (auto chosen = choose_context_page(pages, sender)) {
      asked = *chosen;
      view = windows_.find(asked)->second->view;
    }
  }
  if (view == nullptr) {
    // No page to ask: the calls are released unanswered (WebKit answers
    // them with undefined).
    for (const auto& [id, text] : answers_) replies_.erase(id);
    answers_.clear();
    return;
  }
  context_asked_ = true;
  if (options_.mark) options_.mark(std::string("context-asked:").append(asked));
  webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, asking_, ShellCallbacks::on_script_context,
                                      this);
}

void GtkShell::answer_waiting(JSCContext* context) {
  context_asked_ = false;
  if (options_.mark) options_.mark("context-came");
  std::vector<std::pair<std::uint64_t, std::string>> answers;
  answers.swap(answers_);
  for (const auto& [id, text] : answers) {
    auto it = replies_.find(id);
    if (it == replies_.end()) continue;
    std::unique_ptr<PendingReply> pending = std::move(it->second);
    replies_.erase(it);
    if (context != nullptr) pending->answer(context, text);
  }
}

void GtkShell::drop_reply(std::uint64_t id) {
  assert(on_loop_thread());
  replies_.erase(id);
}

namespace {

// Every window of the program takes these icons (GTK's default icon list).
void set_window_icons(const std::vector<std::string_view>& pngs) {
  GList* icons = nullptr;
  for (std::string_view png : pngs) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) continue;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
      icons = g_list_append(icons, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

std::string page_uri(const WindowSpec& spec) { return zorvik::page_uri(kOrigin, spec); }

}  // namespace

void GtkShell::create_windows(const AppConfig& config) {
  WebKitWebsiteDataManager* data = nullptr;
  if (!options_.data_dir.empty()) {
    data = webkit_website_data_manager_new("base-data-directory", options_.data_dir.c_str(), "base-cache-directory",
                                           (options_.cache_dir.empty() ? options_.data_dir : options_.cache_dir).c_str(),
                                           nullptr);
  }
  WebKitWebContext* context = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  if (data) g_object_unref(data);
  context_ = context;
  webkit_web_context_register_uri_scheme(context, kScheme, ShellCallbacks::on_app_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (options_.mark) options_.mark("web-context");
  set_window_icons(config.icon_pngs);

  const bool autoplay = config.browser_args.find("--autoplay-policy=no-user-gesture-required") != std::string::npos;
  const gchar* allow[] = {"app://localhost/*", nullptr};
  // The machine's facts are read only when no caller has said.
  const bool software_drawing =
      options_.software_drawing ? *options_.software_drawing : drawn_in_software(software_drawing_facts());

  WebKitWebView* first_view = nullptr;
  for (const WindowSpec& spec : config.windows) {
    auto w = std::make_unique<Window>();
    w->shell = this;
    w->spec = spec;
    Window* raw = w.get();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(bridge_source_for(spec.label, software_drawing).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The pages are dark. WebKitGTK draws form controls (the closed lists
    // above all) in its own light look whatever ground and text colour the
    // page gives them, light text on a light box, unless the page's colour
    // scheme is dark; a page's own sheet still decides when it names one.
    WebKitUserStyleSheet* scheme =
        webkit_user_style_sheet_new(":root { color-scheme: dark; }", WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                    WEBKIT_USER_STYLE_LEVEL_USER, allow, nullptr);
    webkit_user_content_manager_add_style_sheet(content, scheme);
    webkit_user_style_sheet_unref(scheme);
    g_signal_connect(content, "script-message-with-reply-received::zorvik", G_CALLBACK(ShellCallbacks::on_message),
                     raw);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);

    WebKitSettings* settings = webkit_settings_new();
    g_object_set(settings, "enable-developer-extras", options_.developer_tools ? TRUE : FALSE,
                 "media-playback-requires-user-gesture", autoplay ? FALSE : TRUE, "enable-media-stream", TRUE,
                 "enable-webrtc", TRUE, "enable-webaudio", TRUE, "enable-webgl", TRUE,
                 "javascript-can-access-clipboard", TRUE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
        "autoplay", autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_DENY, nullptr);
    // The first view starts the one web process of the five windows; every
    // further view is related to it and so runs in the same process, with its
    // own content manager (bridge and message channel), settings and policies.
    auto* view = first_view == nullptr
                     ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                    "user-content-manager", content, "settings", settings,
                                                    "website-policies", policies, nullptr))
                     : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view,
                                                    "user-content-manager", content, "settings", settings,
                                                    "website-policies", policies, nullptr));
    if (first_view == nullptr) first_view = view;
    g_object_unref(settings);
    g_object_unref(policies);
    w->content = content;
    w->view = view;
    g_object_unref(content);  // the view holds it
    g_signal_connect(view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), raw);
    g_signal_connect(view, "create", G_CALLBACK(ShellCallbacks::on_create), raw);
    g_signal_connect(view, "permission-request", G_CALLBACK(ShellCallbacks::on_permission), raw);
    g_signal_connect(view, "load-changed", G_CALLBACK(ShellCallbacks::on_load_changed), raw);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(ShellCallbacks::on_process_terminated), raw);
    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(ShellCallbacks::on_responsiveness), raw);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = window;
    GtkWindow* win = GTK_WINDOW(window);
    gtk_window_set_title(win, spec.title.c_str());
    gtk_window_set_default_size(win, spec.width, spec.height);
    // A window created maximized keeps no size limits, so that the window
    // manager can maximize it; it has no frame to resize it by.
    if (!spec.resizable && !spec.maximized) hold_size(win, spec.width, spec.height);
    if (spec.min_size) gtk_widget_set_size_request(GTK_WIDGET(view), spec.min_size->first, spec.min_size->second);
    if (!spec.decorations && spec.shadow) {
      // Client-side decorations without a title bar: the frame's shadow and
      // resize edges stay, no title bar is drawn.
      GtkWidget* none = gtk_event_box_new();
      gtk_widget_set_size_request(none, -1, 0);
      gtk_window_set_titlebar(win, none);
    } else {
      gtk_window_set_decorated(win, spec.decorations);
    }
    gtk_window_set_keep_above(win, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar);
    gtk_window_set_accept_focus(win, spec.focusable);
    gtk_window_set_focus_on_map(win, spec.focus && spec.focusable);
    if (spec.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
      gtk_widget_set_app_paintable(window, TRUE);
      GdkRGBA clear = {0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    if (spec.maximized) gtk_window_maximize(win);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(ShellCallbacks::on_destroy), raw);
    g_signal_connect(window, "delete-event", G_CALLBACK(ShellCallbacks::on_delete), raw);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(ShellCallbacks::on_focus), raw);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(ShellCallbacks::on_focus), raw);
    gtk_widget_show(GTK_WIDGET(view));

    // Every window has its native window from the start, shown or not.
    gtk_widget_realize(window);
    // An overlay lets clicks through from the start: until its page has
    // loaded, nothing of it shows (the map's key may show it before then).
    apply_input_shape(*raw);
    // The five pages share one web process, whose one thread would otherwise
    // parse and run them side by side: the first window (the one a member
    // looks at) loads its page alone, and hidden windows after it wait for it.
    if (held_.load_now(spec)) webkit_web_view_load_uri(view, page_uri(spec).c_str());
    if (spec.visible) gtk_widget_show(window);
    windows_.emplace(spec.label, std::move(w));
    table_order_.push_back(spec.label);
    if (options_.mark) options_.mark("window:" + spec.label);
  }
  if (held_.any_held())
    held_source_ = g_timeout_add(
        static_cast<guint>(options_.held_pages_limit.count()),
        [](gpointer data) -> gboolean {
          auto* shell = static_cast<GtkShell*>(data);
          shell->held_source_ = 0;
          shell->load_held_pages();
          return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShell::cancel_held_timer() {
  if (held_source_ != 0) g_source_remove(held_source_);
  held_source_ = 0;
}

void GtkShell::load_held_pages() {
  cancel_held_timer();
  std::vector<std::string> labels = held_.release();
  if (ending_) return;
  for (const std::string& label : labels) {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second->view == nullptr) continue;
    if (options_.mark) options_.mark("load:" + label);
    webkit_web_view_load_uri(it->second->view, page_uri(it->second->spec).c_str());
  }
}

void GtkShell::post(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex_);
  if (queue_closed_) return;
  queue_.push_back(std::move(fn));
  if (queue_source_ != 0) return;
  // Always later, also when called on the loop thread.
  queue_source_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<GtkShell*>(data)->drain();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkShell::drain() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(queue_mutex_);
    work.swap(queue_);
    queue_source_ = 0;
  }
  for (auto& fn : work) fn();
}

void GtkShell::close_queue() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(queue_mutex_);
    queue_closed_ = true;
    work.swap(queue_);
    // The pending drain must never run against a shell that is gone.
    if (queue_source_ != 0) g_source_remove(queue_source_);
    queue_source_ = 0;
  }
  // Windows are gone by now: what still waits in the queue runs against none.
  for (auto& fn : work) fn();
}

bool GtkShell::on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

void GtkShell::exit(int code) {
  auto quit = [this, code] {
    exit_code_ = code;
    quit_loop();
  };
  if (on_loop_thread())
    quit();
  else
    post(quit);
}

template <class T>
ShellResult<T> GtkShell::on_window(std::string_view label, std::function<ShellResult<T>(Window&)> fn) {
  auto run_here = [this, label = std::string(label), &fn]() -> ShellResult<T> {
    auto it = windows_.find(label);
    if (ending_ || it == windows_.end() || it->second->window == nullptr) return std::unexpected(no_window(label));
    return fn(*it->second);
  };
  if (on_loop_thread()) return run_here();
  auto promise = std::make_shared<std::promise<ShellResult<T>>>();
  auto future = promise->get_future();
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_closed_) return std::unexpected(ShellError{"the window shell has ended"});
  }
  post([promise, run_here] { promise->set_value(run_here()); });
  return future.get();
}

std::vector<std::string> GtkShell::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_)
    if (w->window != nullptr) out.push_back(label);
  return out;
}

void* GtkShell::native_window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->window;
}

void* GtkShell::native_view(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->view;
}

bool GtkShell::has_window(std::string_view label) {
  return on_window<bool>(label, [](Window&) -> ShellResult<bool> { return true; }).value_or(false);
}

ShellResult<> GtkShell::show(std::string_view label) {
  return on_window<void>(label, [](Window& w) -> ShellResult<> {
    gtk_widget_show(w.window);
    return {};
  });
}

ShellResult<> GtkShell::hide(std::string_view label) {
  return on_window<void>(label, [](Window& w) -> ShellResult<> {
    gtk_widget_hide(w.window);
    return {};
  });
}

ShellResult<> GtkShell::set_focus(std::string_view label) {
  return on_window<void>(label, [](Window& w) -> ShellResult<> {
    GdkWindow* native = gtk_widget_get_window(w.window);
    if (!gtk_widget_get_visible(w.window) || native == nullptr) return {};
    gdk_window_raise(native);
    gdk_window_focus(native, GDK_CURRENT_TIME);
    return {};
  });
}

ShellResult<> GtkShell::set_focusable(std::string_view label, bool focusable) {
  return on_window<void>(label, [focusable](Window& w) -> ShellResult<> {
    gtk_window_set_accept_focus(GTK_WINDOW(w.window), focusable);
    return {};
  });
}

ShellResult<> GtkShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return on_window<void>(label, [ignore](Window& w) -> ShellResult<> {
    w.pass_clicks = ignore;
    apply_input_shape(w);
    return {};
  });
}

ShellResult<> GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  return on_window<void>(label, [on_top](Window& w) -> ShellResult<> {
    gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top);
    return {};
  });
}

ShellResult<> GtkShell::set_size_logical(std::string_view label, double width, double height) {
  return on_window<void>(label, [width, height](Window& w) -> ShellResult<> {
    const int wi = std::max(1, static_cast<int>(width));
    const int hi = std::max(1, static_cast<int>(height));
    // A window the member cannot resize is held at its size request.
    if (!w.spec.resizable && !w.spec.maximized) hold_size(GTK_WINDOW(w.window), wi, hi);
    gtk_window_resize(GTK_WINDOW(w.window), wi, hi);
    return {};
  });
}

ShellResult<> GtkShell::set_size_physical(std::string_view label, uint32_t width, uint32_t height) {
  return on_window<void>(label, [this, width, height](Window& w) -> ShellResult<> {
    const double scale = scale_of(w.window);
    return set_size_logical(w.spec.label, width / scale, height / scale);
  });
}

ShellResult<> GtkShell::set_position(std::string_view label, int32_t x, int32_t y) {
  return on_window<void>(label, [x, y](Window& w) -> ShellResult<> {
    const int scale = scale_of(w.window);
    gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
    return {};
  });
}

ShellResult<> GtkShell::maximize(std::string_view label) {
  return on_window<void>(label, [](Window& w) -> ShellResult<> {
    gtk_window_maximize(GTK_WINDOW(w.window));
    return {};
  });
}

ShellResult<> GtkShell::unmaximize(std::string_view label) {
  return on_window<void>(label, [](Window& w) -> ShellResult<> {
    gtk_window_unmaximize(GTK_WINDOW(w.window));
    return {};
  });
}

ShellResult<> GtkShell::toggle_maximize(std::string_view label) {
  return on_window<void>(label, [](Window& w) -> ShellResult<> {
    if (gtk_window_is_maximized(GTK_WINDOW(w.window)))
      gtk_window_unmaximize(GTK_WINDOW(w.window));
    else
      gtk_window_maximize(GTK_WINDOW(w.window));
    return {};
  });
}

ShellResult<> GtkShell::minimize(std::string_view label) {
  return on_window<void>(label, [](Window& w) -> ShellResult<> {
    gtk_window_iconify(GTK_WINDOW(w.window));
    return {};
  });
}

ShellResult<> GtkShell::close(std::string_view label) {
  return on_window<void>(label, [this](Window& w) -> ShellResult<> {
    // Like the member closing it: the close request, then the window hides
    // or goes (also when it is hidden and has never been mapped).
    if (handlers_.window_event) handlers_.window_event(w.spec.label, WindowEvent{WindowEventKind::CloseRequested});
    if (w.window == nullptr) return {};
    if (w.spec.hide_on_close)
      gtk_widget_hide(w.window);
    else
      gtk_widget_destroy(w.window);
    return {};
  });
}

ShellResult<> GtkShell::request_user_attention(std::string_view label, AttentionKind) {
  return on_window<void>(label, [](Window& w) -> ShellResult<> {
    if (!gtk_window_is_active(GTK_WINDOW(w.window))) gtk_window_set_urgency_hint(GTK_WINDOW(w.window), TRUE);
    return {};
  });
}

ShellResult<> GtkShell::set_zoom(std::string_view label, double zoom) {
  return on_window<void>(label, [zoom](Window& w) -> ShellResult<> {
    if (!(zoom > 0) || !std::isfinite(zoom)) return std::unexpected(ShellError{"invalid zoom factor"});
    webkit_web_view_set_zoom_level(w.view, zoom);
    return {};
  });
}

ShellResult<bool> GtkShell::is_visible(std::string_view label) {
  return on_window<bool>(label, [](Window& w) -> ShellResult<bool> { return gtk_widget_get_visible(w.window) != 0; });
}

bool GtkShell::page_ready(std::string_view label) {
  return on_window<bool>(label, [](Window& w) -> ShellResult<bool> { return w.page_ready; }).value_or(false);
}

ShellResult<bool> GtkShell::is_minimized(std::string_view label) {
  return on_window<bool>(label, [](Window& w) -> ShellResult<bool> {
    GdkWindow* native = gtk_widget_get_window(w.window);
    return native != nullptr && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

ShellResult<bool> GtkShell::is_maximized(std::string_view label) {
  return on_window<bool>(label,
                         [](Window& w) -> ShellResult<bool> { return gtk_window_is_maximized(GTK_WINDOW(w.window)) != 0; });
}

ShellResult<bool> GtkShell::is_focused(std::string_view label) {
  return on_window<bool>(label,
                         [](Window& w) -> ShellResult<bool> { return gtk_window_is_active(GTK_WINDOW(w.window)) != 0; });
}

ShellResult<std::optional<Monitor>> GtkShell::current_monitor(std::string_view label) {
  return on_window<std::optional<Monitor>>(label, [](Window& w) -> ShellResult<std::optional<Monitor>> {
    gtk_widget_realize(w.window);
    GdkWindow* native = gtk_widget_get_window(w.window);
    if (native == nullptr) return std::unexpected(ShellError{"the window has no native window"});
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(w.window), native);
    if (monitor == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_info(monitor));
  });
}

ShellResult<std::optional<Monitor>> GtkShell::primary_monitor(std::string_view label) {
  return on_window<std::optional<Monitor>>(label, [](Window& w) -> ShellResult<std::optional<Monitor>> {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(w.window));
    if (monitor == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_info(monitor));
  });
}

void GtkShell::emit(std::string_view event, std::string_view payload_json) {
  if (!json::accept(payload_json)) return;
  auto send = [this, script = bridge_event_script(event, payload_json)] {
    if (ending_) return;
    for (auto& [label, w] : windows_)
      if (w->view != nullptr && is_app_origin(webkit_web_view_get_uri(w->view)))
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  if (on_loop_thread())
    send();
  else
    post(send);
}

void GtkShell::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  if (!json::accept(payload_json)) return;
  auto send = [this, script = bridge_event_script(event, payload_json), target = std::string(label)] {
    if (ending_) return;
    auto it = windows_.find(target);
    if (it == windows_.end() || it->second->view == nullptr) return;
    WebKitWebView* view = it->second->view;
    if (is_app_origin(webkit_web_view_get_uri(view)))
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  if (on_loop_thread())
    send();
  else
    post(send);
}

void GtkShell::run_script(std::string_view label, std::string body,
                          std::function<void(std::expected<nlohmann::json, std::string>)> done) {
  post([this, label = std::string(label), body = std::move(body), done = std::move(done)]() mutable {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second->view == nullptr) {
      done(std::unexpected(no_window(label).message));
      return;
    }
    auto* callback = new std::function<void(std::expected<json, std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(it->second->view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, ShellCallbacks::on_script_done, callback);
  });
}

}  // namespace zorvik
