// The language-model client: request, retries, answer text, price and booking.
#include "ai/grok_client.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "ai/answer_limits.h"
#include "config/keys.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/json.h"
#include "core/log.h"
#include "core/py.h"
#include "core/value_read.h"
#include "journal/journal.h"

namespace brontix {
namespace {

// Whether `host` names this machine (so plain http cannot leave it).
bool is_loopback(std::string host) {
  // Host names ignore case, so "LOCALHOST" must match too.
  host = py::lower(host);
  if (host == "localhost" || host == "[::1]") return true;
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// Accepts https, and http only for a loopback host, so the key never travels in clear.
void check_transport(const std::string& base) {
  const std::string low = py::lower(base);
  if (low.rfind("https://", 0) == 0) return;
  if (low.rfind("http://", 0) == 0) {
    std::string rest = base.substr(7);
    std::string host;
    if (!rest.empty() && rest.front() == '[') {
      // An IPv6 host has colons of its own, so it ends at the bracket: "[::1]:8080/v1" gives
      // "[::1]". Without a closing bracket the whole rest is taken and matches nothing.
      host = rest.substr(0, rest.find(']') == std::string::npos ? rest.size() : rest.find(']') + 1);
    } else {
      host = rest.substr(0, rest.find_first_of(":/?#"));
    }
    // In a URL the real host follows an "@", so "localhost:x@other" would be read as localhost
    // above. Any "@" in the rest is therefore refused.
    if (rest.find('@') == std::string::npos && is_loopback(host)) return;
  }
  throw ValueError("grok.base_url: only https is allowed (plain http only for a loopback host)");
}

// Rounds up, so 0.0004 s becomes 1 ms and not a zero timeout. The cap of 1e6 seconds keeps the
// cast in range, and zero, negative, infinite and NaN values throw.
std::chrono::milliseconds seconds_to_ms(double s) {
  if (!std::isfinite(s) || s <= 0) throw ValueError("grok.request_timeout_sec: must be positive");
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::min(s, 1e6) * 1000)));
}

// Figures above this are not priced: beyond it a double no longer holds every whole number.
constexpr double kLargestPriced = 9007199254740992.0;  // 2^53

// A token count of an answer's usage field: 0 when missing, null or negative; nullopt when it
// cannot be priced (not a whole number as Python's int() reads it, or above kLargestPriced).
std::optional<double> count_of(const Value& obj, const char* key) {
  // A usage part that is no object counts as 0 too. A nullopt is different: it makes the whole
  // answer unpriced in _cost.
  if (!obj.is_object() || !obj.contains(key) || obj[key].is_null()) return 0.0;
  const Value& v = obj[key];
  double n = 0;
  constexpr std::uint64_t kLargestWhole = std::uint64_t{1} << 53;
  if (v.is_number_unsigned()) {
    // Compared as an integer before the conversion: 2^53 + 1 would round to 2^53 as a double and
    // slip under the limit. Unsigned values are read separately because the largest ones do not
    // fit a signed 64-bit number.
    if (v.get<std::uint64_t>() > kLargestWhole) return std::nullopt;
    n = static_cast<double>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    if (v.get<std::int64_t>() > static_cast<std::int64_t>(kLargestWhole)) return std::nullopt;
    n = static_cast<double>(v.get<std::int64_t>());
  } else if (v.is_number()) {
    // A fraction is cut off, so 12.9 counts as 12. NaN must be caught here, since both comparisons
    // at the end are false for it and it would be returned as a count.
    n = std::trunc(v.get<double>());
    if (std::isnan(n)) return std::nullopt;
  } else {
    try {
      const std::int64_t i = py::to_int(v);
      if (i > static_cast<std::int64_t>(kLargestWhole)) return std::nullopt;
      n = static_cast<double>(i);
    } catch (const std::exception&) {
      // A negative whole number beyond 64 bits still counts as 0.
      const std::string text = v.is_string() ? py::strip(v.get<std::string>()) : "";
      // Accepts a minus sign followed by digits or underscores only, so "-99999999999999999999"
      // counts as 0 while "-abc" stays unpriced.
      const bool negative = text.size() > 1 && text[0] == '-' &&
                            text.find_first_not_of("0123456789_", 1) == std::string::npos;
      if (negative) return 0.0;
      return std::nullopt;
    }
  }
  if (n <= 0) return 0.0;
  if (n > kLargestPriced) return std::nullopt;
  return n;
}

}  // namespace

