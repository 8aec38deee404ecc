/*
 * Checks how .env lines become environment variables and how config.yaml becomes a Value,
 * including what happens with missing or malformed files. Each test writes its files into a
 * temporary application folder and then calls the loaders without a path, so the lookup through
 * root() is exercised too. The environment is shared by the whole process, so the tests that set
 * variables list their names in an EnvNames, which unsets them before and after.
 */
#include "core/config_load.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

using testing::TempRoot;

// Keeps an unset variable (nullopt) apart from one set to an empty text, which the tests below
// need to tell skipped lines from empty values.
std::optional<std::string> env(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Unsets the named variables now and again at the end of the test.
struct EnvNames {
  // Clearing at the start matters because load_env() keeps values that already exist: a leftover
  // from the process would hide what the file says.
  explicit EnvNames(std::vector<std::string> names) : names(std::move(names)) { clear(); }
  ~EnvNames() { clear(); }
  void clear() {
    for (const auto& n : names) ::unsetenv(n.c_str());
  }
  std::vector<std::string> names;
};

TEST(LoadEnv, ParsesLinesAsTheFileFormatSays) {
  TempRoot root;
  // Both "export BRX_EXP" and "BRX_EXP" are listed because the word export gets no special
  // treatment: it becomes part of the name.
  EnvNames names({"BRX_SPACED", "BRX_SQ", "BRX_EMPTY", "BRX_SQ_DQ", "BRX_DQ_SQ", "BRX_DQ2",
                  "BRX_NOTE", "export BRX_EXP", "BRX_EXP", "BRX_COMMENTED", "BRX_NOEQ", "BRX_URL",
                  "BRX_CR", "BRX_CRLF", "BRX_LAST", "BRX_NBSP"});
  root.write(".env",
             "BRX_SPACED = \"value\"\n"
             "BRX_SQ='a b'\n"
             "BRX_EMPTY=\"\"\n"
             "BRX_SQ_DQ='\"x\"'\n"
             "BRX_DQ_SQ=\"'x'\"\n"
             "BRX_DQ2=\"\"x\"\"\n"
             "BRX_NOTE=abc # note\n"
             "export BRX_EXP=v\n"
             "  # BRX_COMMENTED=v\n"
             "BRX_NOEQ\n"
             "BRX_URL=a=b\r"
             "BRX_CR=1\r\n"
             "BRX_CRLF=2\r\n"
             "\xC2\xA0 BRX_NBSP\t= 3 \xC2\xA0\n"
             "BRX_LAST=end");
  load_env();
  EXPECT_EQ(env("BRX_SPACED"), "value");
  EXPECT_EQ(env("BRX_SQ"), "a b");
  EXPECT_EQ(env("BRX_EMPTY"), "");  // set, and empty
  // Double quotes are stripped before single ones, once each. '"x"' has single quotes outside, so
  // only those go and "x" stays quoted; "'x'" loses both layers.
  EXPECT_EQ(env("BRX_SQ_DQ"), "\"x\"");
  EXPECT_EQ(env("BRX_DQ_SQ"), "x");
  // Stripping removes a whole run of quotes at each end, not one matching pair.
  EXPECT_EQ(env("BRX_DQ2"), "x");
  EXPECT_EQ(env("BRX_NOTE"), "abc # note");
  EXPECT_EQ(env("export BRX_EXP"), "v");
  EXPECT_EQ(env("BRX_EXP"), std::nullopt);
  EXPECT_EQ(env("BRX_COMMENTED"), std::nullopt);
  EXPECT_EQ(env("BRX_NOEQ"), std::nullopt);
  // The first "=" splits the line, so the value keeps the second one. The lone CR after it ends
  // the line, or BRX_CR would be swallowed into this value.
  EXPECT_EQ(env("BRX_URL"), "a=b");
  EXPECT_EQ(env("BRX_CR"), "1");
  EXPECT_EQ(env("BRX_CRLF"), "2");
  // No-break spaces around the name and the value count as white space and are stripped like the
  // tab.
  EXPECT_EQ(env("BRX_NBSP"), "3");
  EXPECT_EQ(env("BRX_LAST"), "end");
}

TEST(LoadEnv, EarlierValuesWin) {
  TempRoot root;
  EnvNames names({"BRX_PRESET", "BRX_TWICE"});
  ::setenv("BRX_PRESET", "from process", 1);
  root.write(".env", "BRX_PRESET=from file\nBRX_TWICE=first\nBRX_TWICE=second\n");
  load_env();
  EXPECT_EQ(env("BRX_PRESET"), "from process");
  // The first line puts the name into the environment, so the second finds it taken, just as a
  // value from the process would be.
  EXPECT_EQ(env("BRX_TWICE"), "first");
}

TEST(LoadEnv, SkipsNamesTheEnvironmentCannotHold) {
  TempRoot root;
  EnvNames names({"BRX_AFTER",
                  "\xEF\xBB\xBF"
                  "BRX_BOM",
                  "BRX_BOM", "BRX_NUL_VALUE"});
  using namespace std::string_literals;
  // The s suffix keeps the text's full length; as a plain literal it would end at the first NUL
  // and the later lines would not be tested.
  root.write(".env",
             "\xEF\xBB\xBF"
             "BRX_BOM=1\n=value\n = x\nBR\0X=1\nBRX_NUL_VALUE=a\0b\n"
             "BRX_AFTER=ok\n"s);
  ASSERT_NO_THROW(load_env());
  EXPECT_EQ(env("\xEF\xBB\xBF"
                "BRX_BOM"),
            "1");  // the byte-order mark is part of the name
  EXPECT_EQ(env("BRX_BOM"), std::nullopt);
  // Passed on as a C string, the name with a NUL would be cut to "BR"; the line has to be skipped
  // instead.
  EXPECT_EQ(env("BR"), std::nullopt);
  EXPECT_EQ(env("BRX_NUL_VALUE"), std::nullopt);
  EXPECT_EQ(env("BRX_AFTER"), "ok");
}

TEST(LoadEnv, MissingFileDoesNothingAndInvalidUtf8Throws) {
  TempRoot root;
  EXPECT_NO_THROW(load_env());
  EnvNames names({"BRX_BAD"});
  root.write(".env", "BRX_BAD=\xff\xfe\n");
  EXPECT_THROW(load_env(), ValueError);
  // The whole text is checked as UTF-8 before the first line is applied, so a bad file sets
  // nothing.
  EXPECT_EQ(env("BRX_BAD"), std::nullopt);
}

TEST(LoadConfig, ReadsTheApplicationFolderFile) {
  TempRoot root;
  root.write("config.yaml",
             "telegram:\n  enabled: on\n  chat_id: 123456\njournal_path: data/j.db\n");
  const Value cfg = load_config();
  EXPECT_EQ(cfg["telegram"]["enabled"], true);
  EXPECT_TRUE(cfg["telegram"]["chat_id"].is_number_integer());
  EXPECT_EQ(cfg["telegram"]["chat_id"].get<std::int64_t>(), 123456);
  EXPECT_EQ(cfg["journal_path"], "data/j.db");
}

TEST(LoadConfig, EmptyOrNonMappingLoadsAndBadFilesThrow) {
  TempRoot root;
  // Unlike .env, config.yaml is required.
  EXPECT_ANY_THROW(load_config());  // missing
  root.write("config.yaml", "");
  EXPECT_TRUE(load_config().is_null());
  root.write("config.yaml", "- a\n- b\n");
  EXPECT_EQ(load_config(), Value::parse(R"(["a", "b"])"));
  // The byte C3 opens a two-byte sequence, but 28 is not a continuation byte.
  root.write("config.yaml", "a: \xc3\x28\n");
  EXPECT_THROW(load_config(), ValueError);
  root.write("config.yaml", "a: [1\n");
  EXPECT_THROW(load_config(), ValueError);
}

// A broken file's error names the file and the place but never repeats its text.
TEST(LoadConfig, ErrorsNeverQuoteTheFile) {
  TempRoot root;
  const std::string secret = "123456789:AAHsecretToken";
  // Four kinds of fault, each beside the secret: an invalid integer, an unknown escape, an
  // unclosed mapping and invalid UTF-8.
  const std::pair<std::string, std::string> files[] = {
      {"config.yaml", "telegram:\n  token: !!int " + secret + "\n"},
      {"config.yaml", "telegram:\n  token: \"" + secret + "\\q\"\n"},
      {"config.yaml", "telegram: {token: " + secret + "\n"},
      {".env", "TELEGRAM_BOT_TOKEN=" + secret + "\xff\n"},
  };
  for (const auto& [name, text] : files) {
    root.write(name, text);
    try {
      if (name == ".env") {
        load_env();
      } else {
        load_config();
      }
      ADD_FAILURE() << text;
    } catch (const std::exception& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(name), std::string::npos) << what;
      // Looks for a fragment of the secret, so that a partly quoted token fails as well.
      EXPECT_EQ(what.find("AAH"), std::string::npos) << what;
    }
    std::filesystem::remove(root / name);
  }
}

}  // namespace
}  // namespace brontix
