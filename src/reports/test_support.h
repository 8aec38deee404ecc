#pragma once
// Test support for the reports: a temporary application folder with a journal on a manual
// clock, a fake terminal behind the broker client, seeding helpers and a PNG pixel reader.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "broker/client_test_support.h"
#include "broker/mt5_client.h"
#include "config/i18n.h"
#include "core/clock.h"
#include "core/py.h"
#include "journal/journal.h"
#include "testing/temp_dir.h"

namespace brontix {

inline UtcTime at_utc(std::string_view stamp) {
  return py::strptime(stamp, "%Y-%m-%d %H:%M:%S").time;
}

class ReportsTest : public ::testing::Test {
 protected:
  ReportsTest()
      : clock(at_utc("2026-12-14 08:00:00")),
        terminal(std::make_shared<testing_support::FakeTerminal>()) {
    set_lang("sr");
    use_backend(terminal);
    journal = std::make_unique<Journal>((root / "data/journal.db").string(), clock);
    mt = std::make_unique<MT5Client>(0, clock);
  }
  ~ReportsTest() override {
    use_backend(nullptr);
    set_lang("sr");
    reset_translations();
  }

  // The interface language; "en" translates through a copy of the shipped web/i18n.json.
  void language(const std::string& code) {
    std::filesystem::create_directories(root / "web");
    std::filesystem::copy_file(std::string(BRONTIX_SOURCE_DIR) + "/web/i18n.json",
                               root / "web/i18n.json",
                               std::filesystem::copy_options::overwrite_existing);
    reset_translations();
    set_lang(code);
  }

  void at(std::string_view stamp) { clock.set(at_utc(stamp)); }
  void set_account(double balance, double equity) {
    TerminalAccount a;
    a.balance = balance;
    a.equity = equity;
    terminal->account = a;
  }
  // A closed trade row as the desks book it.
  void closed_trade(std::int64_t ticket, const std::string& symbol, const std::string& side,
                    const Value& profit, const std::string& opened, const std::string& closed,
                    const std::string& desk = "ai", double volume = 0.01) {
    journal->_exec(
        "INSERT INTO trades(ticket, symbol, side, volume, entry, sl, tp, opened_at, closed_at, "
        "profit, exit_price, status, desk) VALUES(?,?,?,?,?,?,?,?,?,?,?,'closed',?)",
        {ticket, symbol, side, volume, 2000.0, 1990.0, 2020.0, opened, closed,
         profit.is_null() ? SqlParam() : SqlParam(profit.get<double>()), 2010.0, desk});
  }

  testing::TempRoot root;
  ManualClock clock;
  std::shared_ptr<testing_support::FakeTerminal> terminal;
  std::unique_ptr<Journal> journal;
  std::unique_ptr<MT5Client> mt;
};

// A decoded PNG with its pixels as 0xRRGGBB.
class Png {
 public:
  explicit Png(const std::string& bytes) {
    Reader r{bytes, 0};
    surface_ = cairo_image_surface_create_from_png_stream(&Reader::read, &r);
  }
  ~Png() { cairo_surface_destroy(surface_); }
  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  unsigned rgb(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    std::uint32_t px;
    std::memcpy(&px, data + y * stride + x * 4, 4);
    return px & 0xFFFFFF;
  }
  // Pixel at figure fractions (0, 0 lower left).
  unsigned at(double fx, double fy) const {
    return rgb(int(fx * (width() - 1)), int((1 - fy) * (height() - 1)));
  }
  // Count of pixels in a box of figure fractions whose 0xRRGGBB satisfies `keep`.
  template <class Keep>
  int count_if(Keep keep, double x0, double y0, double x1, double y1) const {
    int n = 0;
    for (int x = int(x0 * width()); x < int(x1 * width()); ++x)
      for (int y = int((1 - y1) * height()); y < int((1 - y0) * height()); ++y)
        if (keep(rgb(x, y))) ++n;
    return n;
  }
  // Count of pixels of exactly `color` in a box of figure fractions.
  int count(unsigned color, double x0, double y0, double x1, double y1) const {
    return count_if([color](unsigned c) { return c == color; }, x0, y0, x1, y1);
  }
  // Count of pixels other than `background` in a box of figure fractions.
  int ink(unsigned background, double x0, double y0, double x1, double y1) const {
    return count_if([background](unsigned c) { return c != background; }, x0, y0, x1, y1);
  }

 private:
  struct Reader {
    const std::string& bytes;
    std::size_t pos;
    static cairo_status_t read(void* closure, unsigned char* out, unsigned int len) {
      auto* r = static_cast<Reader*>(closure);
      if (r->pos + len > r->bytes.size()) return CAIRO_STATUS_READ_ERROR;
      std::memcpy(out, r->bytes.data() + r->pos, len);
      r->pos += len;
      return CAIRO_STATUS_SUCCESS;
    }
  };
  cairo_surface_t* surface_;
};

}  // namespace brontix
