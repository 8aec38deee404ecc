// Loaders and resampling of the bid/ask M1 table. The resampling is checked against pandas'
// resample(origin="start_day") output written by testing/data/backtest/gen_backtest_cases.py.
#include "backtest/history.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include <sstream>

#include "backtest/test_support.h"
#include "core/errors.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

using bttest::at;
using testing::TempDir;

// Loads small CSV files written to a temporary directory and compares the resulting columns with
// values worked out by hand, then does the same for resampled tables. The pandas cases take their
// inputs and expected tables from the test data directory instead: a parameterised test loads the
// minute table and passes it with a timeframe to expect_resampled, which reads the expected rows
// through read_resampled and checks both resampling functions. The last test generates a file of
// several megabytes. Each test makes or loads its own data, so they can run in any order.
TEST(LoadMt5Export, ReordersDeduplicatesAndAddsTheSpreadToEveryAskPrice) {
  TempDir d;
  // Puts several difficulties in one file: shuffled columns, columns the loader does not need, a
  // CRLF ending, a blank line, times out of order and a repeated minute.
  d.write("x.csv",
          "spread,close,extra,time,open,high,low,tick_volume\n"
          "25,2001,a,2024-03-04 10:02:00,2000,2002,1999,5\n"
          "0,1.5,b,2024-03-04 10:00:00,1.25,1.75,1,5\r\n"
          "\n"
          "3,7,c,2024-03-04 10:01:00,7,7,7,1\n"
          "9,8,d,2024-03-04 10:01:00,8,8,8,1\n");
  const M1Table t = load_mt5_export(d / "x.csv", 0.01);
  // Four data rows, two of them at 10:01, leave three.
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t.time[0], at("2024-03-04 10:00:00"));
  EXPECT_EQ(t.time[1], at("2024-03-04 10:01:00"));
  EXPECT_EQ(t.bc[1], 7.0);  // the first of two rows with one time survives
  // A spread of 0 points must leave ask and bid exactly equal, hence no tolerance here.
  EXPECT_EQ(t.ac[0], t.bc[0]);
  EXPECT_EQ(t.ao[0], t.bo[0]);
  // The file's first row, 10:02, is sorted to the end; its spread is 25 points x 0.01 = 0.25.
  EXPECT_DOUBLE_EQ(t.ao[2] - t.bo[2], 0.25);
  EXPECT_DOUBLE_EQ(t.ah[2] - t.bh[2], 0.25);
  EXPECT_DOUBLE_EQ(t.al[2] - t.bl[2], 0.25);
  EXPECT_DOUBLE_EQ(t.ac[2] - t.bc[2], 0.25);
  EXPECT_EQ(t.bo[2], 2000.0);
  // Read once and priced: the same reordered rows.
  const Mt5Rows rows = read_mt5_export(d / "x.csv");
  // Asks cannot exist yet, because no point has been given; pricing adds them.
  EXPECT_TRUE(rows.bid.ao.empty());
  const M1Table p = price_mt5_export(rows, 0.01);
  EXPECT_EQ(p.time, t.time);
  EXPECT_EQ(p.bc, t.bc);
  EXPECT_EQ(p.ac, t.ac);
}

