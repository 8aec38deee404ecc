// The bot's transport: the long-poll loop, its filters, the Bot API call and the answer path.
#include "telegram/telegram_bot.h"

#include <cmath>
#include <limits>
#include <variant>

#include "config/keys.h"
#include "config/notify.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/log.h"
#include "core/py.h"
#include "journal/journal.h"

namespace brontix {

namespace {

constexpr std::chrono::seconds kApiTimeout{35};
constexpr std::chrono::seconds kIdleWait{10};
constexpr std::chrono::seconds kErrorWait{5};
constexpr int kLongPoll = 25;
constexpr double kMaxAge = 300.0;
// A getUpdates answer holds at most 100 updates; anything near this size is not the Bot API.
constexpr std::size_t kMaxAnswer = 8u << 20;

spdlog::logger& log() { return logger("telegram"); }

// A Bot API error answer in a short form: the status and the answer's "description".
std::string error_reason(const HttpResponse& resp) {
  std::string reason = "HTTP " + std::to_string(resp.status);
  try {
    Value body = resp.json();
    auto d = body.is_object() ? body.find("description") : body.end();
    if (d != body.end() && d->is_string()) reason += " " + py::cut(d->get<std::string>(), 200);
  } catch (const std::exception&) {
  }
  return reason;
}

// The whole-number update_id of an update, or why the element is not an update.
std::variant<std::int64_t, const char*> update_id(const Value& update) {
  if (!update.is_object()) return "nije objekat";
  auto it = update.find("update_id");
  if (it == update.end() || !it->is_number_integer()) return "bez celobrojnog update_id";
  const std::int64_t id = it->get<std::int64_t>();
  if (id < 0 || id == std::numeric_limits<std::int64_t>::max()) return "update_id van opsega";
  return id;
}

}  // namespace

const std::string TelegramBot::NOT_STORED =
    "⚠️ Komanda nije izvršena: prijem poruke nije mogao da se zapiše u dnevnik.";

TelegramBot::TelegramBot(LiveConfig& cfg, Settings& settings, Journal& journal, FloorControl& floor,
                         const Clock& clock)
    : cfg(cfg), settings(settings), j(journal), floor(floor), clock_(clock) {}

std::optional<Value> TelegramBot::_api(const std::string& method, const Value& params) {
  const std::string token = notify::creds().first;
  if (token.empty()) return std::nullopt;
  HttpOptions opt;
  opt.connect_timeout = kApiTimeout;
  opt.read_timeout = kApiTimeout;
  opt.total_timeout = kApiTimeout;
  opt.secrets = {token};
  opt.max_body = kMaxAnswer;
  HttpResponse resp =
      http_post_json(notify::api_base() + "/bot" + token + "/" + method, params, opt);
  if (resp.status >= 400) {
    const std::string reason = mask_secrets(error_reason(resp), {token});
    if (reason != last_api_error_) {
      log().warn("telegram: Bot API {}: {}", method, reason);
      last_api_error_ = reason;
    } else {
      log().debug("telegram: Bot API {}: {}", method, reason);
    }
    return std::nullopt;
  }
  last_api_error_.clear();
  return resp.json();
}

void TelegramBot::reply(const std::string& text) { notify::send(text); }

void TelegramBot::wait(std::chrono::seconds d) {
  if (wait_) {
    wait_(d);
  } else {
    _stop.wait_for(d);
  }
}

void TelegramBot::load_offset() {
  if (offset_loaded_) return;
  Value stored;
  bool unreadable = false;
  try {
    stored = j.get(OFFSET_KEY);
  } catch (const ValueError&) {  // the entry is not JSON text
    unreadable = true;
  } catch (const TypeError&) {  // the entry is not text at all
    unreadable = true;
  }
  // An unreadable entry: start over rather than never polling again.
  if (unreadable) log().warn("telegram: zapamćeni pomak nije ispravan; počinjem od 0");
  offset_loaded_ = true;
  // Only an offset stored with the time of its update is of use; a bare number (the older
  // form) or any other shape leaves no offset.
  if (!stored.is_object()) return;
  auto o = stored.find("offset");
  auto at = stored.find("at");
  if (o == stored.end() || !o->is_number_integer() || at == stored.end() || !at->is_number()) {
    return;
  }
  const std::int64_t offset = o->get<std::int64_t>();
  const double when = at->get<double>();
  if (offset <= 0 || !std::isfinite(when)) return;
  offset_ = offset;
  offset_at_ = when;
}

bool TelegramBot::store_offset() {
  Value stored = Value::object();
  stored["offset"] = offset_;
  stored["at"] = static_cast<std::int64_t>(std::floor(offset_at_));
  try {
    j.set(OFFSET_KEY, stored);
    return true;
  } catch (const std::exception& e) {
    log().error("telegram: prijem poruke nije zapisan u dnevnik ({}); komanda nije izvršena",
                mask_secrets(e.what(), {notify::creds().first}));
    return false;
  }
}

void TelegramBot::run_forever() {
  while (!_stop.is_set()) run_once();
}

void TelegramBot::run_once() {
  if (_stop.is_set()) return;
  std::string token;
  try {
    auto [tok, chat] = notify::creds();
    token = tok;
    const auto root = cfg.read();
    const Value& sec = section(*root, {"telegram"});
    auto enabled = sec.find("enabled");
    const bool off = enabled != sec.end() && enabled->is_boolean() && !enabled->get<bool>();
    if (token.empty() || chat.empty() || off) {
      wait(kIdleWait);
      return;
    }
    load_offset();
    poll(chat);
  } catch (const std::exception& e) {
    log().debug("telegram: {}", mask_secrets(e.what(), {token}));
    wait(kErrorWait);
  } catch (...) {
    log().debug("telegram: unknown error");
    wait(kErrorWait);
  }
}

void TelegramBot::poll(const std::string& chat) {
  // A day without updates: the Bot API holds nothing older and may have started its ids anew
  // (lower), so the next update is taken whatever its id. Without an offset the Bot API
  // answers only updates that no earlier poll confirmed.
  if (offset_ > 0 && std::abs(clock_.wall() - offset_at_) > STALE_AFTER_S) {
    log().info("telegram: poslednja poruka je starija od 24 h; čitam bez zapamćenog pomaka");
    offset_ = 0;
  }
  Value params = Value::object();
  params["offset"] = offset_;
  params["timeout"] = kLongPoll;
  params["allowed_updates"] = Value::array({"message"});
  std::optional<Value> data = _api("getUpdates", params);
  if (!data) {
    wait(kErrorWait);
    return;
  }
  if (!data->is_object()) throw ValueError("answer is not an object");
  auto result = data->find("result");
  if (result == data->end() || result->is_null()) return;
  if (!result->is_array()) throw ValueError("answer result is not a list");
  for (const Value& update : *result) {
    const auto id = update_id(update);
    if (const char* const* fault = std::get_if<const char*>(&id)) {
      log().warn("telegram: neispravan element odgovora preskočen ({})", *fault);
      continue;
    }
    accept(update, std::get<std::int64_t>(id), chat);
  }
}

void TelegramBot::accept(const Value& update, std::int64_t id, const std::string& chat) {
  // Confirm the update before anything else, durably, so that no later failure or restart can
  // carry its command out a second time. A command whose confirmation could not be stored is
  // not run blind: it is answered as not carried out (the poll still confirms it, so it does
  // not come again).
  offset_ = id + 1;
  offset_at_ = clock_.wall();
  const bool stored = store_offset();

  auto m = update.find("message");
  if (m == update.end() || !m->is_object()) return;
  const Value& msg = *m;

  auto c = msg.find("chat");
  const Value chat_id =
      c != msg.end() && c->is_object() && c->contains("id") ? (*c)["id"] : Value(nullptr);
  if (py::str(chat_id) != chat) return;
  // Commands come from a private chat only: in a group any member could steer the account.
  auto type = c->find("type");
  if (type == c->end() || !type->is_string() || type->get<std::string>() != "private") {
    if (!group_warned_) {
      log().warn("telegram: komande se primaju samo iz privatnog četa; poruka preskočena");
      group_warned_ = true;
    }
    return;
  }

  auto d = msg.find("date");
  const std::int64_t date = d == msg.end() || d->is_null() ? 0 : py::to_int(*d);
  if (clock_.wall() - static_cast<double>(date) > kMaxAge) return;

  auto t = msg.find("text");
  if (t == msg.end() || !t->is_string() || t->get<std::string>().empty()) return;
  if (!stored) {
    reply(NOT_STORED);
    return;
  }
  handle(t->get<std::string>(), date > 0 ? std::optional<std::int64_t>(date) : std::nullopt);
}

}  // namespace brontix
