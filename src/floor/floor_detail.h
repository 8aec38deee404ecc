#pragma once
// Helpers shared by the floor's source files: configuration look-ups and text pieces.
#include <spdlog/spdlog.h>

#include <exception>
#include <string>
#include <vector>

#include "core/value.h"
#include "core/value_read.h"

namespace brontix::floor_detail {

// The floor's logger "bot".
spdlog::logger& log();
// "greška: " and the first 100 characters of the error's message.
std::string failure_answer(const std::exception& e);
// `s` without its first `n` characters (code points).
std::string drop_chars(const std::string& s, std::size_t n);
std::string replace_all(std::string s, const std::string& from, const std::string& to);
// The lines joined by `sep` within `limit` characters: whole lines only, and when not all fit,
// those that do followed by `sep` and "…" (so that every line stays readable and translatable).
// A first line that alone does not fit is cut and ends in "…".
std::string join_within(const std::vector<std::string>& lines, const std::string& sep,
                        std::size_t limit);
// A text as it stands, any other value in its Python text form.
std::string text_of(const Value& v);
// The texts of a list (empty when not a list).
std::vector<std::string> texts(const Value& list);

}  // namespace brontix::floor_detail
