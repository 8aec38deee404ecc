// The written files byte for byte against what Python writes for the same data
// (testing/data/backtest/gen_backtest_cases.py).
#include "backtest/files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "backtest/stats.h"
#include "backtest/test_support.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

// Compares the formatters' output with stored fixture files as exact strings, so a change in
// number form, column order or line ending fails a test. The last test works in a temporary folder
// instead and checks the effects of the disk writer.
TEST(WrittenFiles, SpecsJsonLikeJsonDumpIndent1) {
  const std::string want = bttest::slurp(bttest::data_dir() + "specs_expected.json");
  // The expected text is also the input: it is parsed and written back, so it must survive the
  // round trip unchanged.
  EXPECT_EQ(specs_json(py::loads(want)), want);
  EXPECT_EQ(specs_json(Value::object()), "{}");
}

TEST(WrittenFiles, M1HistoryLikePandasToCsv) {
  const Value bars = py::loads(bttest::slurp(bttest::data_dir() + "m1_write.json"));
  std::vector<TerminalRate> rates;
  for (const Value& b : bars) {
    TerminalRate r;
    r.time = server_time_from_epoch(b[0].get<std::int64_t>());
    r.open = b[1].get<double>();
    r.high = b[2].get<double>();
    r.low = b[3].get<double>();
    r.close = b[4].get<double>();
    r.tick_volume = b[5].get<std::int64_t>();
    r.spread = b[6].get<std::int64_t>();
    rates.push_back(r);
  }
  EXPECT_EQ(m1_history_csv(rates), bttest::slurp(bttest::data_dir() + "m1_expected.csv"));
}

TEST(WrittenFiles, TradeTablesJoinedWithTheUnionOfColumns) {
  const std::string want = bttest::slurp(bttest::data_dir() + "union_expected.csv");
  const TradeTable all = bttest::read_trades(bttest::data_dir() + "union_expected.csv");
  TradeTable usd, jpy;
  usd.extra = {"desk"};
  jpy.extra = {"pnl_mult", "desk"};
  // Splits the rows by symbol, keeping their order within each table; only the USDJPY table lists
  // pnl_mult, so the joined header needs columns from both.
  for (const Trade& t : all.rows) (t.symbol == "USDJPY" ? jpy : usd).rows.push_back(t);
  EXPECT_EQ(trades_csv(concat({&usd, &jpy})), want);
  const std::string plain = bttest::slurp(bttest::data_dir() + "trades_plain.csv");
  EXPECT_EQ(trades_csv(bttest::read_trades(bttest::data_dir() + "trades_plain.csv")), plain);
}

TEST(WrittenFiles, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  testing::TempDir d;
  write_file_atomic(d / "a.csv", "one");
  // The second write meets an existing target, which exercises replacement rather than creation.
  write_file_atomic(d / "a.csv", "two");
  EXPECT_EQ(d.read("a.csv"), "two");
  std::size_t n = 0;
  // A leftover temporary file would raise the count to 2.
  for (const auto& e : std::filesystem::directory_iterator(d.path())) n += e.is_regular_file();
  EXPECT_EQ(n, 1u);
  // The parent folder does not exist, so opening the temporary file already fails.
  EXPECT_THROW(write_file_atomic(d / "missing/a.csv", "x"), std::runtime_error);
}

}  // namespace
}  // namespace brontix
