// A web view for the Windows shell's tests, where no WebView2 runtime exists:
// it records what the shell asks of it, and the test plays the page (its
// messages, its navigations, the end of a load).
#pragma once

#include <objbase.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/win/web_view.h"

namespace zorvik::testing_support {

struct FakeView final : WebViewHost {
  void* window = nullptr;
  WebViewEvents events;
  std::vector<std::string> log;  // "script", "navigate:<uri>" in the order asked
  std::vector<std::string> scripts;
  std::vector<std::string> posted;  // JSON texts to the page
  std::vector<std::string> executed;
  std::string current;
  std::optional<std::string> pending;  // a navigation that has not ended yet
  int x = 0, y = 0, width = 0, height = 0;
  bool visible = false, transparent = false, closed = false;
  std::vector<bool> told_visible;  // every set_visible() in order
  bool refuse_reload = false;  // reload() answers false
  int focused = 0;
  int moved = 0;  // parent_moved() calls
  double zoom = 1.0;
  std::shared_ptr<int> open;  // the factory's count of open views

  ~FakeView() override { end(); }
  void end() {
    if (open) --*open;
    open.reset();
  }

  void add_script_at_document_start(const std::string& script) override {
    scripts.push_back(script);
    log.push_back("script");
  }
  void navigate(const std::string& uri) override {
    log.push_back("navigate:" + uri);
    // The shell's own navigations pass its policy like the page's do.
    if (events.navigation_starting && !events.navigation_starting(uri)) return;
    pending = uri;
  }
  bool reload() override {
    log.push_back("reload");
    if (refuse_reload) return false;
    if (!current.empty()) pending = current;
    return true;
  }
  std::string source() const override { return current; }
  void post_message_json(const std::string& json) override { posted.push_back(json); }
  void execute_script(const std::string& script,
                      std::function<void(std::expected<std::string, std::string>)> done) override {
    executed.push_back(script);
    done(std::string("{}"));
  }
  void set_bounds(int nx, int ny, int w, int h) override {
    x = nx;
    y = ny;
    width = w;
    height = h;
  }
  void set_visible(bool v) override {
    visible = v;
    told_visible.push_back(v);
  }
  void set_transparent(bool t) override { transparent = t; }
  void set_zoom(double z) override { zoom = z; }
  void focus() override { ++focused; }
  void parent_moved() override { ++moved; }
  void close() override {
    closed = true;
    end();
  }

  // The page: its load ends, it moves itself, it posts a message.
  void finish_load(bool success = true) {
    if (!pending) return;
    current = *pending;
    pending.reset();
    if (events.navigation_completed) events.navigation_completed(success);
  }
  bool page_navigates(const std::string& uri) {
    const bool allowed = events.navigation_starting && events.navigation_starting(uri);
    if (allowed) current = uri;
    return allowed;
  }
  void page_posts(const std::string& text, std::optional<std::string> source = std::nullopt) {
    if (events.message) events.message(text, source.value_or(current));
  }
};

struct FakeViews final : WebViewFactory {
  std::optional<WebViewError> fail_start;  // the environment fails so
  bool silent_start = false;               // the environment never answers
  // The n-th view asked for (0: the first) fails with this text, or does not
  // answer when the text is empty (until answer_held(n), if ever).
  std::map<int, std::string> failing_views;
  struct Held {
    void* window = nullptr;
    WebViewEvents events;
    std::function<void(std::expected<std::unique_ptr<WebViewHost>, WebViewError>)> done;
  };
  std::map<int, Held> held;
  // The n-th view asked for in each of the first `failing_starts`
  // environments (0: the environment's first) fails with this text: a
  // failure that stays when the views are made again.
  std::map<int, std::string> failing_each;
  int failing_starts = 1 << 30;
  // The failures say the user data folder is in use.
  bool folder_in_use = false;
  int asked_here = 0;  // views asked for in the current environment
  WebViewSettings settings;
  int starts = 0;
  int asked = 0;  // views asked for
  std::shared_ptr<int> open = std::make_shared<int>(0);  // views neither closed nor destroyed
  // At each stop(): whether the thread's COM apartment still existed, and
  // how many views were still open.
  struct Stop {
    bool apartment = false;
    int open_views = 0;
  };
  std::vector<Stop> stops;
  std::vector<FakeView*> views;  // in creation order; owned by the shell
  std::map<void*, FakeView*> by_window;

  void start(const WebViewSettings& s, std::function<void(std::expected<void, WebViewError>)> done) override {
    ++starts;
    asked_here = 0;
    settings = s;
    if (silent_start) return;
    if (fail_start)
      done(std::unexpected(*fail_start));
    else
      done({});
  }
  void create_view(void* window, WebViewEvents events,
                   std::function<void(std::expected<std::unique_ptr<WebViewHost>, WebViewError>)> done) override {
    const int n = asked++;
    const int here = asked_here++;
    WebViewError error{"", WebViewRemedy::None, folder_in_use};
    if (auto failing = failing_views.find(n); failing != failing_views.end()) {
      error.text = failing->second;
      if (!failing->second.empty())
        done(std::unexpected(error));
      else
        held[n] = Held{window, std::move(events), std::move(done)};
      return;
    }
    if (auto failing = failing_each.find(here); starts <= failing_starts && failing != failing_each.end()) {
      error.text = failing->second;
      done(std::unexpected(error));
      return;
    }
    make_view(window, std::move(events), std::move(done));
  }
  // The n-th view asked for, held so far, is made now.
  bool answer_held(int n) {
    auto it = held.find(n);
    if (it == held.end()) return false;
    Held h = std::move(it->second);
    held.erase(it);
    make_view(h.window, std::move(h.events), std::move(h.done));
    return true;
  }
  void make_view(void* window, WebViewEvents events,
                 std::function<void(std::expected<std::unique_ptr<WebViewHost>, WebViewError>)> done) {
    auto view = std::make_unique<FakeView>();
    view->window = window;
    view->open = open;
    ++*open;
    view->events = std::move(events);
    views.push_back(view.get());
    by_window[window] = view.get();
    done(std::unique_ptr<WebViewHost>(std::move(view)));
  }
  void stop() override {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    Stop at{.apartment = CoGetApartmentType(&type, &qualifier) == S_OK};
    at.open_views = *open;
    stops.push_back(at);
  }
};

}  // namespace zorvik::testing_support