// Plain decimals take a shorter path than other number forms; every form must read as the
// standard parser reads it, bit for bit.
TEST(LoadMt5Export, NumbersReadExactlyAsTheStandardParserReadsThem) {
  // Covers both short decimals and cases where rounding matters: 9007199254740993 is 2^53 + 1,
  // which a double cannot hold, so it must read as 9007199254740992.
  const std::vector<std::string> texts = {
      "0.1",        "2646.67005",       "1.08585",           "123456789012345", "999999999999999",
      "0.000000000000001", "1.00000000000000022", "1234567890123456", "-0.0", "-2646.6700499999997",
      "5.",         ".5",               "1e3",               "+7.25",           "0000000000000.5",
      "9007199254740993", "3.14159265358979",  "-0.30000000000000004"};
  std::string csv = "time,open,high,low,close,spread\n";
  for (std::size_t i = 0; i < texts.size(); ++i)
    csv += format_time(1'700'000'000 + static_cast<std::int64_t>(i) * 60) + "," + texts[i] +
           ",1,1,1,0\n";
  TempDir d;
  d.write("n.csv", csv);
  const M1Table t = load_mt5_export(d / "n.csv", 0.01);
  ASSERT_EQ(t.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string_view s = texts[i];
    // The sign does not change the value: "+7.25" is compared with 7.25.
    if (s.front() == '+') s.remove_prefix(1);
    const double want = std::strtod(std::string(s).c_str(), nullptr);
    // Bits are compared because == treats -0.0 and 0.0 as equal and would miss a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(t.bo[i]), std::bit_cast<std::uint64_t>(want))
        << texts[i];
  }
}

TEST(LoadDukascopy, ReadsBothPriceSetsByName) {
  TempDir d;
  // In the 10:01 row the eight prices all differ, so a mix-up of two columns would show in the
  // checks below.
  d.write("x.csv",
          "close_ask,timestamp,open_bid,high_bid,low_bid,close_bid,open_ask,high_ask,low_ask,vol\n"
          "5.5,2024-03-04 10:01:00,1,2,0.5,1.5,4,6,3.5,9\n"
          "1.5,2024-03-04 10:00:00,1,1,1,1,1,1,1,9\n");
  const M1Table t = load_dukascopy(d / "x.csv");
  ASSERT_EQ(t.size(), 2u);
  // The 10:01 row stands first in the file and must come out second.
  EXPECT_EQ(t.time[1], at("2024-03-04 10:01:00"));
  EXPECT_EQ(t.bo[1], 1.0);
  EXPECT_EQ(t.bh[1], 2.0);
  EXPECT_EQ(t.bl[1], 0.5);
  EXPECT_EQ(t.bc[1], 1.5);
  EXPECT_EQ(t.ao[1], 4.0);
  EXPECT_EQ(t.ah[1], 6.0);
  EXPECT_EQ(t.al[1], 3.5);
  EXPECT_EQ(t.ac[1], 5.5);
}

TEST(LoadMid, ConstantSpreadAndSpreadByHour) {
  TempDir d;
  d.write("x.csv",
          "stamp,open,high,low,close\n"
          "2024-03-04 14:00:00,10,10,10,10\n"
          "2024-03-04 09:15:00,10,11,9,10\n");
  const M1Table c = load_mid(d / "x.csv", 0.2, "stamp");
  ASSERT_EQ(c.size(), 2u);
  // Row 0 is 09:15 after sorting. Half the spread goes to each side of the mid high: 11 - 0.1 =
  // 10.9 and 11 + 0.1 = 11.1.
  EXPECT_DOUBLE_EQ(c.bh[0], 10.9);
  EXPECT_DOUBLE_EQ(c.ah[0], 11.1);
  const M1Table m =
      load_mid(d / "x.csv", std::map<int, double>{{8, 0.3}, {9, 0.5}, {10, 0.4}}, "stamp");
  EXPECT_NEAR(m.ac[0] - m.bc[0], 0.5, 1e-12);  // 09:15
  // Hour 14 has no entry, so the spread is the median of 0.3, 0.5 and 0.4.
  EXPECT_NEAR(m.ac[1] - m.bc[1], 0.4, 1e-12);  // 14:00: the median
  d.write("y.csv", "datetime,open,high,low,close\n2024-03-04 14:00,1,1,1,1\n");
  // No column name is passed, so the default "datetime" is used; the time has no seconds and reads
  // as second 0.
  EXPECT_EQ(load_mid(d / "y.csv", 0.0).time[0], at("2024-03-04 14:00:00"));
  // Two rows inside one minute are two rows, and one M1 bar of two.
  d.write("s.csv",
          "datetime,open,high,low,close\n2024-03-04 10:00:30,2,3,1,2\n"
          "2024-03-04 10:00:00,1,1,1,1\n");
  const M1Table s = load_mid(d / "s.csv", 0.2);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.time[0], at("2024-03-04 10:00:00"));
  const ResampledTable m1 = resample(s, "M1");
  ASSERT_EQ(m1.size(), 1u);
  EXPECT_EQ(m1.bars[0], 2);
  // The close comes from the later row, 10:00:30, although the file lists it first: 2 - 0.1 = 1.9.
  EXPECT_DOUBLE_EQ(m1.table.close[0], 1.9);
  EXPECT_NEAR(m1.spread[0], 0.2, 1e-12);
}