GrokClient::GrokClient(const LiveConfig& cfg, Journal& journal)
    : cfg_(cfg),
      journal_(journal),
      sleep_([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }) {
  // An unset variable and one of blanks alone are the same: without a key the client is not built.
  const char* env = std::getenv("XAI_API_KEY");
  api_key_ = py::strip(env ? env : "");
  if (api_key_.empty()) throw std::runtime_error("XAI_API_KEY nije postavljen u .env fajlu.");
  const Value g = grok();
  const Value& base_v = need(g, "base_url");
  std::string base = base_v.is_string() ? base_v.get<std::string>() : py::str(base_v);
  while (!base.empty() && base.back() == '/') base.pop_back();
  check_transport(base);
  url_ = base + "/responses";
}

Value GrokClient::grok() const {
  // Returns a copy taken from one snapshot. References and pointers that need and price_row give
  // into it are valid only as long as the caller keeps that copy.
  const auto root = cfg_.read();
  if (!root->is_object() || !root->contains("grok")) throw KeyError("grok");
  return (*root)["grok"];
}

double GrokClient::budget_left() {
  const Value g = grok();
  // Counts booked costs only, so reserve has to subtract the running reservations itself. The
  // result is negative once the day is overspent.
  return py::to_float(need(g, "max_daily_api_usd")) - journal_.api_spent_today();
}

namespace {

// The price row of `model` in the "grok" section `g`: its own, else that of grok.model; none
// when neither has one. Throws TypeError when grok.prices is not a mapping.
const Value* price_row(const Value& g, const std::string& model) {
  if (!g.contains("prices") || !py::truthy(g["prices"])) return nullptr;
  const Value& table = g["prices"];
  if (!table.is_object()) throw TypeError("grok.prices: must be a mapping");
  auto row = [&](const std::string& name) -> const Value* {
    // An empty or null row counts as no row, so the lookup goes on to the row of grok.model.
    if (table.contains(name) && py::truthy(table[name])) return &table[name];
    return nullptr;
  };
  if (const Value* r = row(model)) return r;
  if (g.contains("model") && g["model"].is_string()) return row(g["model"].get<std::string>());
  return nullptr;
}

}  // namespace

std::tuple<double, double, double> GrokClient::_prices(const std::string& model) const {
  const Value g = grok();
  const Value* row = price_row(g, model);
  // Without a row the default prices apply, in dollars per million tokens: input, cached input,
  // output.
  const Value p = row ? *row : Value::array({2.0, 0.5, 6.0});
  // A short row is an error and does not fall back to the defaults, which would hide a wrong
  // setting.
  if (!p.is_array() || p.size() < 3) {
    throw ValueError("grok.prices: a row must hold three numbers");
  }
  return {py::to_float(p[0]), py::to_float(p[1]), py::to_float(p[2])};
}

double GrokClient::_cost(const Value& data, const std::string& model) const {
  // Infinity marks an answer that cannot be priced; book turns it into the rest of the day's
  // budget. The service's own cost figure is used first, then token counts with the configured
  // prices and a fee for each search.
  constexpr double kUnpriced = std::numeric_limits<double>::infinity();
  Value u = Value::object();
  if (data.is_object() && data.contains("usage") && !data["usage"].is_null()) u = data["usage"];
  if (u.is_object() && u.contains("cost_in_usd_ticks")) {
    const Value& t = u["cost_in_usd_ticks"];
    if (t.is_number() && t.get<double>() > 0) {
      if (!(t.get<double>() <= kLargestPriced)) return kUnpriced;
      // Ten billion ticks make one dollar, so 25,000,000 ticks are $0.0025. Token prices and
      // search fees are not added to this figure.
      return t.get<double>() / 10'000'000'000.0;
    }
  }
  const std::optional<double> inp = count_of(u, "input_tokens");
  const std::optional<double> out = count_of(u, "output_tokens");
  std::optional<double> cached = 0.0;
  if (u.is_object() && u.contains("input_tokens_details")) {
    cached = count_of(u["input_tokens_details"], "cached_tokens");
  }
  if (!inp || !out || !cached) return kUnpriced;
  // Cached tokens are part of the input. The cap keeps the uncached remainder from going negative
  // when the service reports more cached than input tokens.
  const double cached_in = std::min(*cached, *inp);
  const auto [pin, pcached, pout] = _prices(model);
  // With prices 2.0, 0.5 and 6.0, an answer with 1000 input tokens, 400 of them cached, and 200
  // output tokens costs (600 * 2 + 400 * 0.5 + 200 * 6) / 1,000,000 = $0.0026.
  double cost = ((*inp - cached_in) * pin + cached_in * pcached + *out * pout) / 1'000'000.0;
  if (data.is_object() && data.contains("output") && data["output"].is_array()) {
    const Value g = grok();
    for (const Value& item : data["output"]) {
      if (!item.is_object()) continue;
      const std::string type = item.contains("type") ? py::str(item["type"]) : "";
      // Tested before the plain "search", which "x_search" also contains; in the other order each
      // such call would get the web search price.
      if (type.find("x_search") != std::string::npos) {
        cost += py::to_float(need(g, "price_per_x_search_call_estimate"));
      } else if (type.find("search") != std::string::npos) {
        cost += py::to_float(need(g, "price_per_web_search"));
      }
    }
  }
  return std::isfinite(cost) ? cost : kUnpriced;
}

