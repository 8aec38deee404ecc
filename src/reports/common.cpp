#include "reports/common.h"

#include "backtest/files.h"
#include "core/app_root.h"
#include "core/log.h"
#include "core/py.h"
#include "reports/reports.h"

namespace brontix {

spdlog::logger& report_log() { return logger("izvestaj"); }

std::filesystem::path reports_dir() { return root() / "data" / "reports"; }

namespace reports_detail {

double num(const Value& v) {
  if (v.is_null()) return 0.0;
  if (v.is_string() && v.get<std::string>().empty()) return 0.0;
  return py::to_float(v);
}

std::string side_word(const Value& side) {
  return side.is_string() && side.get<std::string>() == "buy" ? "KUPI" : "PRODAJ";
}

std::string drop_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (n > 0 && i < s.size()) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --n;
  }
  return std::string(s.substr(i));
}

void write_report_file(const std::filesystem::path& dir, const std::string& name,
                       std::string_view bytes) {
  std::filesystem::create_directories(dir);
  write_file_atomic(dir / name, bytes);
}

}  // namespace reports_detail
}  // namespace brontix