TEST(Loaders, ErrorsNameTheFileAndColumnButNotTheValue) {
  TempDir d;
  d.write("nocol.csv", "time,open,high,low,close\n2024-03-04 10:00:00,1,1,1,1\n");
  d.write("badnum.csv", "time,open,high,low,close,spread\n2024-03-04 10:00:00,1,x9q,1,1,2\n");
  d.write("badtime.csv", "time,open,high,low,close,spread\nx9q,1,1,1,1,2\n");
  // Returns the text of the load error, or "no error" when nothing was thrown, which then fails
  // the searches for a column or file name.
  auto message = [&](const char* f) {
    try {
      load_mt5_export(d / f, 0.01);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_NE(message("nocol.csv").find("'spread'"), std::string::npos);
  EXPECT_NE(message("nocol.csv").find("nocol.csv"), std::string::npos);
  const std::string num = message("badnum.csv");
  EXPECT_NE(num.find("red 2, kolona 'high'"), std::string::npos) << num;
  EXPECT_EQ(num.find("x9q"), std::string::npos);
  EXPECT_NE(message("badtime.csv").find("kolona 'time'"), std::string::npos);
  EXPECT_EQ(message("badtime.csv").find("x9q"), std::string::npos);
  // This file was never written; a failed open must also name the path.
  EXPECT_NE(message("missing.csv").find("missing.csv"), std::string::npos);
  // A file without a byte (or with blank lines only) is empty for every loader and the header.
  d.write("empty.csv", "");
  d.write("blank.csv", "\r\n\n");
  for (const char* f : {"empty.csv", "blank.csv"}) {
    const std::string want = (d / f).string() + ": fajl je prazan";
    EXPECT_EQ(message(f), want);
    // The inner handler compares the message and throws again, since EXPECT_THROW needs to see the
    // exception itself.
    EXPECT_THROW(
        {
          try {
            load_dukascopy(d / f);
          } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), want);
            throw;
          }
        },
        std::runtime_error);
    EXPECT_THROW(load_mid(d / f, 0.2), std::runtime_error);
    EXPECT_THROW(csv_header(d / f), std::runtime_error);
  }
  d.write("header.csv", "\ntime,open\n");  // a blank first line: not empty, just no header
  EXPECT_EQ(csv_header(d / "header.csv"), std::vector<std::string>{""});
}

TEST(ParseTime, AcceptsTheDateForms) {
  std::int64_t t = 0;
  ASSERT_TRUE(parse_time("2024-03-01", t));
  EXPECT_EQ(format_time(t), "2024-03-01 00:00:00");
  ASSERT_TRUE(parse_time("2024-02-29T23:59:58.5", t));
  // The fraction is cut off, not rounded: 58.5 gives second 58.
  EXPECT_EQ(format_time(t), "2024-02-29 23:59:58");
  // Refused in turn: 29 February outside a leap year, month 13, hour 24, slashes as separators, a
  // zone offset and an empty text.
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-03-01 24:00:00", "2024/03/01",
                          "2024-03-01 10:00:00+01:00", ""})
    EXPECT_FALSE(parse_time(bad, t)) << bad;
}

