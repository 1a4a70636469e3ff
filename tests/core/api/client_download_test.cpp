// Downloads: address rule, status and size caps (announced and running),
// the streaming sink, and redirects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/client.h"
#include "tests/support/http_server.h"

namespace zorvik {
namespace {

using test::HttpServer;
using test::Reply;
using test::Request;

// Runs real transfers against a loopback server to pin which address a download goes to, how its
// size is capped, what the sink sees and how redirects end. Each test scripts replies by method
// and path, then calls api_download for a body in memory or api_download_to for a sink, and checks
// the body or the exact ApiError. The client is built in SetUp from the server's address, so the
// server has to be there first.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = new_api_client(server.base_url(), clock);
    ASSERT_TRUE(c.has_value());
    // The client is given a device identifier so that the later check for a missing X-Device-Id
    // header proves something: there is one to send.
    client = with_device_id(*c, "dev-1");
  }
  static Reply bytes(std::string body) { return Reply::text(std::move(body), 200, "application/octet-stream"); }
  static Reply chunked(std::vector<std::string> pieces) {
    Reply r = bytes("");
    r.chunks = std::move(pieces);
    return r;
  }

  HttpServer server;
  VirtualClock clock;
  ApiClient client;
};

TEST_F(DownloadTest, SizeLimitAgainstAnnouncedAndRunningLength) {
  struct Case {
    std::string name;
    Reply reply;
    uint64_t limit;
    std::optional<std::string> body;  // none: TooLarge expected
  };
  // The limit is inclusive. With a limit of 5, the pieces 12, 34, 5 add up to 5 and pass, while
  // 12, 34, 56 run through 2 and 4 to 6 and fail. The 70000-byte piece passes its limit of 65536
  // with no earlier piece to warn of it.
  const std::vector<Case> cases = {
      {"announced equal to the limit", bytes("12345"), 5, "12345"},
      {"announced one more than the limit", bytes("123456"), 5, std::nullopt},
      {"empty body", bytes(""), 0, ""},
      {"unannounced, within the limit", chunked({"12", "34", "5"}), 5, "12345"},
      {"unannounced, one byte more", chunked({"12", "34", "56"}), 5, std::nullopt},
      {"unannounced, one large piece", chunked({std::string(70000, 'x')}), 65536, std::nullopt},
  };
  for (const auto& c : cases) {
    // Every pass registers the same path again and relies on the newest handler answering. The
    // reply is captured by copy because the server outlives the cases.
    server.on("GET", "/files/f", [r = c.reply](const Request&) { return r; });
    auto got = api_download(client, "/files/f", c.limit);
    if (c.body) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << format_api_error(got.error());
      EXPECT_EQ(*got, *c.body) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), ApiError::too_large(c.limit)) << c.name;
      EXPECT_EQ(format_api_error(got.error()),
                "download is larger than announced (" + std::to_string(c.limit) + " bytes max)");
    }
  }
}

TEST_F(DownloadTest, StatusOutside2xxIsServerWithAnEmptyBody) {
  // The 302 is made without a redirect target, so it comes back as a plain status like the others.
  // The 8-byte body fits the limit of 100, so the status alone causes the error, and the text is
  // dropped from it.
  for (int status : {404, 401, 500, 302}) {
    Reply r = Reply::text("not here", status);
    server.on("GET", "/files/missing", [r](const Request&) { return r; });
    auto got = api_download(client, "/files/missing", 100);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), ApiError::server(uint16_t(status), ""));
  }
  server.on("GET", "/files/missing", [](const Request&) { return Reply::text("x", 404); });
  EXPECT_EQ(format_api_error(api_download(client, "/files/missing", 100).error()), "server error 404: ");
}

TEST_F(DownloadTest, AddressRule) {
  server.on("GET", "/files/a", [](const Request&) { return Reply::text("A", 200); });
  server.on("GET", "/HTTPS://x", [](const Request&) { return Reply::text("upper", 200); });
  EXPECT_EQ(download_address(client, "https://cdn.invalid/x"), "https://cdn.invalid/x");
  EXPECT_EQ(download_address(client, "httpfoo"), "httpfoo");
  EXPECT_EQ(download_address(client, "http"), "http");
  EXPECT_EQ(download_address(client, "/files/a"), server.base_url() + "/files/a");
  EXPECT_EQ(download_address(client, "HTTPS://x"), server.base_url() + "HTTPS://x");
  EXPECT_EQ(download_address(client, "htt"), server.base_url() + "htt");

  EXPECT_EQ(api_download(client, server.base_url() + "/files/a", 10).value_or("?"), "A");
  EXPECT_EQ(api_download(client, "/files/a", 10).value_or("?"), "A");
  // Kept whole by the address rule, "http" names no host, so the failure is a Network error and
  // not a server status.
  auto http = api_download(client, "http", 10);
  ASSERT_FALSE(http.has_value());
  EXPECT_EQ(http.error().kind, ApiErrorKind::Network);
}

