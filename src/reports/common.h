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