double GrokClient::_worst_cost(const std::string& body, const std::string& model) const {
  const auto [pin, pcached, pout] = _prices(model);
  // Each byte of the body is counted as one token, which is more than normal text needs, and a
  // fixed allowance is added for framing.
  const double prompt = static_cast<double>(body.size() + ai::kPromptFramingTokens);
  const double out = static_cast<double>(ai::kMaxOutputTokens);
  // Takes the dearer of the two input prices, because it is not known beforehand what will be
  // cached, and lets no negative price lower the sum. Search fees are not included; reserve makes
  // up for them.
  return (prompt * std::max({pin, pcached, 0.0}) + out * std::max(pout, 0.0)) / 1'000'000.0;
}

std::string GrokClient::_extract_text(const Value& data) {
  if (!data.is_object()) return "";
  // A filled top-level text wins. Otherwise the text parts of the "message" items are joined with
  // line breaks, "a" and "b" giving "a\nb", and an answer without any text gives "".
  if (data.contains("output_text") && data["output_text"].is_string() &&
      !data["output_text"].get_ref<const std::string&>().empty()) {
    return data["output_text"].get<std::string>();
  }
  std::string out;
  bool any = false;
  if (!data.contains("output") || !data["output"].is_array()) return out;
  for (const Value& item : data["output"]) {
    // The null default lets an item without a type be skipped instead of throwing.
    if (!item.is_object() || item.value("type", Value()) != "message") continue;
    if (!item.contains("content") || !item["content"].is_array()) continue;
    for (const Value& part : item["content"]) {
      if (!part.is_object()) continue;
      const Value type = part.value("type", Value());
      if (type != "output_text" && type != "text") continue;
      if (!part.contains("text") || !part["text"].is_string()) continue;
      const auto& text = part["text"].get_ref<const std::string&>();
      if (text.empty()) continue;
      if (any) out += '\n';
      out += text;
      any = true;
    }
  }
  return out;
}

