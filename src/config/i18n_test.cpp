// Translation: language choice, lookup order, template filling, loading of the file.
#include "config/i18n.h"

#include <gtest/gtest.h>

#include <thread>

#include "config/testing_log.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

using testing::TempDir;
using testing::TempRoot;

class Translation : public ::testing::Test {
 protected:
  // Runs in an empty working folder, so the fallback file is absent unless a test writes one.
  Translation() : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(empty_.path());
  }
  ~Translation() override { std::filesystem::current_path(before_); }

  void use(const std::string& json) {
    root.write("web/i18n.json", json);
    reset_translations();
    set_lang("en");
  }
  void TearDown() override {
    set_lang("sr");
    reset_translations();
  }
  TempDir empty_;
  std::filesystem::path before_;
  TempRoot root;
};

TEST(Language, ChoiceAndNames) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {nullptr, "sr"}, {"", "sr"},    {"EN", "en"}, {"English", "en"},
      {"de", "sr"},    {" en", "sr"}, {5, "sr"},    {"sr", "sr"},
  };
  for (const auto& [in, want] : cases) {
    set_lang(in);
    EXPECT_EQ(lang(), want) << in.dump();
    EXPECT_EQ(ai_language(), want == "en" ? "English" : "Serbian, Latin script");
  }
  set_lang("sr");
}

TEST_F(Translation, SerbianAndEmptyTextsNeverLoadTheFile) {
  use(R"js({"en": {"exact": {"Da": "Yes"}}})js");
  set_lang("sr");
  EXPECT_EQ(tr("Da"), "Da");
  set_lang("en");
  EXPECT_EQ(tr(""), "");
  EXPECT_EQ(tr(Value(5)), Value(5));
  EXPECT_EQ(tr(Value(nullptr)), Value(nullptr));
  root.write("web/i18n.json",
             R"js({"en": {"exact": {"Da": "Yes!"}}})js");  // first read happens now
  EXPECT_EQ(tr("Da"), "Yes!");
  EXPECT_EQ(tr(Value("Da")), Value("Yes!"));
  root.write("web/i18n.json", R"js({"en": {"exact": {"Da": "changed"}}})js");
  EXPECT_EQ(tr("Da"), "Yes!");  // read once per process
}

TEST_F(Translation, ExactTrimmingPatternsAndSplitsInOrder) {
  use(R"js({"_comment": "skipped", "_x": 5, "en": {
    "exact": {"Da": "Yes", "Ne": "No", " Ne ": "(no)", "Prazno": "", "Nula": null,
              "Kraj; dana": "End of day"},
    "patterns": [["^Nula$", "zero by pattern"], ["^ x", "never"],
                 ["^Cena (\\d+)", "Price {1}"], ["^Cena", "second"]]}})js");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Da", "Yes"},
      {"Prazno", ""},                // an empty translation counts
      {"Nula", "zero by pattern"},   // a null entry is no entry
      {" Ne ", "(no)"},              // exact lookup sees the blanks
      {"  Ne \n", "  No \n"},        // the core translated between the same blanks
      {" xyz ", " xyz "},            // trimmed texts never reach the patterns themselves
      {"Cena 5 i još", "Price 5"},   // the whole text is replaced
      {"Cena bez broja", "second"},  // the first matching pattern decides
      {"Da; nešto; Ne", "Yes; nešto; No"},
      {"Kraj; dana\nfoo", "End of day\nfoo"},  // no "; " piece translates: line breaks next
      {"a, Da", "a, Yes"},
      {"ništa; a\nb, c", "ništa; a\nb, c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tr(in), want) << in;
}

TEST_F(Translation, DepthLimitsOfCommasAndGroups) {
  use(R"js({"en": {"exact": {"Da": "Yes", "Ne": "No"},
    "patterns": [["^\\[(.*)\\]$", "<{1}>"]]}})js");
  EXPECT_EQ(tr("[[[Da, Ne]]]"), "<<<Yes, No>>>");         // commas split at depth 3
  EXPECT_EQ(tr("[[[[Da, Ne]]]]"), "<<<<Da, Ne>>>>");      // not at depth 4
  EXPECT_EQ(tr("[[[[Da; Ne]]]]"), "<<<<Yes; No>>>>");     // "; " has no limit
  EXPECT_EQ(tr("[[[[[[Da]]]]]]"), "<<<<<<Yes>>>>>>");     // group of a match at depth 5
  EXPECT_EQ(tr("[[[[[[[Da]]]]]]]"), "<<<<<<<Da>>>>>>>");  // at depth 6: as captured
}

