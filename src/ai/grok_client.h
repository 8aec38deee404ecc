#pragma once
// The one gateway to the language-model service: builds each request, retries and degrades it on
// known failures, extracts the answer text, prices and books every answered request, and refuses
// new requests once the day's AI budget is spent.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

#include "core/live_config.h"
#include "core/value.h"

namespace brontix {

class Journal;

// The day's AI budget is spent; raised before anything is sent.
struct BudgetExceeded : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The first usable JSON object in a model's free-text answer, or nullopt (never throws): the whole
// text (one code fence at each end removed) when it is an object, else the first balanced
// "{...}" that reads as an object.
std::optional<Value> parse_json(std::string_view text);

class GrokClient {
 public:
  // Pauses between attempts; tests replace it so they never wait.
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  // Reads the "grok" section of `cfg` at every use. The key comes from XAI_API_KEY (trimmed).
  // Throws std::runtime_error when the key is empty, KeyError when grok.base_url is missing, and
  // ValueError when base_url is not https (plain http is accepted for loopback hosts only).
  GrokClient(const LiveConfig& cfg, Journal& journal);

  // grok.max_daily_api_usd minus today's booked costs; negative once the limit is passed.
  double budget_left();

  // One request; answers the answer text (possibly empty). `agent` is the request name (cache
  // key, schema name, cost row). Throws BudgetExceeded before sending when the budget is spent,
  // std::runtime_error "Grok API greška (<agent>): ..." when every attempt failed or the calls in
  // flight held the rest of the budget for longer than grok.request_timeout_sec, and passes other
  // errors on. Every attempt ends within grok.request_timeout_sec; an answer body above
  // ai::kMaxAnswerBytes is refused while it is read. Every text of the answer reaches the caller
  // (and every log line and error) with the API key replaced by "***".
  //
  // Thread-safe, and calls run side by side: the budget lock is held only to admit a call and to
  // book it, never while sending or pausing. A call alone is sent while anything of the day's
  // budget is left (the day may end above the limit by that one call). Beside calls in flight, a
  // call is admitted only while today's spend and their reservations stay below the limit; it
  // reserves its own worst cost (_worst_cost, plus for a call with tools the largest cost booked
  // today) until it is booked or given up, and a call held back only by the others waits for
  // them. Once a bill comes in above its reservation (prices wrong or unknown, an answer that
  // cannot be priced), and for a model without a price row, the rest of the UTC day runs one call
  // at a time. So the day's spend passes the limit by at most one call's bill.
  std::string ask(const std::string& agent, const std::string& system, const std::string& user,
                  const std::string& effort = "low", const std::optional<Value>& tools = {},
                  const std::optional<std::string>& model = {},
                  const std::optional<Value>& schema = {});

  // ask() read as one JSON object; asks once more with a strict instruction (no tools, no schema)
  // when the first answer holds none. Throws std::runtime_error when neither does.
  Value ask_json(const std::string& agent, const std::string& system, const std::string& user,
                 const std::string& effort = "low", const std::optional<Value>& tools = {},
                 const std::optional<std::string>& model = {},
                 const std::optional<Value>& schema = {});

  // A warning when grok.max_daily_api_usd is below the worst cost of one request of the decision
  // model (its framing and longest answer alone): one decision can then spend the whole day.
  // None otherwise.
  std::optional<std::string> budget_warning() const;

  // (input, cached input, output) US dollars per million tokens for `model`.
  std::tuple<double, double, double> _prices(const std::string& model) const;
  // US dollar cost of one answer, never negative: a negative usage figure counts as 0 and cached
  // tokens count at most as the input tokens. +infinity when the answer cannot be priced (a figure
  // above 2^53, where whole numbers stop being exact, or a cost that is not finite).
  double _cost(const Value& data, const std::string& model) const;
  // The most one request can cost at the prices of `model`: every byte of `body` (the request
  // body as sent, whose removals only shrink it) as one input token plus
  // ai::kPromptFramingTokens, at the dearer of the input and cached input prices, and
  // ai::kMaxOutputTokens at the output price. Search surcharges are not included.
  double _worst_cost(const std::string& body, const std::string& model) const;
  // The answer text of one answer.
  static std::string _extract_text(const Value& data);

  // The endpoint: base_url without trailing "/" plus "/responses".
  const std::string& url() const { return url_; }
  // Replaces the pause function (default: sleep on the calling thread).
  void set_sleep(Sleep sleep) { sleep_ = std::move(sleep); }

  // How long the budget lock was held in all, and how often it was taken (twice per call that
  // was admitted and sent, once per refused call).
  struct LockStats {
    std::int64_t holds = 0;
    std::chrono::nanoseconds held{0};
  };
  LockStats lock_stats();

 private:
  class Hold;
  Value grok() const;
  // Admits one call of `agent` on `model` whose worst cost is `worst` (plus the largest cost
  // booked today when it carries `tools`) under the budget lock, by the rules of ask, and answers
  // the cost reserved for it. Throws BudgetExceeded when the day's budget is spent; waits for the
  // calls in flight while only they hold it back, and throws std::runtime_error when they still
  // do after grok.request_timeout_sec.
  double reserve(const std::string& agent, const std::string& model, double worst, bool tools);
  // Gives a reservation back without booking.
  void release(double reserved) noexcept;
  // Books `cost` under `agent` and gives the reservation back, in one hold of the budget lock;
  // an unpriceable (infinite) cost is booked as what remains of the day's budget, with a warning.
  // Answers the amount booked.
  double book(double reserved, const std::string& agent, double cost);
  // True when grok.prices holds a row for `model` or for the main model.
  bool priced(const std::string& model) const;
  // Starts the figures of a new UTC day when the journal's day has changed. Under budget_.
  void roll_day();
  // `text` with every occurrence of the API key replaced by "***".
  std::string mask(std::string text) const;
  // `v` with the API key masked in every text (keys and values) at any depth.
  Value mask_value(Value v) const;

  const LiveConfig& cfg_;
  Journal& journal_;
  std::string api_key_;
  std::string url_;
  Sleep sleep_;
  std::mutex budget_;  // admission and booking only; never held while sending or pausing
  std::condition_variable freed_;  // a call in flight was booked or given up
  // Guarded by budget_:
  double reserved_ = 0.0;  // worst costs of the calls in flight
  int in_flight_ = 0;      // calls admitted and not yet booked or given up
  std::string day_;        // the UTC day of the two figures below
  bool serial_ = false;    // the rest of day_ runs one call at a time
  double largest_ = 0.0;   // largest priced cost one request booked on day_
  LockStats stats_;
};

}  // namespace brontix
