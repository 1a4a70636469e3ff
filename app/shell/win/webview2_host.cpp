// The WebView2 host (skeleton).
#include "app/shell/win/web_view.h"

namespace zorvik {

namespace {
class MissingFactory final : public WebViewFactory {
 public:
  void start(const WebViewSettings&, std::function<void(std::expected<void, std::string>)> done) override {
    done(std::unexpected(std::string("this program was built without the WebView2 SDK")));
  }
  void create_view(void*, WebViewEvents,
                   std::function<void(std::expected<std::unique_ptr<WebViewHost>, std::string>)> done) override {
    done(std::unexpected(std::string("this program was built without the WebView2 SDK")));
  }
};
}  // namespace

std::shared_ptr<WebViewFactory> make_webview2_factory() { return std::make_shared<MissingFactory>(); }

}  // namespace zorvik
