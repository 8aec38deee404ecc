/*
 * Runs the HTTP client against a fake server inside the test process and checks what was sent,
 * what came back and how failures are reported. Most tests register an answer or a handler for a
 * path, make one or more calls and then inspect the response or the requests the server recorded.
 * The limits on size, silence and total time each get a server behaviour that only ends in time if
 * that limit works. No outside host is contacted.
 */
#include "core/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "testing/fake_http.h"

namespace brontix {
namespace {

using testing::FakeHttpServer;

TEST(Http, PostJsonSendsPythonLayoutAndReadsAnswer) {
  FakeHttpServer srv;
  srv.reply("POST", "/api", 200, R"({"ok": true, "n": 2.5})");
  Value body = Value::object();
  body["text"] = "čas";
  body["n"] = 1.0;
  HttpOptions opt;
  opt.headers = {{"Authorization", "Bearer k"}};
  auto r = http_post_json(srv.base_url() + "/api", body, opt);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.json()["n"].get<double>(), 2.5);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"text": "\u010das", "n": 1.0})");
  EXPECT_EQ(reqs[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(reqs[0].headers.find("Authorization")->second, "Bearer k");
}

TEST(Http, HttpErrorStatusIsAnAnswerNotAFailure) {
  FakeHttpServer srv;
  srv.reply("GET", "/x", 401, "nope", "text/plain");
  auto r = http_get(srv.base_url() + "/x?a=1");
  EXPECT_EQ(r.status, 401);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.body, "nope");
  EXPECT_EQ(srv.requests()[0].query, "a=1");
  // A body that is not JSON is reported only when json() is called; the request itself succeeded.
  EXPECT_THROW(r.json(), std::exception);
}

TEST(Http, AnswerLongerThanTheLimitFails) {
  FakeHttpServer srv;
  srv.reply("GET", "/big", 200, std::string(5000, 'x'), "text/plain");
  HttpOptions opt;
  // The two limits stand on either side of the boundary: 5000 bytes fail against 4999 but pass
  // against exactly 5000.
  opt.max_body = 4999;
  EXPECT_THROW(http_get(srv.base_url() + "/big", opt), HttpBodyTooLong);
  opt.max_body = 5000;
  EXPECT_EQ(http_get(srv.base_url() + "/big", opt).body.size(), 5000u);
}

// An answer without a length that never ends is cut off once it passes the limit.
TEST(Http, EndlessAnswerIsCutOffAtTheLimit) {
  FakeHttpServer srv;
  srv.on("GET", "/endless", [](const httplib::Request&, httplib::Response& res) {
    // A chunked answer announces no length, so only the running count in on_body can stop it. The
    // limit of 1,048,576 bytes equals 256 chunks of 4096, and whatever arrives beyond that is
    // refused.
    res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
      const std::string chunk(4096, 'x');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  HttpOptions opt;
  opt.max_body = 1 << 20;
  EXPECT_THROW(http_get(srv.base_url() + "/endless", opt), HttpBodyTooLong);
}

// Bytes keep flowing, so the read time-out never fires; the total time-out ends the exchange.
TEST(Http, TotalTimeoutEndsADrippingAnswer) {
  FakeHttpServer srv;
  srv.on("GET", "/drip", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return sink.write("x", 1);
    });
  });
  HttpOptions opt;
  // A byte every 50 ms keeps well within the 1000 ms of allowed silence, so the 500 ms total is
  // what ends the call. The 5 s bound below leaves room for a slow machine.
  opt.read_timeout = std::chrono::milliseconds(1000);
  opt.total_timeout = std::chrono::milliseconds(500);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(http_get(srv.base_url() + "/drip", opt), HttpError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Http, ConnectionFailureMasksSecretsInMessage) {
  // With nothing listening on the port the connection fails at once, which gives a transport error
  // for a URL that contains the secret.
  int port = testing::closed_port();
  HttpOptions opt;
  opt.secrets = {"SECRETTOKEN"};
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/botSECRETTOKEN/sendMessage";
  try {
    http_get(url, opt);
    FAIL() << "expected HttpError";
  } catch (const HttpError& e) {
    EXPECT_EQ(std::string(e.what()).find("SECRETTOKEN"), std::string::npos);
  }
}

// A server that accepts the request and then stays silent holds the caller for the read
// time-out (checked about once a second), not for seconds more.
TEST(Http, ReadTimeoutEndsASilentExchange) {
  FakeHttpServer srv;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  srv.on("POST", "/slow", [released](const httplib::Request&, httplib::Response& res) {
    // The handler holds its own copy of the shared future. The 30 s cap lets it finish even if the
    // release never comes.
    released.wait_for(std::chrono::seconds(30));
    res.set_content("late", "text/plain");
  });
  HttpOptions opt;
  opt.read_timeout = std::chrono::milliseconds(2000);
  const auto start = std::chrono::steady_clock::now();
  // A request body, like a notice's: the bytes sent must not stretch the wait for the answer.
  const Value body = {{"chat_id", "1"}, {"text", std::string(2000, 'x')}};
  EXPECT_THROW(http_post_json(srv.base_url() + "/slow", body, opt), HttpError);
  const auto took = std::chrono::steady_clock::now() - start;
  // Frees the handler only after the time is taken, so a late answer cannot end the call being
  // measured.
  release.set_value();
  EXPECT_GE(took, std::chrono::milliseconds(2000));
  // The limit is 2 s and silence is checked about once a second, so the end is expected near 3 s;
  // the rest is slack.
  EXPECT_LT(took, std::chrono::milliseconds(4500));
}

TEST(Http, MultipartUploadCarriesFieldsAndFile) {
  FakeHttpServer srv;
  srv.reply("POST", "/up", 200, "{}");
  std::vector<FormPart> parts = {{"chat_id", "42", std::nullopt, ""},
                                 {"photo", std::string("\x89PNG\0x", 6), "a.png", "image/png"}};
  auto r = http_post_multipart(srv.base_url() + "/up", parts);
  EXPECT_EQ(r.status, 200);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Looked up by field name, so the check does not depend on the order in which the server stores
  // the parts.
  std::map<std::string, httplib::MultipartFormData> by_name(reqs[0].files.begin(),
                                                            reqs[0].files.end());
  EXPECT_EQ(by_name["chat_id"].content, "42");
  EXPECT_EQ(by_name["photo"].filename, "a.png");
  EXPECT_EQ(by_name["photo"].content_type, "image/png");
  EXPECT_EQ(by_name["photo"].content, std::string("\x89PNG\0x", 6));
}

TEST(Http, MaskSecretsReplacesEveryOccurrence) {
  // The empty secret must change nothing, and both matches must go, not just the first.
  EXPECT_EQ(mask_secrets("a-tok-b-tok", {"tok", ""}), "a-***-b-***");
  // The mask is longer than this secret, so the search has to continue past the replacement, here
  // at the very end of the text.
  EXPECT_EQ(mask_secrets("xx", {"xx"}), "***");
}

}  // namespace
}  // namespace brontix
