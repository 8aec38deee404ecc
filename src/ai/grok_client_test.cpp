#include "ai/grok_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "ai/test_support.h"
#include "config/testing_log.h"
#include "core/errors.h"
#include "core/json.h"
#include "testing/wait.h"

namespace brontix {
namespace {

using testing::FakeGrok;

std::vector<std::string> keys(const Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.items()) out.push_back(k);
  return out;
}

std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A "Vm..." figure of /proc/self/status, in bytes.
std::int64_t vm_bytes(const std::string& name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1)) * 1024;
  }
  return -1;
}

// Whether any captured log line holds `text`.
bool logged(const testing::LogCapture& log, const std::string& text) {
  for (const auto& line : log.lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class GrokClientTest : public AiTest {};

TEST_F(GrokClientTest, FullRequestBodyKeysInOrderWithHeaders) {
  fake.push_text("ok");
  const Value schema{{"type", "object"}};
  const Value tools = Value::array({Value{{"type", "web_search"}}});
  EXPECT_EQ(client().ask("news", "SYS", "USER", "medium", tools, "grok-x", schema), "ok");
  const Value b = fake.bodies().at(0);
  EXPECT_EQ(keys(b),
            (std::vector<std::string>{"model", "input", "reasoning", "store", "max_output_tokens",
                                      "prompt_cache_key", "text", "tools"}));
  EXPECT_EQ(py::dumps(b),
            "{\"model\": \"grok-x\", \"input\": [{\"role\": \"system\", \"content\": \"SYS\"}, "
            "{\"role\": \"user\", \"content\": \"USER\"}], \"reasoning\": {\"effort\": "
            "\"medium\"}, \"store\": false, \"max_output_tokens\": 16384, "
            "\"prompt_cache_key\": \"brontix-news\", \"text\": "
            "{\"format\": {\"type\": \"json_schema\", \"name\": \"news_out\", \"strict\": true, "
            "\"schema\": {\"type\": \"object\"}}}, \"tools\": [{\"type\": \"web_search\"}]}");
  const auto req = fake.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/v1/responses");
  EXPECT_EQ(req.headers.find("Authorization")->second, std::string("Bearer ") + kTestKey);
  EXPECT_EQ(req.headers.find("Content-Type")->second, "application/json");
}

TEST_F(GrokClientTest, PlainRequestUsesConfiguredModelAndLeavesOutEmptyExtras) {
  fake.push_text("a");
  fake.push_text("b");
  client().ask("analyst", "S", "U");
  client().ask("analyst", "S", "U", "low", Value::array(), "", Value::object());
  for (const Value& b : fake.bodies()) {
    EXPECT_EQ(keys(b), (std::vector<std::string>{"model", "input", "reasoning", "store",
                                                 "max_output_tokens", "prompt_cache_key"}));
    EXPECT_EQ(b["model"], "grok-main");
    EXPECT_EQ(b["reasoning"]["effort"], "low");
  }
}

TEST_F(GrokClientTest, BaseUrlTrailingSlashesAreDropped) {
  grok([&](Value& g) { g["base_url"] = fake.base_url() + "///"; });
  EXPECT_EQ(client().url(), fake.base_url() + "/responses");
  fake.push_text("x");
  EXPECT_EQ(client().ask("news", "s", "u"), "x");
}

TEST_F(GrokClientTest, ConstructionChecksKeyAddressAndTransport) {
  ::setenv("XAI_API_KEY", "  \t", 1);
  EXPECT_EQ(error_of([&] { GrokClient c(cfg, journal); }),
            "XAI_API_KEY nije postavljen u .env fajlu.");
  ::unsetenv("XAI_API_KEY");
  EXPECT_EQ(error_of([&] { GrokClient c(cfg, journal); }),
            "XAI_API_KEY nije postavljen u .env fajlu.");
  ::setenv("XAI_API_KEY", kTestKey, 1);
  grok([](Value& g) { g.erase("base_url"); });
  EXPECT_THROW(GrokClient(cfg, journal), KeyError);
  for (const char* bad : {"http://api.example.com", "http://127.0.0.1.example.com/v1",
                          "http://user@127.0.0.1/v1", "ftp://127.0.0.1"}) {
    grok([&](Value& g) { g["base_url"] = bad; });
    EXPECT_THROW(GrokClient(cfg, journal), ValueError) << bad;
  }
  for (const char* good : {"https://api.example.com/v1/", "http://localhost:8080",
                           "http://127.0.0.1", "http://[::1]:9/x"}) {
    grok([&](Value& g) { g["base_url"] = good; });
    EXPECT_NO_THROW(GrokClient(cfg, journal)) << good;
  }
}

TEST_F(GrokClientTest, FourHundredsStripReasoningCacheKeyAndSchemaOneAtATime) {
  fake.push_status(400, "Unknown parameter: REASONING.effort");
  fake.push_status(400, "prompt Cache key not supported");
  fake.push_status(400, "response_format json schema unsupported");
  fake.push_text("done");
  const Value schema{{"type", "object"}};
  EXPECT_EQ(client().ask("trader", "s", "u", "high", {}, {}, schema), "done");
  const auto b = fake.bodies();
  ASSERT_EQ(b.size(), 4u);
  EXPECT_TRUE(b[0].contains("reasoning"));
  EXPECT_FALSE(b[1].contains("reasoning"));
  EXPECT_TRUE(b[1].contains("prompt_cache_key"));
  EXPECT_FALSE(b[2].contains("prompt_cache_key"));
  EXPECT_TRUE(b[2].contains("text"));
  EXPECT_EQ(keys(b[3]), (std::vector<std::string>{"model", "input", "store", "max_output_tokens"}));
  EXPECT_TRUE(pauses.empty());
  // The next call starts from the full body again.
  fake.push_text("again");
  client().ask("trader", "s", "u", "high", {}, {}, schema);
  EXPECT_EQ(keys(fake.bodies().at(4)),
            (std::vector<std::string>{"model", "input", "reasoning", "store", "max_output_tokens",
                                      "prompt_cache_key", "text"}));
}

TEST_F(GrokClientTest, FourHundredWithNothingLeftToStripStops) {
  fake.push_status(400, "bad reasoning value");
  fake.push_status(400, "reason: still wrong");
  EXPECT_EQ(error_of([&] { client().ask("news", "s", "u"); }),
            "Grok API greška (news): HTTP 400: reason: still wrong");
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_TRUE(costs().empty());
}

struct StopCase {
  const char* name;
  int status;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppingStatus : public GrokClientTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppingStatus, StopsAfterOneAttemptWithoutPause) {
  fake.push_status(GetParam().status, std::string(400, 'x') + "tail");
  const std::string err = error_of([&] { client().ask("bull", "s", "u"); });
  EXPECT_EQ(err, "Grok API greška (bull): HTTP " + std::to_string(GetParam().status) + ": " +
                     std::string(300, 'x'));
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_TRUE(pauses.empty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, StoppingStatus,
                         ::testing::Values(StopCase{"Unauthorized", 401}, StopCase{"NotFound", 404},
                                           StopCase{"Created", 201},
                                           StopCase{"PlainBadRequest", 400}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GrokClientTest, RetryableStatusesPauseTenTimesTheAttempt) {
  for (int i = 1; i <= 4; ++i) fake.push_status(503, "busy " + std::to_string(i));
  EXPECT_EQ(error_of([&] { client().ask("news", "s", "u"); }),
            "Grok API greška (news): HTTP 503: busy 4");
  EXPECT_EQ(pauses, (std::vector<long>{10, 20, 30, 40}));
  EXPECT_TRUE(costs().empty());
}

TEST_F(GrokClientTest, RateLimitThenServerErrorThenSuccess) {
  fake.push_status(429, "slow down");
  fake.push_status(502, "gateway");
  fake.push_text("fine", FakeGrok::ticks(10'000'000));
  EXPECT_EQ(client().ask("analyst", "s", "u"), "fine");
  EXPECT_EQ(pauses, (std::vector<long>{10, 20}));
  ASSERT_EQ(costs().size(), 1u);
  EXPECT_DOUBLE_EQ(costs()[0].second, 0.001);
}

TEST_F(GrokClientTest, TransportFailuresPauseFiveTimesTheAttempt) {
  grok([](Value& g) {
    g["base_url"] = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v1";
  });
  const std::string err = error_of([&] { client().ask("news", "s", "u"); });
  EXPECT_EQ(err.rfind("Grok API greška (news): ", 0), 0u) << err;
  EXPECT_EQ(err.find(kTestKey), std::string::npos);
  EXPECT_EQ(pauses, (std::vector<long>{5, 10, 15, 20}));
}

TEST_F(GrokClientTest, SlowAnswerPastTheTimeOutIsRetried) {
  // Time enough for the answer that comes at once to arrive on a busy machine.
  grok([](Value& g) { g["request_timeout_sec"] = 3; });
  fake.push({200, py::dumps(FakeGrok::text_answer("late")), std::chrono::milliseconds(8000)});
  fake.push_text("on time");
  EXPECT_EQ(client().ask("news", "s", "u"), "on time");
  EXPECT_EQ(pauses, (std::vector<long>{5}));
  EXPECT_EQ(costs().size(), 1u);
}

// The answer keeps flowing, one byte at a time, for far longer than the time-out.
TEST_F(GrokClientTest, DrippingAnswerEndsAtTheTimeOut) {
  grok([](Value& g) { g["request_timeout_sec"] = 1; });
  fake.push({.body = py::dumps(FakeGrok::text_answer("late")),
             .piece = 1,
             .gap = std::chrono::milliseconds(100)});
  fake.push_text("on time");
  EXPECT_EQ(client().ask("news", "s", "u"), "on time");
  EXPECT_EQ(pauses, (std::vector<long>{5}));
  EXPECT_EQ(costs().size(), 1u);
}

// 300 MiB of blanks ahead of a valid answer, sent without a length.
TEST_F(GrokClientTest, OversizedAnswerIsRefusedWhileReading) {
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
  const std::int64_t start = vm_bytes("VmRSS");
  fake.push({.body = py::dumps(FakeGrok::text_answer("big")), .padding = std::size_t{300} << 20});
  EXPECT_EQ(error_of([&] { client().ask("news", "s", "u"); }), "Grok API: the answer is too large");
  const std::int64_t peak = vm_bytes("VmHWM");
  ASSERT_GT(start, 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // AddressSanitizer keeps freed blocks in quarantine (256 MiB by default), so the peak also holds
  // every buffer the read grew through; ThreadSanitizer adds shadow memory for every byte touched.
  // Reading the whole answer would still pass 300 MiB.
  constexpr std::int64_t kRoom = std::int64_t{256} << 20;
#else
  constexpr std::int64_t kRoom = std::int64_t{64} << 20;
#endif
  EXPECT_LT(peak - start, kRoom);
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(costs().empty());
}

TEST_F(GrokClientTest, KeyIsMaskedInErrorTexts) {
  fake.push_status(401, std::string("invalid key ") + kTestKey);
  const std::string err = error_of([&] { client().ask("news", "s", "u"); });
  EXPECT_EQ(err, "Grok API greška (news): HTTP 401: invalid key ***");
}

TEST_F(GrokClientTest, UnreadableSuccessBodiesFailWithoutBookingOrRetry) {
  for (const char* body : {"not json at all", "[1, 2]", "\"text\""}) {
    fake.push({200, body, {}});
    EXPECT_THROW(client().ask("news", "s", "u"), std::exception) << body;
  }
  fake.push({200, std::string(300, '[') + std::string(300, ']'), {}});
  EXPECT_THROW(client().ask("news", "s", "u"), ValueError);
  EXPECT_EQ(fake.count(), 4u);
  EXPECT_TRUE(costs().empty());
}

TEST_F(GrokClientTest, InvalidUtf8InAnswerIsReplaced) {
  fake.push({200, "{\"output_text\": \"ok \xff\xfe end\"}", {}});
  EXPECT_EQ(client().ask("news", "s", "u"), "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST_F(GrokClientTest, AnswerWithoutTextIsStillPricedAndBooked) {
  fake.push(
      {200, py::dumps(FakeGrok::items_answer(Value::array(), FakeGrok::tokens(1000, 0))), {}});
  EXPECT_EQ(client().ask("reflect", "s", "u"), "");
  ASSERT_EQ(costs().size(), 1u);
  EXPECT_EQ(costs()[0].first, "reflect");
  EXPECT_DOUBLE_EQ(costs()[0].second, 0.002);
}

TEST_F(GrokClientTest, ExtractTextFromBothAnswerForms) {
  const Value parts = FakeGrok::items_answer(
      Value::array({FakeGrok::reasoning_item(), FakeGrok::search_item("web_search_call"),
                    FakeGrok::message({{"output_text", "a"}, {"reasoning", "b"}, {"text", "c"}}),
                    FakeGrok::message({{"output_text", ""}, {"text", "d"}})}));
  EXPECT_EQ(GrokClient::_extract_text(parts), "a\nc\nd");
  Value both = parts;
  both["output_text"] = "";
  EXPECT_EQ(GrokClient::_extract_text(both), "a\nc\nd");
  both["output_text"] = "top";
  EXPECT_EQ(GrokClient::_extract_text(both), "top");
  EXPECT_EQ(GrokClient::_extract_text(Value{{"output", nullptr}}), "");
  EXPECT_EQ(GrokClient::_extract_text(Value::object()), "");
}

struct CostCase {
  const char* name;
  Value data;
  double usd;
};
void PrintTo(const CostCase& c, std::ostream* os) { *os << c.name; }

class Cost : public GrokClientTest, public ::testing::WithParamInterface<CostCase> {};

// Expected figures worked by hand from the token formula.
TEST_P(Cost, PricesAnswer) {
  grok([](Value& g) {
    g["prices"] = Value{{"grok-fast", {1.0, 0.25, 4.0}}, {"grok-main", {3.0, 1.0, 10.0}}};
  });
  EXPECT_NEAR(client()._cost(GetParam().data, "grok-fast"), GetParam().usd, 1e-15);
}

const Value kSearches =
    Value::array({FakeGrok::search_item("x_search_call"), FakeGrok::search_item("web_search_call"),
                  FakeGrok::reasoning_item()});

INSTANTIATE_TEST_SUITE_P(
    Answers, Cost,
    ::testing::Values(
        // (800 x 1.0 + 200 x 0.25 + 500 x 4.0) / 1e6
        CostCase{"TokensWithCached", FakeGrok::items_answer({}, FakeGrok::tokens(1000, 500, 200)),
                 0.00285},
        CostCase{"TicksWinAndSkipSearches",
                 FakeGrok::items_answer(kSearches, FakeGrok::ticks(37'000'000)), 0.0037},
        // 0 ticks fall back: (100 x 1.0 + 50 x 4.0) / 1e6 + 0.005 + 0.025
        CostCase{"ZeroTicksFallBack", FakeGrok::items_answer(kSearches, FakeGrok::ticks(0)),
                 0.0303},
        CostCase{"TextTicksFallBack",
                 Value{{"usage", {{"cost_in_usd_ticks", "5"}, {"input_tokens", 1000}}}}, 0.001},
        CostCase{"NullCountsAreZero",
                 Value{{"usage",
                        {{"input_tokens", nullptr},
                         {"output_tokens", 10},
                         {"input_tokens_details", nullptr}}}},
                 0.00004},
        CostCase{"NoUsage", Value::object(), 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GrokClientTest, PriceRowsFallBackToMainModelThenDefaults) {
  EXPECT_NEAR(client()._cost(FakeGrok::items_answer({}, FakeGrok::tokens(1000, 500, 200)), "x"),
              0.0047, 1e-15);  // (800 x 2.0 + 200 x 0.5 + 500 x 6.0) / 1e6
  grok([](Value& g) { g["prices"] = Value{{"grok-main", {3.0, 1.0, 10.0}}, {"short", {1.0}}}; });
  EXPECT_EQ(client()._prices("other"), std::make_tuple(3.0, 1.0, 10.0));
  EXPECT_THROW(client()._prices("short"), ValueError);
  grok([](Value& g) { g.erase("price_per_web_search"); });
  EXPECT_THROW(client()._cost(FakeGrok::items_answer(kSearches), "x"), KeyError);
}

TEST_F(GrokClientTest, BudgetSpentRefusesBeforeSending) {
  grok([](Value& g) { g["max_daily_api_usd"] = 1.0; });
  journal.add_api_cost("news", 0.8);
  fake.push_text("sent");
  EXPECT_EQ(client().ask("news", "s", "u"), "sent");
  EXPECT_GT(journal.api_spent_today(), 0.8);
  journal.add_api_cost("news", 0.2);
  EXPECT_LE(client().budget_left(), 0.0);
  EXPECT_EQ(error_of([&] { client().ask("news", "s", "u"); }),
            "Dnevni AI budžet od $1.0 je potrošen.");
  EXPECT_THROW(client().ask("news", "s", "u"), BudgetExceeded);
  grok([](Value& g) { g["max_daily_api_usd"] = 1; });
  EXPECT_EQ(error_of([&] { client().ask("news", "s", "u"); }),
            "Dnevni AI budžet od $1 je potrošen.");
  EXPECT_EQ(fake.count(), 1u);
  // The next UTC day starts afresh.
  clock.advance(std::chrono::hours(24));
  EXPECT_DOUBLE_EQ(client().budget_left(), 1.0);
}

}  // namespace
}  // namespace brontix

namespace brontix {
namespace {

using testing::FakeGrok;

using testing::eventually;

// A reply held back until the fake service is released (tests that use it raise the time-out
// above their own waits, so that a held call is never retried).
FakeGrok::Reply held(const Value& usage) {
  return {200, py::dumps(FakeGrok::text_answer("x", usage)), std::chrono::minutes(5)};
}

// $0.30 in the service's own figures.
constexpr std::int64_t kThirtyCents = 3'000'000'000;

// Calls beside each other are admitted while today's spend and the reservations in flight stay
// below the limit; a call held back only by them waits, and is refused once the day is spent. With
// $1.00, a $0.0005 answer, then 8 parallel calls that each answer $0.30 of a worst case near $0.33,
// four are sent and the day ends above the limit by less than one bill.
TEST_F(GrokClientTest, ParallelCallsAfterACheapAnswerPassTheBudgetByLessThanOneBill) {
  grok([](Value& g) {
    g["max_daily_api_usd"] = 1.0;
    g["request_timeout_sec"] = 600;
    g["prices"] = Value{{"grok-main", Value::array({2.0, 0.5, 20.0})}};
  });
  fake.push_text("cheap", FakeGrok::tokens(100, 15));  // 100 x 2.0 + 15 x 20.0 per million
  client().ask("analyst", "s", "u");
  ASSERT_NEAR(journal.api_spent_today(), 0.0005, 1e-12);
  for (int i = 0; i < 8; ++i) fake.push(held(FakeGrok::tokens(100, 14990)));  // $0.30 each
  std::mutex m;
  std::vector<std::string> refusals;
  std::vector<std::thread> calls;
  for (int i = 0; i < 8; ++i) {
    calls.emplace_back([&] {
      const std::string err = error_of([&] { client().ask("analyst", "s", "u"); });
      if (err == "(no error)") return;
      std::lock_guard lock(m);
      refusals.push_back(err);
    });
  }
  // Four are sent and held; the other four wait for them, refused by nothing yet.
  const bool four_sent = eventually([&] { return fake.count() == 1u + 4u; });
  const bool none_refused = [&] {
    std::lock_guard lock(m);
    return refusals.empty();
  }();
  fake.release();
  for (auto& t : calls) t.join();
  ASSERT_TRUE(four_sent);
  EXPECT_TRUE(none_refused);
  EXPECT_EQ(fake.count(), 1u + 4u);
  EXPECT_EQ(refusals, std::vector<std::string>(4, "Dnevni AI budžet od $1.0 je potrošen."));
  EXPECT_NEAR(journal.api_spent_today(), 0.0005 + 4 * 0.30, 1e-9);
  EXPECT_LE(journal.api_spent_today(), 1.0 + 0.30);
}

// Bills above what the prices let the client reserve: for a model without a price row, and once
// a bill has come in above its reservation, the rest of the day runs one call at a time, so the
// 8 parallel $0.30 calls after a $0.0005 answer end the $1.00 day at $1.30 at the most.
TEST_F(GrokClientTest, BillsAbovePricesRunOneCallAtATime) {
  struct Case {
    const char* name;
    Value prices;       // grok.prices
    double first_bill;  // the answer before the parallel calls
    int sent;           // parallel calls sent
  };
  const Case cases[] = {
      {"ModelWithoutAPriceRow", Value::object(), 0.0005, 4},
      {"ABillAboveItsReservation", Value{{"grok-main", Value::array({2.0, 0.5, 6.0})}}, 0.30, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.advance(std::chrono::hours(24));  // a day of its own
    grok([&](Value& g) {
      g["max_daily_api_usd"] = 1.0;
      g["request_timeout_sec"] = 600;
      g["prices"] = c.prices;
    });
    fake.push_text("first", FakeGrok::ticks(static_cast<std::int64_t>(c.first_bill * 1e10)));
    client().ask("analyst", "s", "u");
    const std::size_t before = fake.count();
    for (int i = 0; i < 8; ++i) fake.push_text("x", FakeGrok::ticks(kThirtyCents));
    std::atomic<int> refused = 0;
    std::vector<std::thread> calls;
    for (int i = 0; i < 8; ++i) {
      calls.emplace_back([&] {
        if (error_of([&] { client().ask("analyst", "s", "u"); }) != "(no error)") ++refused;
      });
    }
    for (auto& t : calls) t.join();
    EXPECT_EQ(fake.count() - before, static_cast<std::size_t>(c.sent));
    EXPECT_EQ(refused.load(), 8 - c.sent);
    EXPECT_LE(journal.api_spent_today(), 1.30 + 1e-9);
  }
}

// On a fresh journal a first call that stalls holds no other: a parallel one is answered while
// the first is still waiting for its answer.
TEST_F(GrokClientTest, StalledFirstCallDoesNotHoldAParallelOne) {
  grok([](Value& g) {
    g["request_timeout_sec"] = 600;
    g["prices"] = Value{{"grok-main", Value::array({2.0, 0.5, 6.0})}};
  });
  fake.push(held(nullptr));
  client();  // built here: the two calls below share it
  std::atomic<bool> stalled_done = false;
  std::string stalled_answer;
  std::thread stalled([&] {
    stalled_answer = error_of([&] { client().ask("news", "s", "u"); });
    stalled_done = true;
  });
  const bool sent = eventually([&] { return fake.count() == 1; });
  fake.push_text("review");
  auto review = std::async(std::launch::async, [&] { return client().ask("analyst", "s", "u"); });
  const bool answered = review.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const bool still_stalled = !stalled_done;
  fake.release();
  stalled.join();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(still_stalled);
  EXPECT_EQ(review.get(), "review");
  EXPECT_EQ(stalled_answer, "(no error)");
  EXPECT_EQ(costs().size(), 2u);
}

// A call with nothing else in flight is sent while anything of the budget is left, whatever its
// worst cost, with or without tools: a trader call at $1.81 of $2.00, or on a $0.25 budget.
TEST_F(GrokClientTest, ACallAloneIsSentWhileAnythingIsLeft) {
  grok([](Value& g) { g["prices"] = Value{{"grok-main", Value::array({3.0, 0.75, 15.0})}}; });
  fake.push_text("first", FakeGrok::ticks(kThirtyCents));
  client().ask("news", "SYS", "USER");
  const Value tools = Value::array({Value{{"type", "web_search"}}});
  struct Case {
    const char* name;
    double room;  // budget beyond today's spend
    bool tools;
    bool sent;
  };
  const Case cases[] = {
      {"NineteenCentsOfTwoDollars", 0.19, false, true},
      {"ATenMillionthLeft", 1e-7, false, true},
      {"ToolsWithATenMillionthLeft", 1e-7, true, true},
      {"NothingLeft", 0.0, false, false},
      {"Overspent", -0.01, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double now_spent = journal.api_spent_today();
    grok([&](Value& g) { g["max_daily_api_usd"] = now_spent + c.room; });
    if (c.sent) fake.push_text("again", FakeGrok::tokens(0, 0));
    const std::size_t before = fake.count();
    const std::string err = error_of([&] {
      client().ask("news", "SYS", "USER", "low",
                   c.tools ? std::optional<Value>(tools) : std::nullopt);
    });
    EXPECT_EQ(fake.count() - before, c.sent ? 1u : 0u);
    EXPECT_EQ(err == "(no error)", c.sent) << err;
    if (!c.sent) EXPECT_TRUE(err.ends_with(" je potrošen.")) << err;
  }
  // A fresh $0.25 day: the trader's call is sent.
  clock.advance(std::chrono::hours(24));
  grok([](Value& g) { g["max_daily_api_usd"] = 0.25; });
  fake.push_text("trade");
  EXPECT_EQ(client().ask("trader", "s", "u"), "trade");
}

// A call held back only by a call in flight that holds the rest of the budget waits for it and is
// sent once it is booked, instead of being refused as spent.
TEST_F(GrokClientTest, ACallHeldBackByAnotherWaitsForIt) {
  grok([](Value& g) {
    g["request_timeout_sec"] = 600;
    g["prices"] = Value{{"grok-main", Value::array({2.0, 0.5, 6.0})}};
    g["max_daily_api_usd"] = 0.05;  // below one call's worst cost
  });
  fake.push(held(FakeGrok::tokens(100, 100)));
  fake.push_text("second");
  client();
  std::thread first([&] { client().ask("news", "s", "u"); });
  ASSERT_TRUE(eventually([&] { return fake.count() == 1; }));
  auto second = std::async(std::launch::async, [&] { return client().ask("analyst", "s", "u"); });
  const bool waited =
      second.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
  const std::size_t sent_meanwhile = fake.count();
  fake.release();
  first.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(sent_meanwhile, 1u);
  EXPECT_EQ(second.get(), "second");
  EXPECT_EQ(fake.count(), 2u);
}

// A budget below the worst cost of one decision is said at start; one that holds it is not.
TEST_F(GrokClientTest, ABudgetBelowOneDecisionIsSaid) {
  grok([](Value& g) {
    g["model_decision"] = "grok-4";
    g["prices"] = Value{{"grok-4", Value::array({3.0, 0.75, 15.0})}};
    g["max_daily_api_usd"] = 0.05;
  });
  // 1,024 framing tokens at $3 and 16,384 answer tokens at $15 per million.
  EXPECT_EQ(
      client().budget_warning(),
      "⚠️ Dnevni AI budžet od $0.05 je manji od najveće cene jednog poziva modela grok-4 "
      "($0.25): jedan poziv može da potroši ceo dnevni budžet.");
  grok([](Value& g) { g["max_daily_api_usd"] = 2.0; });
  EXPECT_EQ(client().budget_warning(), std::nullopt);
}

// An answer that cannot be priced spends the rest of its day, and no more: the next day a call
// with search tools is sent, its reservation unburdened by that booking.
TEST_F(GrokClientTest, TheDayAfterAnUnpriceableBookingTheNewsIsSent) {
  testing::LogCapture log;
  grok([](Value& g) { g["max_daily_api_usd"] = 2.0; });
  fake.push({200, R"({"output_text": "ok", "usage": {"cost_in_usd_ticks": 1e300}})", {}});
  client().ask("news", "s", "u");
  EXPECT_NEAR(journal.api_spent_today(), 2.0, 1e-12);
  EXPECT_THROW(client().ask("news", "s", "u"), BudgetExceeded);
  clock.advance(std::chrono::hours(24));
  fake.push_text("news");
  const Value tools = Value::array({Value{{"type", "web_search"}}});
  EXPECT_EQ(client().ask("news", "s", "u", "low", tools), "news");
}

// One token per byte of the body plus the framing allowance at the dearer input price, and the
// largest answer at the output price.
TEST_F(GrokClientTest, WorstCostOfARequest) {
  const std::string body(1000, 'x');
  EXPECT_NEAR(client()._worst_cost(body, "grok-main"), (2024 * 2.0 + 16384 * 6.0) / 1e6, 1e-12);
  grok([](Value& g) { g["prices"] = Value{{"dear-cache", Value::array({1.0, 3.0, 6.0})}}; });
  EXPECT_NEAR(client()._worst_cost(body, "dear-cache"), (2024 * 3.0 + 16384 * 6.0) / 1e6, 1e-12);
}

struct UsageCase {
  const char* name;
  std::string usage;  // the answer's "usage" as JSON text
  double booked;      // with 0.5 of the 2.0 budget already spent
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageFigures : public GrokClientTest, public ::testing::WithParamInterface<UsageCase> {};

// Default prices: 2.0 input, 0.5 cached input, 6.0 output per million tokens.
TEST_P(UsageFigures, NeverRaiseTheBudgetNorEscapeBooking) {
  testing::LogCapture log;
  journal.add_api_cost("news", 0.5);
  fake.push({200, R"({"output_text": "ok", "usage": )" + GetParam().usage + "}", {}});
  EXPECT_EQ(client().ask("analyst", "s", "u"), "ok");
  ASSERT_EQ(costs().size(), 2u);
  EXPECT_NEAR(costs()[1].second, GetParam().booked, 1e-12);
  const bool unpriced = GetParam().booked == 1.5;
  EXPECT_EQ(logged(log, "grok|warning|"), unpriced);
  if (unpriced) {
    EXPECT_LE(client().budget_left(), 0.0);
    EXPECT_THROW(client().ask("analyst", "s", "u"), BudgetExceeded);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UsageFigures,
    ::testing::Values(
        UsageCase{"InputBeyondSixtyFourBits", R"({"input_tokens": 1e19, "output_tokens": 1})", 1.5},
        UsageCase{"UnsignedInputBeyondSignedRange", R"({"input_tokens": 18446744073709551615})",
                  1.5},
        UsageCase{"LargestInputWithNegativeCached",
                  R"({"input_tokens": 9223372036854775807,
                      "input_tokens_details": {"cached_tokens": -1}})",
                  1.5},
        UsageCase{"OutputBeyondExactWholeNumbers", R"({"output_tokens": 9007199254740993})", 1.5},
        UsageCase{"TicksBeyondExactWholeNumbers", R"({"cost_in_usd_ticks": 1e300})", 1.5},
        UsageCase{"UnreadableFigure", R"({"output_tokens": "many"})", 1.5},
        UsageCase{"TextFigureBeyondSixtyFourBits", R"({"input_tokens": "99999999999999999999"})",
                  1.5},
        // 50 output tokens x 6.0
        UsageCase{"NegativeInputCountsAsZero", R"({"input_tokens": -1000, "output_tokens": 50})",
                  0.0003},
        UsageCase{"HugeNegativeFiguresCountAsZero",
                  R"({"input_tokens": -1e19, "output_tokens": -9223372036854775808})", 0.0},
        // 100 cached input tokens x 0.5
        UsageCase{"CachedCountAtMostAsInput",
                  R"({"input_tokens": 100, "input_tokens_details": {"cached_tokens": 1000}})",
                  0.00005},
        // 100 input tokens x 2.0
        UsageCase{"NegativeCachedCountsAsZero",
                  R"({"input_tokens": 100, "input_tokens_details": {"cached_tokens": -400}})",
                  0.0002},
        UsageCase{"NegativeTicksFallBackToTokens",
                  R"({"cost_in_usd_ticks": -5000000000, "input_tokens": 100})", 0.0002}),
    [](const auto& info) { return std::string(info.param.name); });

// The service echoes the key in the answer text, inside JSON (also \u-escaped) and in the text
// that becomes the "no valid JSON" error.
TEST_F(GrokClientTest, KeyEchoedInAnswersIsMaskedEverywhere) {
  testing::LogCapture log;
  const std::string key = kTestKey;
  // "\u0078" is "x": read by the answer's JSON, and one level deeper by the text's JSON.
  const std::string escaped = "\\u0078" + key.substr(1);
  const std::string escaped_twice = "\\\\u0078" + key.substr(1);
  logger("grok").set_level(spdlog::level::debug);
  fake.push_text("your key " + key);
  EXPECT_EQ(client().ask("news", "s", "u"), "your key ***");

  fake.push({200, R"({"output_text": "{\"summary\": \"echo )" + escaped_twice + R"(\"}"})", {}});
  EXPECT_EQ(client().ask_json("analyst", "s", "u"), (Value{{"summary", "echo ***"}}));

  fake.push({200,
             R"({"output": [{"type": "message", "content": [{"type": "text", "text": ")" + escaped +
                 R"("}]}]})",
             {}});
  EXPECT_EQ(client().ask("news", "s", "u"), "***");

  fake.push_text("prose with " + key);
  fake.push_text("still prose " + key);
  EXPECT_EQ(error_of([&] { client().ask_json("trader", "s", "u"); }),
            "[trader] Grok nije vratio ispravan JSON: still prose ***");
  logger("grok").set_level(spdlog::level::info);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
  EXPECT_TRUE(logged(log, "grok|debug|[news]"));
}

}  // namespace
}  // namespace brontix