// The expected table: time,open,high,low,close,spread,bars.
ResampledTable read_resampled(const std::string& path) {
  std::istringstream in(bttest::slurp(path));
  std::string line;
  // Drops the header line; the fields are then taken by position, so the column order of the
  // expected files is fixed.
  std::getline(in, line);
  ResampledTable r;
  while (std::getline(in, line)) {
    const auto f = py::split(line, ",");
    r.table.time.push_back(at(f[0]));
    r.table.open.push_back(py::to_float(f[1]));
    r.table.high.push_back(py::to_float(f[2]));
    r.table.low.push_back(py::to_float(f[3]));
    r.table.close.push_back(py::to_float(f[4]));
    r.spread.push_back(py::to_float(f[5]));
    r.bars.push_back(py::to_int(f[6]));
  }
  return r;
}

// Compares doubles exactly, spreads included, so even a last-bit difference from the stored table
// fails. The sizes are asserted first to keep the indexing in range. A failed ASSERT leaves only
// this helper; the calling test carries on with its next statement.
void expect_resampled(const M1View& m1, const std::string& expected, const char* tf) {
  const ResampledTable want = read_resampled(bttest::data_dir() + expected);
  const ResampledTable got = resample(m1, tf);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got.table.time[i], want.table.time[i]) << i;
    EXPECT_EQ(got.table.open[i], want.table.open[i]) << i;
    EXPECT_EQ(got.table.high[i], want.table.high[i]) << i;
    EXPECT_EQ(got.table.low[i], want.table.low[i]) << i;
    EXPECT_EQ(got.table.close[i], want.table.close[i]) << i;
    EXPECT_EQ(got.spread[i], want.spread[i]) << i;
    EXPECT_EQ(got.bars[i], want.bars[i]) << i;
  }
  // The variant without medians must give the same rows as the full resampling, so it is held to
  // `got`.
  const BarTable bars = resample_bars(m1, tf);
  EXPECT_EQ(bars.time, got.table.time);
  EXPECT_EQ(bars.open, got.table.open);
  EXPECT_EQ(bars.close, got.table.close);
}

// The parameter is a timeframe name and also selects the expected file: "H1" reads
// resample_H1.csv. A timeframe added to the list below needs such a file too.
class ResampleLikePandas : public ::testing::TestWithParam<const char*> {};

TEST_P(ResampleLikePandas, SameBucketsAndValues) {
  const M1Table m1 = load_mt5_export(bttest::data_dir() + "XAUUSD_M1.csv", 0.01);
  expect_resampled(m1, std::string("resample_") + GetParam() + ".csv", GetParam());
}

// The lambda ends each test name with the timeframe, as in .../H1, where gtest would otherwise put
// an index.
INSTANTIATE_TEST_SUITE_P(Timeframes, ResampleLikePandas,
                         ::testing::Values("M5", "M15", "H1", "H4", "D1"),
                         [](const auto& info) { return std::string(info.param); });

// Rows at second resolution (several inside one minute, more rows than minutes in every bucket),
// read by the M1 history loader and the bid/ask loader: every row is kept and the buckets, their
// counts and median spreads are pandas' (gen_backtest_cases.py wrote the files and the expected
// tables).
class SecondsLikePandas : public ::testing::TestWithParam<const char*> {};

