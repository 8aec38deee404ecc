// Reading entries of mappings: sections, required entries and switches.
#include "core/value_read.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace brontix {
namespace {

// One entry for each kind the readers must tell apart: filled and empty mappings, null, list,
// number and texts.
const Value kRoot = Value::parse(
    R"({"risk": {"max_open": 3}, "runtime": null, "symbols": ["XAUUSD"], "empty": {},
        "zero": 0, "text": "", "on": "da", "none": null})");

TEST(ValueRead, SectionIsTheMappingOrAnEmptyOne) {
  EXPECT_EQ(section(kRoot, "risk"), Value::parse(R"({"max_open": 3})"));
  // Null, a list, an empty mapping, a missing key and a number must all look the same to the
  // caller.
  for (const char* key : {"runtime", "symbols", "empty", "missing", "zero"}) {
    EXPECT_EQ(section(kRoot, key), Value::object()) << key;
  }
  EXPECT_EQ(section(Value(), "risk"), Value::object());
  EXPECT_EQ(section(Value::array({1}), "risk"), Value::object());
}

TEST(ValueRead, NeedNamesTheMissingKey) {
  // A present 0 is returned as it is; need asks whether the key exists, not whether its value is
  // true.
  EXPECT_EQ(need(kRoot, "zero"), 0);
  EXPECT_TRUE(need(kRoot, "none").is_null());  // null is present
  // The list contains "magic" as an element, which must not pass for a key.
  for (const Value& m : {kRoot, Value(), Value("risk"), Value::array({"magic"})}) {
    try {
      need(m, "magic");
      ADD_FAILURE() << m.dump();
    } catch (const KeyError& e) {
      EXPECT_EQ(e.key(), "magic");
      EXPECT_STREQ(e.what(), "magic");
    }
  }
}

TEST(ValueRead, FlagIsTheTruthOrTheDefault) {
  // The default is the opposite of the expected answer, so a flag that merely returned it would
  // fail.
  EXPECT_TRUE(flag(kRoot, "on", false));
  EXPECT_TRUE(flag(kRoot, "risk", false));
  for (const char* key : {"zero", "text", "none", "empty"}) {
    EXPECT_FALSE(flag(kRoot, key, true)) << key;
  }
  EXPECT_TRUE(flag(kRoot, "missing", true));
  EXPECT_FALSE(flag(kRoot, "missing", false));
  EXPECT_TRUE(flag(Value("x"), "on", true));
}

}  // namespace
}  // namespace brontix
