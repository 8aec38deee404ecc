// The bot's transport: the long-poll loop, its filters, the Bot API call and the answer path.
#include "telegram/telegram_bot.h"

#include <limits>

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

// The whole-number update_id of an update; throws ValueError when it has none.
std::int64_t update_id(const Value& update) {
  auto it = update.is_object() ? update.find("update_id") : update.end();
  if (it == update.end() || !it->is_number_integer()) throw ValueError("update without update_id");
  const std::int64_t id = it->get<std::int64_t>();
  if (id < 0 || id == std::numeric_limits<std::int64_t>::max()) {
    throw ValueError("update_id out of range");
  }
  return id;
}

}  // namespace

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
  Value stored = 0;
  try {
    stored = j.get(OFFSET_KEY, 0);
  } catch (const ValueError&) {
    // An entry that is not JSON: start over rather than never polling again.
    log().warn("telegram: zapamćeni pomak nije ispravan; počinjem od 0");
  }
  offset_ =
      stored.is_number_integer() && stored.get<std::int64_t>() > 0 ? stored.get<std::int64_t>() : 0;
  offset_loaded_ = true;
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
  for (const Value& update : *result) accept(update, chat);
}

void TelegramBot::accept(const Value& update, const std::string& chat) {
  // Confirm the update before anything else, durably, so that no later failure or restart can
  // carry its command out a second time.
  offset_ = update_id(update) + 1;
  j.set(OFFSET_KEY, offset_);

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
  handle(t->get<std::string>());
}

}  // namespace brontix
