#include "config/notify.h"

#include <atomic>
#include <chrono>

#include "config/i18n.h"
#include "config/keys.h"
#include "core/http.h"
#include "core/log.h"
#include "core/py.h"

namespace brontix::notify {

namespace {

constexpr std::chrono::seconds kTimeout{15};
const char* kDefaultApiBase = "https://api.telegram.org";

std::atomic<LiveConfig*> g_cfg{nullptr};

std::shared_ptr<const Value> config() {
  LiveConfig* cfg = g_cfg.load();
  if (cfg == nullptr) return std::make_shared<const Value>(Value::object());
  return cfg->read();
}

std::pair<std::string, std::string> creds_from(const Value& root) {
  const Value& sec = section(root, {"telegram"});
  auto enabled = sec.find("enabled");
  const bool on = enabled == sec.end() || py::truthy(*enabled);
  auto token = sec.find("token");
  auto chat = sec.find("chat_id");
  if (on && token != sec.end() && py::truthy(*token) && chat != sec.end() && py::truthy(*chat)) {
    return {py::strip(py::str(*token)), py::strip(py::str(*chat))};
  }
  if (!sec.empty() && enabled != sec.end() && enabled->is_boolean() && !enabled->get<bool>()) {
    return {"", ""};
  }
  return {env_trimmed("TELEGRAM_BOT_TOKEN"), env_trimmed("TELEGRAM_CHAT_ID")};
}

// telegram.api_base without a trailing "/"; the public Bot API when missing or empty.
std::string api_base(const Value& root) {
  std::string base = get_str(root, {"telegram", "api_base"}, kDefaultApiBase);
  if (base.empty()) base = kDefaultApiBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// A short reason from a Bot API error answer: its "description" when the body is such JSON.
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

void warn(const std::string& reason, const std::string& token) {
  logger("notify").warn("Telegram poruka nije poslata: {}", mask_secrets(reason, {token}));
}

}  // namespace

void configure(LiveConfig& cfg) { g_cfg.store(&cfg); }

std::pair<std::string, std::string> creds() { return creds_from(*config()); }

std::string api_base() { return api_base(*config()); }

void send(const std::string& text) {
  std::string token;
  try {
    const auto root = config();
    auto [tok, chat] = creds_from(*root);
    token = tok;
    if (token.empty() || chat.empty()) return;
    Value body = Value::object();
    body["chat_id"] = chat;
    body["text"] = tr(text);
    HttpOptions opt;
    opt.connect_timeout = kTimeout;
    opt.read_timeout = kTimeout;
    opt.secrets = {token};
    HttpResponse resp =
        http_post_json(api_base(*root) + "/bot" + token + "/sendMessage", body, opt);
    if (!resp.ok()) warn(error_reason(resp), token);
  } catch (const std::exception& e) {
    warn(e.what(), token);
  } catch (...) {
    warn("unknown error", token);
  }
}

}  // namespace brontix::notify
