#pragma once
// Telegram notices: the system's one way of sending a text message to the user's chat.
// Callers pass Serbian program text; it is translated into the interface language on the way
// out. Thread-safe: send and creds may run on many threads at once.
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include "core/live_config.h"

namespace brontix::notify {

// Remembers the live configuration (which must outlive every later notice); until then the
// configuration counts as empty. Changes to its `telegram` section are seen at the next notice.
void configure(LiveConfig& cfg);

// The bot token and chat id in force now, both trimmed; either may be empty. The `telegram`
// section's pair when it is not switched off and holds both; the empty pair when its `enabled`
// is exactly false; otherwise the environment's TELEGRAM_BOT_TOKEN and TELEGRAM_CHAT_ID.
std::pair<std::string, std::string> creds();

// The Bot API base address in force now: `telegram.api_base` without trailing "/", or
// "https://api.telegram.org" when it is missing or empty.
std::string api_base();

// The most UTF-16 code units the Bot API takes in one message.
inline constexpr std::size_t kMaxMessageUnits = 4096;

// `text` when it fits into one message; otherwise its beginning, cut at its last line break in
// the second half of the limit (else at a character boundary) and ended with "…", within
// kMaxMessageUnits.
std::string fit_message(const std::string& text);

// Sends `text`, translated and fitted into one message (fit_message), to the chat through the Bot
// API's sendMessage (base address `telegram.api_base`, default "https://api.telegram.org"), waiting
// at most 15 s to connect and 15 s for the answer. Does nothing without credentials. Never throws:
// a failed request, or an HTTP error answer, logs one warning on the "notify" logger with the token
// masked.
void send(const std::string& text);

// The most notices that wait to be sent; past it the oldest waiting one is dropped (with a
// warning on the "notify" logger).
inline constexpr std::size_t kMaxWaitingNotices = 1000;

// Hands `text` to the thread "notices", which sends the waiting notices one after the other, in
// the order posted, each as `send` does; returns at once. For the trading, command and guardian
// threads, which never wait on the network for a notice.
void post(const std::string& text);

// Waits until every notice posted so far has been sent (or given up) or `limit` has passed;
// answers true when none is left.
bool drain(std::chrono::milliseconds limit);

}  // namespace brontix::notify
