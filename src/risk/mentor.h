#pragma once
// The mentor's settings defaults and message tables. Texts hold named placeholders in braces,
// filled by name (mentor_fill).
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"

namespace brontix {

// mentor_enabled true, mentor_take_usd 70.0, mentor_take_r 2.0, mentor_take_pct 1.0,
// mentor_leak_pct 50.0, mentor_news_min 10, daily_profit_target_usd 0.0,
// daily_target_action "notify".
extern const Value MENTOR_DEFAULTS;

extern const std::vector<std::string> TAKE_MSGS;        // {sym} {usd} {r}
extern const std::vector<std::string> LEAK_MSGS;        // {sym} {max} {usd}
extern const std::vector<std::string> DAILY_MSGS;       // {pnl}
extern const std::string DAILY_PAUSED;                  // appended to a daily text
extern const std::vector<std::string> STREAK_MSGS;      // none
extern const std::vector<std::string> LOSS_CLOSE_MSGS;  // {sym} {usd}
extern const std::vector<std::string> NEWS_MSGS;        // {min} {cur} {name} {sym}

// The text with every "{name}" replaced by its value; other braces stay as they are.
std::string mentor_fill(const std::string& text,
                        const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace brontix