TEST_P(SecondsLikePandas, EveryRowKeptAndBucketsAsPandas) {
  const M1Table mt5 = load_mt5_export(bttest::data_dir() + "seconds_mt5.csv", 0.01);
  const M1Table duka = load_dukascopy(bttest::data_dir() + "seconds_dukascopy.csv");
  ASSERT_EQ(mt5.size(), 320u);
  // The two files describe the same rows, one with spreads in points and one with ask prices.
  // Equal columns here are what lets both tables share one set of expected files below.
  EXPECT_EQ(duka.time, mt5.time);
  EXPECT_EQ(duka.ac, mt5.ac);
  const std::string expected = std::string("resample_seconds_") + GetParam() + ".csv";
  expect_resampled(mt5, expected, GetParam());
  expect_resampled(duka, expected, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Timeframes, SecondsLikePandas, ::testing::Values("M1", "M5", "H1"),
                         [](const auto& info) { return std::string(info.param); });

TEST(Resample, BucketEdgesCountsAndMedianSpread) {
  // 10:00 to 11:00 of a Monday, then Monday 23:59 and the next Monday.
  M1Table m = bttest::flat("2024-03-04 10:00:00", 61, 5.0, 0.2);
  m.ac[1] = m.bc[1] + 0.4;  // spreads 0.2 and 0.4 in the first bucket: many 0.2s
  const ResampledTable h1 = resample(m, "H1");
  ASSERT_EQ(h1.size(), 2u);
  EXPECT_EQ(h1.table.time[0], at("2024-03-04 10:00:00"));
  // The 61 minutes run from 10:00 to 11:00 inclusive: 60 fall into the first bucket, and 11:00
  // opens the second alone.
  EXPECT_EQ(h1.bars[0], 60);
  EXPECT_EQ(h1.bars[1], 1);
  // Tells a median from a mean: 59 spreads of 0.2 and one of 0.4 have the median 0.2, but would
  // average about 0.2033.
  EXPECT_NEAR(h1.spread[0], 0.2, 1e-12);

  const M1Table two = bttest::m1_of(
      {{"2024-03-04 10:07:00", 1, 2, 0.5, 1.5}, {"2024-03-04 10:29:00", 1.5, 3, 1, 2}});
  M1Table sp = two;
  sp.ac[0] = sp.bc[0] + 0.2;
  sp.ac[1] = sp.bc[1] + 0.4;
  const ResampledTable r = resample(sp, "H1");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r.bars[0], 2);  // a table ending at 10:29
  // With an even number of spreads the median is the middle of the two central ones: (0.2 + 0.4) /
  // 2 = 0.3.
  EXPECT_NEAR(r.spread[0], 0.3, 1e-12);
  EXPECT_EQ(r.table.open[0], 1);
  EXPECT_EQ(r.table.high[0], 3);
  EXPECT_EQ(r.table.low[0], 0.5);
  EXPECT_EQ(r.table.close[0], 2);
  const ResampledTable m15 = resample(sp, "M15");
  ASSERT_EQ(m15.size(), 2u);
  // A bucket carries its own start, not the time of its first row: 10:07 is filed under 10:00 and
  // 10:29 under 10:15.
  EXPECT_EQ(m15.table.time[0], at("2024-03-04 10:00:00"));
  EXPECT_EQ(m15.table.time[1], at("2024-03-04 10:15:00"));

  // Buckets without minutes give no rows; D1 buckets start at midnight.
  const M1Table week =
      bttest::m1_of({{"2024-03-08 23:59:00", 1, 1, 1, 1}, {"2024-03-11 00:00:00", 2, 2, 2, 2}});
  const ResampledTable d1 = resample(week, "D1");
  // Friday 23:59 and Monday 00:00 give two days; the empty Saturday and Sunday between them
  // produce no rows.
  ASSERT_EQ(d1.size(), 2u);
  EXPECT_EQ(d1.table.time[0], at("2024-03-08 00:00:00"));
  EXPECT_EQ(d1.table.time[1], at("2024-03-11 00:00:00"));
  // Four-hour buckets counted from midnight start at 0, 4, 8, 12, 16 and 20 hours, so 23:59
  // belongs to 20:00.
  EXPECT_EQ(resample(week, "H4").table.time[0], at("2024-03-08 20:00:00"));
}

