#pragma once
// Test support for the Telegram bot: a fake Bot API on loopback that serves scripted getUpdates
// batches and records every sendMessage, a fake floor, and a bot over a journal, settings and a
// manual clock in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/i18n.h"
#include "config/notify.h"
#include "config/settings.h"
#include "core/json.h"
#include "core/log.h"
#include "core/py.h"
#include "journal/journal.h"
#include "telegram/floor_control.h"
#include "telegram/telegram_bot.h"
#include "testing/fake_http.h"
#include "testing/temp_dir.h"

namespace brontix::telegram_test {

inline const std::string kToken = "123456789:AAFakeTokenForTestsOnly_abcdefghij";
inline const std::string kChat = "4242";
// The messages are dated one second before the clock's time.
inline constexpr std::int64_t kNow = 1'800'000'000;

// Records the bot's calls and answers with fixed figures. panic sends its own notice first, as
// the floor does.
struct FakeFloor : FloorControl {
  std::string status = "Balans 1000.00$";
  int n = 3;
  bool status_fails = false;
  std::vector<std::string> calls;
  std::vector<CommandOrigin> origins;

  std::string status_text() override {
    calls.push_back("status");
    if (status_fails) throw std::runtime_error("terminal " + kToken + " ne odgovara");
    return status;
  }
  int close_all(const std::string& source, const CommandOrigin& origin) override {
    calls.push_back("close_all " + source);
    origins.push_back(origin);
    return n;
  }
  int panic(const std::string& source, const CommandOrigin& origin) override {
    calls.push_back("panic " + source);
    origins.push_back(origin);
    notify::send("⛔ HITNI PREKIDAČ (" + source + "): pauza + zatvaranje " + std::to_string(n) +
                 " pozicija. " + status);
    return n;
  }
};

class BotTest : public ::testing::Test {
 protected:
  BotTest() : clock(UtcTime{std::chrono::seconds{kNow}}) {
    unsetenv("TELEGRAM_BOT_TOKEN");
    unsetenv("TELEGRAM_CHAT_ID");
    set_lang("sr");
    api.on("POST", "/bot" + kToken + "/getUpdates",
           [this](const httplib::Request&, httplib::Response& res) {
             std::string body = R"({"ok": true, "result": []})";
             int status = 200;
             {
               std::lock_guard lock(script_m);
               if (!script.empty()) {
                 std::tie(status, body) = script.front();
                 script.pop_front();
               }
             }
             res.status = status;
             res.set_content(body, "application/json");
           });
    api.reply("POST", "/bot" + kToken + "/sendMessage", 200, R"({"ok": true})");
    configure(telegram_section());
    settings = std::make_unique<Settings>(dir / "data/settings.json", cfg);
    j = std::make_unique<Journal>((dir / "data/journal.db").string(), clock);
    bot = make_bot();
    logger("telegram").set_level(spdlog::level::debug);
  }
  ~BotTest() override {
    static LiveConfig none;
    notify::configure(none);
    logger("telegram").set_level(spdlog::level::info);
    set_lang("sr");
  }

  std::unique_ptr<TelegramBot> make_bot() {
    auto b = std::make_unique<TelegramBot>(cfg, *settings, *j, floor, clock);
    b->set_wait([this](std::chrono::seconds d) { waits.push_back(d.count()); });
    return b;
  }

  Value telegram_section() const {
    Value t = Value::object();
    t["token"] = kToken;
    t["chat_id"] = std::stoll(kChat);
    t["api_base"] = api.base_url();
    return t;
  }

  // The whole configuration with `telegram` as its Telegram section.
  void configure(const Value& telegram) {
    Value root = py::loads(R"({
      "risk": {"risk_per_trade_pct": 1.0, "max_risk_per_trade_pct": 3.0,
               "daily_loss_limit_pct": 3.0, "max_drawdown_pct": 20.0, "max_open_positions": 3,
               "max_trades_per_day": 5, "daily_profit_target_usd": 0.0,
               "daily_target_action": "notify", "profit_guard_enabled": false,
               "mentor_enabled": false},
      "grok": {"enabled": false},
      "runtime": {"paused": false},
      "desks": {"trend": {"name": "Trend", "enabled": true, "symbols": ["XAUUSD", "EURUSD"],
                          "ai_review": true, "strategy": "donchian"},
                "scalp": {"enabled": false, "symbols": [], "strategy": "orb"}}})");
    root["telegram"] = telegram;
    cfg.replace(root);
    notify::configure(cfg);
  }

  // Queues one getUpdates answer.
  void script_answer(int status, const std::string& body) {
    std::lock_guard lock(script_m);
    script.emplace_back(status, body);
  }
  void script_updates(const Value& updates) {
    Value body = Value::object();
    body["ok"] = true;
    body["result"] = updates;
    script_answer(200, py::dumps(body));
  }

  // An update holding a text message of `chat`, sent `age` seconds before kNow.
  static Value update(std::int64_t id, const std::string& text, double age = 1,
                      const Value& chat_id = std::stoll(kChat),
                      const std::string& type = "private") {
    Value chat = Value::object();
    chat["id"] = chat_id;
    chat["type"] = type;
    Value msg = Value::object();
    msg["message_id"] = id * 10;
    msg["chat"] = chat;
    msg["date"] = static_cast<std::int64_t>(kNow - age);
    msg["text"] = text;
    Value u = Value::object();
    u["update_id"] = id;
    u["message"] = msg;
    return u;
  }

  // The request bodies of every getUpdates call, in order.
  std::vector<Value> polls() const {
    std::vector<Value> out;
    for (const auto& r : api.requests()) {
      if (r.path.ends_with("/getUpdates")) out.push_back(py::loads(r.body));
    }
    return out;
  }
  // The texts of every sendMessage call, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : api.requests()) {
      if (r.path.ends_with("/sendMessage")) out.push_back(py::loads(r.body)["text"]);
    }
    return out;
  }
  // Handles `text` and answers the messages it sent.
  std::vector<std::string> say(const std::string& text) {
    api.clear();
    bot->handle(text);
    return sent();
  }

  testing::TempDir dir;
  ManualClock clock;
  std::mutex script_m;
  std::deque<std::pair<int, std::string>> script;
  // After what its handlers use, so its threads stop before those are destroyed.
  testing::FakeHttpServer api;
  LiveConfig cfg;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<Journal> j;
  FakeFloor floor;
  std::unique_ptr<TelegramBot> bot;
  std::vector<std::int64_t> waits;
};

}  // namespace brontix::telegram_test
