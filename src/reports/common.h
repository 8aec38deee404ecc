#pragma once
// Helpers shared by the report operations: number forms, reading journal values and writing
// report files.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace brontix::reports_detail {

// A journal number: null and the empty text count as 0; otherwise float() of the value.
double num(const Value& v);
// "KUPI" for "buy", otherwise "PRODAJ".
std::string side_word(const Value& side);
// The text without its first `n` code points.
std::string drop_chars(std::string_view s, std::size_t n);
// `x` with sign and `decimals` decimals as the report images and texts show it: "+1.50",
// "-2.00", and a value that rounds to zero without a sign ("0.00", never "-0.00" or "+0").
std::string signed_shown(double x, int decimals);
// At most `n` code points of `text`: the whole text when it is no longer, else its words up to
// the last blank that leaves room for "…", followed by "…" (a single word longer than that is
// cut inside, also with "…").
std::string cut_at_word(std::string_view text, std::size_t n);
// The trade chart's caption before translation: symbol, side word, volume, the entry and the
// levels at the instrument's `digits` (a level of 0 or none left out), then the result with sign
// and two decimals or, for an open trade, "pozicija otvorena", and the timeframe.
std::string trade_caption(const Value& trade, int digits, const std::string& timeframe);
// The weekly equity title: first and last sample and the change in percent (left out when the
// first sample is 0).
std::string equity_title(double first, double last);
// The trade chart's note on its time axis: the bars' times are the broker server's clock,
// "(UTC+2)", "(UTC-3:30)" giving its offset from UTC when that is known.
std::string axis_clock_note(std::optional<std::chrono::seconds> server_offset);
// Writes `bytes` to `dir`/`name` through a temporary file in the same folder and a rename;
// creates `dir` with its parents first.
void write_report_file(const std::filesystem::path& dir, const std::string& name,
                       std::string_view bytes);

}  // namespace brontix::reports_detail