// Holds the budget lock and adds the time it was held to the client's lock figures (a wait on
// freed_ gives the lock up and counts as a hold of its own).
class GrokClient::Hold {
 public:
  // Members are initialised in the order declared, so the clock starts only after the lock is
  // taken and the time spent queueing for it is not counted.
  explicit Hold(GrokClient& c)
      : c_(c), lock_(c.budget_), since_(std::chrono::steady_clock::now()) {}
  // The body of a destructor runs before the members are destroyed, so the figures are still
  // written under the lock.
  ~Hold() { count(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  // Waits for a call in flight to end, until `deadline`; false when it passed.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    // Closes the current hold before the wait gives up the lock; the clock starts afresh once the
    // lock is back.
    count();
    const bool freed = c_.freed_.wait_until(lock_, deadline) == std::cv_status::no_timeout;
    since_ = std::chrono::steady_clock::now();
    // True does not mean that a call has ended, since a condition variable can wake without cause.
    // The caller has to check its conditions again.
    return freed || std::chrono::steady_clock::now() < deadline;
  }

 private:
  void count() {
    ++c_.stats_.holds;
    c_.stats_.held += std::chrono::steady_clock::now() - since_;
  }
  GrokClient& c_;
  std::unique_lock<std::mutex> lock_;
  std::chrono::steady_clock::time_point since_;
};

GrokClient::LockStats GrokClient::lock_stats() {
  // Takes the plain lock, so reading the figures does not add a hold to them.
  std::lock_guard lock(budget_);
  return stats_;
}

std::optional<std::string> GrokClient::budget_warning() const {
  const Value root = *cfg_.read();
  const std::string model = grok_model_decision(root);
  const Value g = grok();
  const Value& limit = need(g, "max_daily_api_usd");
  // The empty body gives the lowest worst case a call can have; a real prompt only raises it. A
  // limit equal to that figure gives no warning.
  const double worst = _worst_cost("", model);
  if (!(py::to_float(limit) < worst)) return std::nullopt;
  return "⚠️ Dnevni AI budžet od $" + py::str(limit) +
         " je manji od najveće cene jednog poziva " + "modela " + model + " ($" +
         py::fixed(worst, 2) + "): jedan poziv može da potroši ceo dnevni budžet.";
}

bool GrokClient::priced(const std::string& model) const {
  // The pointer leads into a temporary copy of the section, so it may only be compared with null
  // here and not kept.
  return price_row(grok(), model) != nullptr;
}

// Call with the budget lock held. The reservations and the number of calls in flight are kept
// across midnight, because those calls still have to give theirs back; only the serial mode and
// the largest cost start anew.
void GrokClient::roll_day() {
  const std::string today = journal_._now().substr(0, 10);
  if (today == day_) return;
  day_ = today;
  serial_ = false;
  largest_ = 0.0;
}

double GrokClient::reserve(const std::string& agent, const std::string& model, double worst,
                           bool tools) {
  // The price lookup and the timeout are read before the lock is taken, so they do not lengthen
  // the hold, and a bad setting throws before anything is reserved.
  const bool alone_only = !priced(model);
  const auto deadline = std::chrono::steady_clock::now() +
                        seconds_to_ms(py::to_float(need(grok(), "request_timeout_sec")));
  Hold hold(*this);
  // Everything is looked at again after each wait: another call may have booked its cost, switched
  // to serial mode or crossed into a new day.
  for (;;) {
    roll_day();
    // Set inside the loop because roll_day clears it when the day changes during a wait. A model
    // without a price row makes all calls run one at a time for the rest of the day.
    if (alone_only) serial_ = true;
    const double left = budget_left();
    // Written so that a figure that is not a number refuses too.
    if (!(left > 0)) {
      const Value g = grok();
      throw BudgetExceeded("Dnevni AI budžet od $" + py::str(need(g, "max_daily_api_usd")) +
                           " je potrošen.");
    }
    // With nothing in flight, any budget left is enough, even if the worst case is larger. Others
    // enter while something remains unreserved: with $1.00 left and $0.60 reserved a second call
    // may start, and with $1.00 reserved a third waits. In serial mode each call waits until it is
    // alone.
    if (in_flight_ == 0 || (!serial_ && left - reserved_ > 0)) break;
    if (!hold.wait_until(deadline)) {
      throw std::runtime_error("Grok API greška (" + agent +
                               "): ostatak dnevnog budžeta drže pozivi u toku");
    }
  }
  // The worst case leaves out search fees, so a call with tools also reserves the largest cost
  // booked today. The caller must hand back exactly the returned figure, through book or release.
  if (tools) worst += largest_;
  reserved_ += worst;
  ++in_flight_;
  return worst;
}

// Runs from a destructor while an error may be on its way out, so it must not throw. The clamps
// keep rounding in the sums from leaving a negative reservation.
void GrokClient::release(double reserved) noexcept {
  {
    Hold hold(*this);
    reserved_ = std::max(0.0, reserved_ - reserved);
    in_flight_ = std::max(0, in_flight_ - 1);
  }
  // Signalled after the lock is given up, so a woken caller can take it at once. All are woken
  // because each decides for itself whether it may start.
  freed_.notify_all();
}

double GrokClient::book(double reserved, const std::string& agent, double cost) {
  {
    Hold hold(*this);
    // A call that ran past midnight is booked on the new day, so that day's state is set up first.
    roll_day();
    reserved_ = std::max(0.0, reserved_ - reserved);
    in_flight_ = std::max(0, in_flight_ - 1);
    if (!std::isfinite(cost)) {
      // Books all that is left, so that an answer of unknown price cannot be followed by more
      // spending on the same day.
      cost = std::max(0.0, budget_left());
      serial_ = true;
      logger("grok").warn(
          "[{}] cena odgovora ne može da se izračuna – knjižim ostatak dnevnog "
          "budžeta (${:.4f})",
          agent, cost);
    } else {
      if (cost > reserved) serial_ = true;  // the prices do not hold for this service
      // Raises what later calls with tools reserve on this day.
      largest_ = std::max(largest_, cost);
    }
    try {
      // Written under the same lock that ended the reservation. Otherwise another caller could see
      // the reservation gone and the cost not yet booked, and start on money already spent.
      journal_.add_api_cost(agent, cost);
    } catch (...) {
      // The slot is free even when the journal write fails, so the waiting calls must still be
      // woken.
      freed_.notify_all();
      throw;
    }
  }
  freed_.notify_all();
  // This is the amount booked, which differs from the argument when the cost could not be
  // calculated.
  return cost;
}

std::string GrokClient::mask(std::string text) const {
  return mask_secrets(std::move(text), {api_key_});
}

Value GrokClient::mask_value(Value v) const {
  if (v.is_string()) return mask(v.get<std::string>());
  if (v.is_array()) {
    for (Value& item : v) item = mask_value(std::move(item));
    return v;
  }
  if (!v.is_object()) return v;
  // The object is rebuilt because its names can hold the key as well. If two names become equal by
  // masking, the later value replaces the earlier one.
  Value out = Value::object();
  for (auto& [k, item] : v.items()) out[mask(k)] = mask_value(std::move(item));
  return out;
}

std::string GrokClient::ask(const std::string& agent, const std::string& system,
                            const std::string& user, const std::string& effort,
                            const std::optional<Value>& tools,
                            const std::optional<std::string>& model,
                            const std::optional<Value>& schema) {
  std::string resolved;
  // An empty model name counts as none and gives way to grok.model.
  if (model && !model->empty()) {
    resolved = *model;
  } else {
    const Value g = grok();
    const Value& m = need(g, "model");
    resolved = m.is_string() ? m.get<std::string>() : py::str(m);
  }

  Value body = Value::object();
  body["model"] = resolved;
  body["input"] = Value::array(
      {Value{{"role", "system"}, {"content", system}}, Value{{"role", "user"}, {"content", user}}});
  body["reasoning"] = Value{{"effort", effort}};
  body["store"] = false;
  body["max_output_tokens"] = ai::kMaxOutputTokens;
  body["prompt_cache_key"] = "brontix-" + agent;
  if (schema && py::truthy(*schema)) {
    body["text"] = Value{{"format",
                          {{"type", "json_schema"},
                           {"name", agent + "_out"},
                           {"strict", true},
                           {"schema", *schema}}}};
  }
  // An empty list counts as no tools: the field is left out and no extra amount is reserved.
  const bool with_tools = tools && py::truthy(*tools);
  if (with_tools) body["tools"] = *tools;

  // Priced on the complete body. The retries below only remove fields, so the figure also covers
  // the shorter bodies.
  const double reserved =
      reserve(agent, resolved, _worst_cost(py::dumps(body), resolved), with_tools);
  // Gives the reservation back on every way out that books nothing.
  struct Pending {
    // Set to null once book takes over the reservation; until then every throw below releases it.
    GrokClient* client;
    double usd;
    ~Pending() {
      if (client) client->release(usd);
    }
  } pending{this, reserved};

  HttpOptions opt;
  opt.headers = {{"Authorization", "Bearer " + api_key_}};
  opt.secrets = {api_key_};
  opt.max_body = ai::kMaxAnswerBytes;

  std::string last_error;
  std::optional<HttpResponse> answer;
  // At most four attempts, all under one reservation. Waits grow with the attempt: 5 and then 10
  // seconds after transport errors, 10 and then 20 after a busy service.
  for (int n = 1; n <= 4; ++n) {
    // Read on each attempt, so a changed timeout applies from the next one.
    const Value g = grok();
    const auto timeout = seconds_to_ms(py::to_float(need(g, "request_timeout_sec")));
    opt.connect_timeout = timeout;
    opt.read_timeout = timeout;
    opt.total_timeout = timeout;  // the deadline of the whole attempt
    HttpResponse resp;
    try {
      resp = http_post_body(url_, py::dumps(body), "application/json", opt);
    } catch (const HttpBodyTooLong&) {
      // Not retried, unlike the transport errors below.
      throw ValueError("Grok API: the answer is too large");
    } catch (const HttpError& e) {
      last_error = mask(e.what());
      sleep_(std::chrono::seconds(5 * n));
      continue;
    }
    // Every answer text enters here, and leaves with the key masked.
    resp.body = mask(std::move(resp.body));
    if (resp.status == 200) {
      answer = std::move(resp);
      break;
    }
    const std::string text = py::fix_utf8(resp.body);
    last_error = "HTTP " + std::to_string(resp.status) + ": " + py::cut(text, 300);
    const std::string low = py::lower(text);
    auto mentions = [&](const char* w) { return low.find(w) != std::string::npos; };
    // A 400 that names an optional field drops the field and tries again without a wait. This uses
    // up an attempt: if reasoning, cache key and schema are refused in turn, the fourth request
    // goes without all three. Each field can be removed only once, so a repeated complaint ends in
    // the last branch.
    if (resp.status == 400 && body.contains("reasoning") && mentions("reason")) {
      body.erase("reasoning");
    } else if (resp.status == 400 && body.contains("prompt_cache_key") && mentions("cache")) {
      body.erase("prompt_cache_key");
    } else if (resp.status == 400 && body.contains("text") &&
               (mentions("schema") || mentions("format"))) {
      // Without the schema the service may answer in any shape, so ask_json still has to check
      // that the text parses.
      body.erase("text");
    } else if (resp.status == 429 || resp.status == 500 || resp.status == 502 ||
               resp.status == 503 || resp.status == 504) {
      sleep_(std::chrono::seconds(10 * n));
    } else {
      // Other answers, such as 401 or 404, would be the same next time, so the loop ends at once.
      break;
    }
  }
  if (!answer) throw std::runtime_error("Grok API greška (" + agent + "): " + last_error);

  // Escapes inside the JSON can spell the key too: the decoded texts are masked again.
  const Value data = mask_value(ai::read_answer_json(answer->body));
  if (!data.is_object()) throw ValueError("Grok API: the answer is not a JSON object");
  // Calculated while the guard still owns the reservation: if a price setting cannot be read, the
  // throw still gives it back.
  const double priced = _cost(data, resolved);
  // Must come before book, which returns the reservation itself. If its journal write threw with
  // the guard still set, the reservation and the slot would be given back twice.
  pending.client = nullptr;
  const double cost = book(reserved, agent, priced);
  const std::string text = _extract_text(data);
  logger("grok").debug("[{}] ${:.4f} odgovor: {}", agent, cost, py::cut(text, 300));
  return text;
}

Value GrokClient::ask_json(const std::string& agent, const std::string& system,
                           const std::string& user, const std::string& effort,
                           const std::optional<Value>& tools,
                           const std::optional<std::string>& model,
                           const std::optional<Value>& schema) {
  // The answer texts are masked, but an escape in the JSON they hold can still spell the key.
  const std::string first = ask(agent, system, user, effort, tools, model, schema);
  if (auto obj = parse_json(first)) return mask_value(std::move(*obj));
  logger("grok").info("[{}] odgovor nije bio čist JSON – tražim ponovo", agent);
  // The second request carries neither tools nor schema and adds a plain instruction instead. It
  // is a full call with its own reservation and booking, so a first answer that does not parse is
  // paid for as well.
  const std::string second =
      ask(agent, system,
          user + "\n\nIMPORTANT: Reply with ONE valid JSON object only. No prose, no code fences.",
          effort, std::nullopt, model, std::nullopt);
  if (auto obj = parse_json(second)) return mask_value(std::move(*obj));
  // Quotes the start of the second answer, which ask has already masked.
  throw std::runtime_error("[" + agent +
                           "] Grok nije vratio ispravan JSON: " + py::cut(second, 200));
}

}  // namespace brontix
