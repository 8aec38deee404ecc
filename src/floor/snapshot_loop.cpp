// The snapshot and guardian loop: about once a second the account picture, published in memory
// and in the journal, an equity sample every 300 s, and the guardian's plans and mentor.
#include <algorithm>

#include "core/log.h"
#include "core/py.h"
#include "floor/floor.h"
#include "floor/floor_detail.h"
#include "journal/journal.h"
#include "risk/guardian.h"

namespace brontix {

using namespace floor_detail;

void Floor::snapshot_pass(double& last_sample) {
  try {
    const auto root = cfg_.read();
    const Value dc = desk_cfg();
    // Desk magic map: a later desk with the same magic number wins.
    std::vector<std::pair<std::int64_t, std::string>> magic_map;
    std::vector<std::string> bases = texts(need(*root, "symbols"));
    for (auto it = dc.begin(); it != dc.end(); ++it) {
      const std::int64_t magic = py::to_int(need(it.value(), "magic"));
      auto same = std::find_if(magic_map.begin(), magic_map.end(),
                               [&](const auto& p) { return p.first == magic; });
      if (same != magic_map.end()) {
        same->second = it.key();
      } else {
        magic_map.emplace_back(magic, it.key());
      }
      for (const auto& s : texts(need(it.value(), "symbols"))) {
        if (std::find(bases.begin(), bases.end(), s) == bases.end()) bases.push_back(s);
      }
    }
    auto snap = std::make_shared<const TerminalSnapshot>(mt_.snapshot(bases, magic_map));
    if (snap->empty()) return;
    last_snap_.store(snap);
    // A journal that cannot be written (locked, full) is logged once per run of the same
    // failure; the pass ends there, as for any other error.
    try {
      j_.set("snapshot", snap->to_value());
      const double now = clock_.wall();
      if (now - last_sample >= 300.0) {
        j_.add_equity(snap->account.balance, snap->account.equity);
        last_sample = now;
      }
    } catch (const std::exception& e) {
      snapshot_log_.write(spdlog::level::warn, "journal",
                          std::string("snapshot nije upisan u dnevnik: ") + e.what());
      return;
    }
    snapshot_log_.end("journal");
    try {
      guardian_->apply_plans(snap->positions);
      guardian_->mentor(snap->positions, snap->account);
    } catch (const std::exception& e) {
      log().debug("čuvar: {}", e.what());
    }
  } catch (const std::exception& e) {
    log().debug("snapshot greška: {}", e.what());
  }
}

void Floor::snapshot_loop() {
  double last_sample = 0.0;
  while (!stopped()) {
    const double started = clock_.monotonic();
    snapshot_pass(last_sample);
    const double took = clock_.monotonic() - started;
    const double pause = std::max(0.2, 1.0 - took);
    if (stop_.wait_for(std::chrono::duration<double>(pause))) return;
  }
}

}  // namespace brontix
