#pragma once
// The one gateway to the language-model service: builds each request, retries and degrades it on
// known failures, extracts the answer text, prices and books every answered request, and refuses
// new requests once the day's AI budget is spent.
#include <chrono>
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
  // std::runtime_error "Grok API greška (<agent>): ..." when every attempt failed, and passes
  // other errors on. Calls are serialised: the budget test, the send and the cost booking of one
  // call happen before the next call's budget test.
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

  // (input, cached input, output) US dollars per million tokens for `model`.
  std::tuple<double, double, double> _prices(const std::string& model) const;
  // US dollar cost of one answer.
  double _cost(const Value& data, const std::string& model) const;
  // The answer text of one answer.
  static std::string _extract_text(const Value& data);

  // The endpoint: base_url without trailing "/" plus "/responses".
  const std::string& url() const { return url_; }
  // Replaces the pause function (default: sleep on the calling thread).
  void set_sleep(Sleep sleep) { sleep_ = std::move(sleep); }

 private:
  Value grok() const;
  std::string ask_locked(const std::string& agent, const std::string& system,
                         const std::string& user, const std::string& effort,
                         const std::optional<Value>& tools, const std::optional<std::string>& model,
                         const std::optional<Value>& schema);

  const LiveConfig& cfg_;
  Journal& journal_;
  std::string api_key_;
  std::string url_;
  Sleep sleep_;
  std::mutex send_;  // budget test, send and booking of one call at a time
};

}  // namespace brontix
