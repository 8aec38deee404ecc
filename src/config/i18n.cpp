// The interface language and the process-wide translation table, read lazily from
// web/i18n.json.
#include "config/i18n.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "config/i18n_table.h"
#include "core/app_root.h"
#include "core/json.h"
#include "core/py.h"
#include "core/shared_slot.h"

namespace brontix {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_english{false};
std::mutex g_load_mutex;  // held only while the table is first built
SharedSlot<const i18n::Table> g_table;

// The parsed file, or nullopt when it cannot be opened, is not UTF-8 (a byte-order mark counts
// as malformed) or is not JSON.
std::optional<Value> read_file(const fs::path& file) {
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return std::nullopt;
    const std::string text = buf.str();
    if (!py::valid_utf8(text) || text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
    return py::loads(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The table, built on first use. `failed` is set when this call built it and building stopped
// early (the partial table is kept for later calls).
std::shared_ptr<const i18n::Table> load_table(bool& failed) {
  if (auto table = g_table.load()) return table;
  std::lock_guard lock(g_load_mutex);
  if (auto table = g_table.load()) return table;
  Value doc = Value::object();
  std::vector<fs::path> candidates;
  try {
    candidates.push_back(root() / "web" / "i18n.json");
  } catch (const std::exception&) {
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) candidates.push_back(cwd / "web" / "i18n.json");
  for (const auto& file : candidates) {
    if (auto parsed = read_file(file)) {
      doc = std::move(*parsed);
      break;
    }
  }
  auto table = std::make_shared<i18n::Table>();
  try {
    i18n::Table::build(doc, *table);
  } catch (const std::exception&) {
    failed = true;
  }
  g_table.store(table);
  return table;
}

}  // namespace

void set_lang(const Value& lang) {
  std::string code;
  if (lang.is_string()) {
    code = lang.get<std::string>();
  } else if (py::truthy(lang)) {
    code = py::str(lang);
  }
  if (code.empty()) code = "sr";
  code = py::cut(py::lower(code), 2);
  g_english.store(code == "en");
}

std::string lang() { return g_english.load() ? "en" : "sr"; }

std::string ai_language() { return g_english.load() ? "English" : "Serbian, Latin script"; }

std::string tr(const std::string& text) {
  if (!g_english.load() || text.empty()) return text;
  try {
    bool failed = false;
    auto table = load_table(failed);
    if (failed) return text;
    return table->translate(text, "en");
  } catch (...) {
    return text;
  }
}

Value tr(const Value& value) {
  if (!value.is_string()) return value;
  return tr(value.get<std::string>());
}

void reset_translations() {
  std::lock_guard lock(g_load_mutex);
  g_table.store(nullptr);
}

}  // namespace brontix