TEST_F(DownloadTest, DownloadsCarryNoSessionEvenWhenOneIsHeld) {
  server.on("GET", "/files/a", [](const Request&) { return Reply::text("A", 200); });
  ApiClient session = set_login_tokens(client, "acc", "zvr-r");
  ASSERT_TRUE(api_download(session, "/files/a", 10).has_value());
  auto sent = server.requests("GET", "/files/a");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].has_header("Authorization"));
  EXPECT_FALSE(sent[0].has_header("X-Device-Id"));
  EXPECT_EQ(sent[0].header("User-Agent"), "zorvik-launcher/0.28.0");
}

TEST_F(DownloadTest, StreamingSinkSeesTheLengthFirstAndItsErrorsComeBack) {
  server.on("GET", "/files/big", [](const Request&) { return bytes(std::string(200000, 'z')); });
  std::optional<uint64_t> announced;
  uint64_t pieces = 0, total = 0;
  DownloadSink sink;
  sink.on_start = [&](std::optional<uint64_t> length) -> std::expected<void, ApiError> {
    announced = length;
    return {};
  };
  sink.on_piece = [&](std::string_view piece) -> std::expected<void, ApiError> {
    // Only on_start sets announced, so a value here proves the order of the two hooks.
    EXPECT_TRUE(announced.has_value()) << "the head comes before the first piece";
    ++pieces;
    total += piece.size();
    return {};
  };
  ASSERT_TRUE(api_download_to(client, "/files/big", 200000, std::chrono::seconds(3600), sink).has_value());
  EXPECT_EQ(announced, 200000u);
  EXPECT_EQ(total, 200000u);
  EXPECT_GT(pieces, 1u) << "the body arrives piece by piece";

  // A sink that fails stops the transfer with its own error.
  sink.on_piece = [&](std::string_view) -> std::expected<void, ApiError> {
    // An io error cannot be mistaken for one of the transfer's own, so getting it back unchanged
    // shows that the sink's error is passed through.
    return std::unexpected(ApiError::io("No space left on device"));
  };
  auto failed = api_download_to(client, "/files/big", 200000, std::chrono::seconds(3600), sink);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ApiError::io("No space left on device"));

  // The start hook is not reached when the status or the length refuses.
  bool started = false;
  sink.on_start = [&](std::optional<uint64_t>) -> std::expected<void, ApiError> {
    started = true;
    return {};
  };
  // One byte below the announced 200000, so the head alone is enough to refuse. The failing
  // on_piece is still installed: had a piece been delivered, its io error would appear instead of
  // too_large.
  auto refused = api_download_to(client, "/files/big", 199999, std::chrono::seconds(3600), sink);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ApiError::too_large(199999));
  EXPECT_FALSE(started);
}

TEST_F(DownloadTest, RedirectsAreFollowedUpToTen) {
  HttpServer cdn;
  cdn.on("GET", "/blob", [](const Request&) { return Reply::text("blob", 200); });
  // The target is a second server, so the redirect leaves the client's base address. The handler
  // holds cdn by reference and the fixture's server outlives cdn, so this path must not be
  // requested after the test body ends.
  server.on("GET", "/files/moved", [&](const Request&) { return Reply::redirect(302, cdn.base_url() + "/blob"); });
  EXPECT_EQ(api_download(client, "/files/moved", 10).value_or("?"), "blob");

  for (int i = 0; i < 11; ++i)
    server.on("GET", "/hop/" + std::to_string(i),
              [i](const Request&) { return Reply::redirect(302, "/hop/" + std::to_string(i + 1)); });
  // Replaces the redirect the loop put on /hop/10, which makes the chain end there: 0 to 1 up to 9
  // to 10 is exactly ten redirects.
  server.on("GET", "/hop/10", [](const Request&) { return Reply::text("end", 200); });
  server.on("GET", "/hop/11", [](const Request&) { return Reply::text("too far", 200); });
  EXPECT_EQ(api_download(client, "/hop/0", 10).value_or("?"), "end") << "ten redirects are followed";
  // One more hop in front of the same chain makes eleven. The final body would fit the limit of 10
  // bytes, so only the number of redirects can fail it.
  server.on("GET", "/hop/-1", [](const Request&) { return Reply::redirect(302, "/hop/0"); });
  auto too_many = api_download(client, "/hop/-1", 10);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().kind, ApiErrorKind::Network) << "an eleventh is refused";

  server.on("GET", "/files/ftp", [](const Request&) { return Reply::redirect(302, "ftp://127.0.0.1/x"); });
  auto ftp = api_download(client, "/files/ftp", 10);
  ASSERT_FALSE(ftp.has_value());
  // The refused redirect is reported as the 302 itself, unlike the chain that is too long, which
  // ends as a Network error.
  EXPECT_EQ(ftp.error(), ApiError::server(302, "")) << "only http and https are followed";
}

}  // namespace
}  // namespace zorvik
