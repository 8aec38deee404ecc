/*
 * Delivers text notices to a Telegram chat, either on the calling thread or through a queue
 * drained by one worker thread. A send takes one configuration snapshot, picks the credentials
 * from it or from the environment, translates and shortens the text, and posts it as JSON; a
 * failure ends in a masked log warning. The worker passes queued texts to that same send, one at a
 * time, so posting does not wait on the network. The configuration is reached through a
 * process-wide pointer, which has to be set before the telegram section has any effect.
 */
#include "config/notify.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "config/i18n.h"
#include "config/keys.h"
#include "core/http.h"
#include "core/log.h"
#include "core/py.h"
#include "core/thread.h"

namespace brontix::notify {

namespace {

constexpr std::chrono::seconds kTimeout{15};
const char* kDefaultApiBase = "https://api.telegram.org";

std::atomic<LiveConfig*> g_cfg{nullptr};

// Hands out a shared snapshot. The caller must hold the returned pointer for as long as it uses
// references into the tree.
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
  // The values are tested before trimming, so a token of blanks counts as present and comes back
  // empty instead of falling through to the environment.
  if (on && token != sec.end() && py::truthy(*token) && chat != sec.end() && py::truthy(*chat)) {
    return {py::strip(py::str(*token)), py::strip(py::str(*chat))};
  }
  // Only a real boolean false silences the environment too; a null or 0 switches the section's
  // pair off but goes on to the variables below.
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
  // A body that is not JSON leaves the bare status as the reason, because the parse error is
  // swallowed here.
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

std::string fit_message(const std::string& text) {
  // A code point takes two UTF-16 units from four UTF-8 bytes on, one otherwise.
  const auto units = [](unsigned char lead) -> std::size_t {
    if ((lead & 0xC0) == 0x80) return 0;
    return lead >= 0xF0 ? 2 : 1;
  };
  std::size_t total = 0;
  for (unsigned char ch : text) total += units(ch);
  if (total <= kMaxMessageUnits) return text;

  // The longest beginning of whole code points that leaves room for the "…".
  std::size_t used = 0;
  std::size_t end = 0;
  std::size_t last_break = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t u = units(static_cast<unsigned char>(text[i]));
    // Continuation bytes count zero units and skip the limit test, so a character whose lead byte
    // fitted is taken whole.
    if (u != 0) {
      // One unit stays reserved for the "…": plain ASCII stops at 4095, and two-unit characters
      // stop at 4094 because the next would reach 4096.
      if (used + u > kMaxMessageUnits - 1) break;
      used += u;
      // Breaks in the first half are ignored; cutting there would throw away most of what fits.
      if (text[i] == '\n' && used > kMaxMessageUnits / 2) last_break = i;
    }
    end = i + 1;
  }
  if (last_break != std::string::npos) end = last_break + 1;
  return text.substr(0, end) + "…";
}

void configure(LiveConfig& cfg) { g_cfg.store(&cfg); }

std::pair<std::string, std::string> creds() { return creds_from(*config()); }

std::string api_base() { return api_base(*config()); }

void send(const std::string& text) {
  std::string token;
  try {
    // One snapshot serves both the credentials and the base address, so a change in between cannot
    // mix two configurations.
    const auto root = config();
    auto [tok, chat] = creds_from(*root);
    // Copied outside the try block so that the handlers below can mask it.
    token = tok;
    if (token.empty() || chat.empty()) return;
    Value body = Value::object();
    body["chat_id"] = chat;
    body["text"] = fit_message(tr(text));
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

namespace {

// The notices waiting for the thread "notices", started with the first one.
class Outbox {
 public:
  void post(std::string text) {
    std::size_t dropped = 0;
    {
      std::lock_guard lock(m_);
      // Checked under the lock, so two first posts at the same moment cannot start two threads.
      if (!started_) {
        started_ = true;
        start_thread("notices", [this] { run(); });
      }
      if (waiting_.size() >= kMaxWaitingNotices) {
        waiting_.pop_front();
        // Counts over the whole life of the queue: the first overflow reports 1, the next 2.
        dropped = ++dropped_;
      }
      waiting_.push_back(std::move(text));
    }
    // Wakes everyone, because the worker and callers of drain share this condition; waking a
    // single waiter could pick a drain call and leave the worker asleep.
    changed_.notify_all();
    if (dropped) logger("notify").warn("Telegram poruka nije poslata: red je pun ({})", dropped);
  }

  bool drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    // The queue is already empty while its last notice is on the way, so the flag has to be
    // checked as well.
    return changed_.wait_for(lock, limit, [this] { return waiting_.empty() && !sending_; });
  }

 private:
  void run() {
    for (;;) {
      std::string text;
      {
        std::unique_lock lock(m_);
        // Marks the previous notice as finished, and the wake-up that follows lets a waiting drain
        // see it.
        sending_ = false;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !waiting_.empty(); });
        text = std::move(waiting_.front());
        waiting_.pop_front();
        // Set under the same lock as the removal, so drain cannot find an empty queue and an idle
        // worker before the notice has gone out.
        sending_ = true;
      }
      send(text);  // never throws
    }
  }

  std::mutex m_;
  std::condition_variable changed_;
  std::deque<std::string> waiting_;
  bool started_ = false;
  bool sending_ = false;
  std::size_t dropped_ = 0;
};

// Never destroyed: its thread runs for the rest of the process.
Outbox& outbox() {
  static Outbox* box = new Outbox;
  return *box;
}

}  // namespace

void post(const std::string& text) { outbox().post(text); }

bool drain(std::chrono::milliseconds limit) { return outbox().drain(limit); }

}  // namespace brontix::notify