TEST(Resample, MissingPricesUnknownTimeframeAndM1) {
  M1Table m = bttest::flat("2024-03-04 10:00:00", 3, 5.0, 0.1);
  m.bc[1] = std::nan("");
  m.bo[0] = std::nan("");
  const ResampledTable m1 = resample(m, "M1");
  ASSERT_EQ(m1.size(), 1u);  // minute 0 lacks its open, minute 1 its close
  EXPECT_EQ(m1.bars[0], 1);
  const ResampledTable h1 = resample(m, "H1");
  ASSERT_EQ(h1.size(), 1u);
  // Minutes 0 and 2 have a bid close, so the count is 2. The missing open of minute 0 does not
  // remove the bucket: the open is taken from minute 1, the first that has one.
  EXPECT_EQ(h1.bars[0], 2);
  EXPECT_EQ(h1.table.open[0], 5.0);
  EXPECT_THROW(resample(m, "H2"), KeyError);
  // An empty table has no first row to take a midnight from; the result is empty and nothing is
  // thrown.
  EXPECT_EQ(resample(M1Table{}, "H1").size(), 0u);
}

}  // namespace
}  // namespace brontix

namespace brontix {
namespace {

// A file of several megabytes is read and parsed in parts on several threads: the rows come out
// whole, in order, and an error still names its line.
TEST(LoadMt5Export, LargeFileInPartsKeepsEveryRowAndLineNumbers) {
  testing::TempDir d;
  std::string text = "time,open,high,low,close,tick_volume,spread\n";
  const int n = 130000;  // about 9 MB: read in two parts, columns allocated on threads
  const std::int64_t t0 = epoch_seconds(at("2024-03-04 00:00:00"));
  // Row i opens at 1000 + i + 0.25 and closes at i + 0.5. Quarters and halves are exact in binary,
  // so the checks can use plain equality and a row out of place is noticed.
  for (int i = 0; i < n; ++i)
    text += format_time(t0 + 60 * std::int64_t{i}) + "," + std::to_string(1000 + i) +
            ".25,2000.5,999.75," + std::to_string(i) + ".5,10,3\n";
  d.write("big.csv", text);
  const M1Table t = load_mt5_export(d / "big.csv", 0.01);
  ASSERT_EQ(t.size(), static_cast<std::size_t>(n));
  // Samples about 130 rows across the file; the last row is checked separately after the loop.
  for (int i = 0; i < n; i += 997) {
    EXPECT_EQ(epoch_seconds(t.time[i]), t0 + 60 * i);
    EXPECT_EQ(t.bo[i], 1000 + i + 0.25);
    EXPECT_EQ(t.bc[i], i + 0.5);
  }
  EXPECT_EQ(epoch_seconds(t.time.back()), t0 + 60 * (n - 1));
  // Read once, priced for two points: each the same table as a load of its own.
  const Mt5Rows rows = read_mt5_export(d / "big.csv");
  for (const double point : {0.01, 0.00001}) {
    const M1Table p = price_mt5_export(rows, point), own = load_mt5_export(d / "big.csv", point);
    EXPECT_EQ(p.time, own.time);
    // Pointers to members let one loop compare all eight price columns, exactly and not within a
    // tolerance.
    for (auto c : {&M1Table::bo, &M1Table::bh, &M1Table::bl, &M1Table::bc, &M1Table::ao,
                   &M1Table::ah, &M1Table::al, &M1Table::ac})
      EXPECT_EQ(p.*c, own.*c);
  }
  // Steps back 200 characters and takes the start of the next line. A row is about 59 characters
  // long, so whole rows still follow that point.
  const std::size_t pos = text.find("\n", text.size() - 200) + 1;  // a line near the end
  const std::size_t line =
      static_cast<std::size_t>(std::count(text.begin(), text.begin() + pos, '\n')) + 1;
  // The replacement is as long as the text it replaces, so the file keeps its size and only this
  // one spread becomes unreadable.
  text.replace(text.find(",10,3", pos), 5, ",10,x");
  d.write("big.csv", text);
  try {
    load_mt5_export(d / "big.csv", 0.01);
    FAIL();
  } catch (const std::runtime_error& e) {
    // The number must count from the start of the file, not from the start of the part in which
    // the bad row was parsed.
    EXPECT_NE(std::string(e.what()).find("red " + std::to_string(line) + ", kolona 'spread'"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace brontix
