// The floor of this engine: the smallest WebKitGTK program that opens one
// window with one page, loads it from a custom scheme like the launcher does,
// and, once the page has loaded, runs a script in it and writes the script's
// answer to the file ZORVIK_TEST_OUTPUT names. startup_bench starts it the way
// it starts the launcher and prints its figures beside the launcher's.
//
//   startup_floor [--views N] [--related]
//
// --views N opens N windows (the first shown, the others hidden), each with
// its own page; --related makes every further view share the first view's
// web process. Both only serve to tell the cost of a view from the cost of
// the engine; the default is one window with one page.
//
// When ZORVIK_TEST_TRACE names a file, the floor appends to it the start-up
// marks it shares with the launcher ("<mark> <steady-clock ns>": main,
// gtk-ready, web-context, window:<n>, committed:<n>, loaded:<n>, answer), so
// that the bench can set the two timelines side by side.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head>"
    "<body><p id=\"t\">floor</p><script>document.getElementById('t').textContent = 'ready';</script></body></html>";

const char* g_output = nullptr;
std::FILE* g_trace = nullptr;

void mark(const std::string& name) {
  if (g_trace == nullptr) return;
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::fprintf(g_trace, "%s %lld\n", name.c_str(), static_cast<long long>(ns));
  std::fflush(g_trace);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(stream);
}

void write_answer(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string text = "{\"error\":\"script failed\"}";
  if (value != nullptr) {
    char* json = jsc_value_to_json(value, 0);
    text = std::string("{\"result\":") + (json ? json : "null") + "}";
    g_free(json);
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  mark("answer");
  const std::string temp = std::string(g_output) + ".tmp";
  if (FILE* out = std::fopen(temp.c_str(), "wb")) {
    std::fputs(text.c_str(), out);
    std::fputc('\n', out);
    std::fclose(out);
    std::rename(temp.c_str(), g_output);
  }
}

// `index` is the view's number plus one.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer index) {
  const int n = GPOINTER_TO_INT(index) - 1;
  if (event == WEBKIT_LOAD_COMMITTED) mark("committed:" + std::to_string(n));
  if (event == WEBKIT_LOAD_FINISHED) mark("loaded:" + std::to_string(n));
  if (event != WEBKIT_LOAD_FINISHED || n != 0 || g_output == nullptr) return;
  const char* body = "return {loggedIn: false, text: document.getElementById('t').textContent};";
  webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr, write_answer,
                                                 nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  int views = 1;
  bool related = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--views") == 0 && i + 1 < argc) views = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--related") == 0) related = true;
  }
  if (const char* trace = std::getenv("ZORVIK_TEST_TRACE"); trace != nullptr && *trace != '\0')
    g_trace = std::fopen(trace, "a");
  mark("main");
  g_output = std::getenv("ZORVIK_TEST_OUTPUT");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  mark("gtk-ready");
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  mark("web-context");
  WebKitWebView* first = nullptr;
  for (int i = 0; i < views; ++i) {
    WebKitWebView* view =
        first != nullptr && related
            ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, nullptr))
            : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    if (first == nullptr) first = view;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), GINT_TO_POINTER(i + 1));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(window);
    webkit_web_view_load_uri(view, ("floor://localhost/page" + std::to_string(i) + ".html").c_str());
    if (i == 0) gtk_widget_show(window);
    mark("window:" + std::to_string(i));
  }
  gtk_main();
  return 0;
}