TEST_F(Translation, TemplatePlaceholders) {
  use(R"js({"en": {"exact": {"Da": "Yes", "Zlato": "Gold"}, "patterns": [
    ["^S (\\w+) (KUPI|PRODAJ) (KUPI|PRODAJ)$", "{side} {1}"],
    ["^N (\\w+)$", "[{side}]"],
    ["^G (Da)(x)?$", "{0}|{1}|{2}|{9}|{99999999999999999999}"],
    ["^I (\\S+) za (\\S+)$", "Amount {1} for {2}"],
    ["^C (\\w*)-(\\w*)$", "{1:KUPI=buy|x|=none}/{2:=none|a=b}/{1:foo=bar}/{1:}"],
    ["^D (\\w+)(?: od (\\w+))?$", "{1}{2: (from {2}, {1})} {x} {} {1"]]}})js");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"S Zlato PRODAJ KUPI", "SELL Gold"},
      {"N Zlato", "[]"},
      {"G Da", "G Da|Yes|||"},
      {"I 12.5% za Da", "Amount 12.5% for Yes"},
      {"C KUPI-", "buy/none/KUPI/"},
      {"C x-a", "/b/x/"},
      {"C Da-q", "Yes/q/Yes/"},
      {"D Da", "Yes {x} {} {1"},
      {"D Da od Zlato", "Yes (from Zlato, Da) {x} {} {1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tr(in), want) << in;
}

TEST_F(Translation, BrokenFilesLeaveTextsUnchanged) {
  // A later language that cannot be built: the one before it stays usable, but the translation
  // that triggered the load comes back unchanged.
  use(R"js({"en": {"exact": {"Da": "Yes"}}, "de": 5})js");
  EXPECT_EQ(tr("Da"), "Da");
  EXPECT_EQ(tr("Da"), "Yes");

  use(R"js({"en": {"exact": {"Da": "Yes"}, "patterns": [["(", "bad"]]}})js");
  EXPECT_EQ(tr("Da"), "Da");
  EXPECT_EQ(tr("Da"), "Da");

  use(R"js({"en": {"exact": ["Da"], "patterns": [["^Da", "pattern"]]}})js");
  EXPECT_EQ(tr("Da"), "Da");

  use("\xEF\xBB\xBF{\"en\": {\"exact\": {\"Da\": \"Yes\"}}}");
  EXPECT_EQ(tr("Da"), "Da");

  use(R"js({"en": {"exact": {"Da": "Yes"}})js");
  EXPECT_EQ(tr("Da"), "Da");
}

TEST_F(Translation, TemplateThatIsNotATextSkipsThatPatternOnly) {
  testing::LogCapture log;
  use(R"js({"en": {"exact": {"Da": "Yes"},
                   "patterns": [["^Ne (.*)", {"token": "AAHsecret"}], ["^Ne", "No"]]},
            "xx": {"exact": {"Da": "Ja"}}})js");
  EXPECT_EQ(tr("Da"), "Yes");
  EXPECT_EQ(tr("Ne znam"), "No");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "bot|warning|i18n.json: jezik en, obrazac 1: prevod nije tekst, preskočen");

  // A file that does not parse is passed over without a word about its content.
  use(R"js({"en": {"exact": {"Da": "AAHsecret}}})js");
  EXPECT_EQ(tr("Da"), "Da");
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("AAH"), std::string::npos) << line;
}

TEST_F(Translation, RunawayPatternEndsWithTheTextUnchanged) {
  use(R"js({"en": {"patterns": [["^(a+)+$", "never"], ["^(x|xx)+y", "never"]]}})js");
  EXPECT_EQ(tr(std::string(40, 'a') + "b"), std::string(40, 'a') + "b");
  EXPECT_EQ(tr(std::string(60, 'x')), std::string(60, 'x'));
}

TEST_F(Translation, UnicodeAwarePatterns) {
  use(R"js({"en": {"patterns": [["^(\\w+) (\\d+)\\s*$", "{1}={2}"], ["^a.b", "dot"]]}})js");
  EXPECT_EQ(tr("Šiša ٣"), "Šiša=٣");
  EXPECT_EQ(tr("a\nb"), "a\nb");  // "." does not match a line break
  EXPECT_EQ(tr("a€b"), "dot");
  EXPECT_EQ(tr(std::string("Da \xff")), std::string("Da \xff"));  // invalid UTF-8: unchanged
}

TEST_F(Translation, FileUnderTheWorkingFolderIsTheFallback) {
  empty_.write("web/i18n.json", R"js({"en": {"exact": {"Da": "Yes (cwd)"}}})js");
  use("not json");
  EXPECT_EQ(tr("Da"), "Yes (cwd)");
}

TEST_F(Translation, ConcurrentFirstUseBuildsOneTable) {
  use(R"js({"en": {"exact": {"Da": "Yes"}, "patterns": [["^Broj (\\d+)$", "Number {1}"]]}})js");
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&got, i] { got[i] = tr(i % 2 ? "Da" : "Broj 7"); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], i % 2 ? "Yes" : "Number 7");
}

}  // namespace
}  // namespace brontix
