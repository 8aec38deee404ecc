// The tunnel with a stand-in program that prints an address.
#include "dashboard/tunnel.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstdlib>

#include "config/testing_log.h"
#include "journal/journal.h"
#include "testing/temp_dir.h"

namespace brontix {
namespace {

using ::testing::ElementsAre;

// Runs the tunnel loop against a shell script that takes the place of cloudflared. The fixture
// writes the script into a temporary root and gives _run hooks that record pauses and notices
// instead of sleeping and sending. The script counts its starts in a file beside itself, and that
// count picks the text it prints. The tests then compare pauses, notices, journal values, log
// lines and the count file.
class Tunnel : public ::testing::Test {
 protected:
  Tunnel() : journal((root / "data/journal.db").string()) {}
  // A stand-in program: each run prints the next line of `runs` (or nothing) and exits.
  std::string stand_in(const std::vector<std::string>& runs) {
    std::string script =
        "#!/bin/sh\nn=$(cat \"$0.count\" 2>/dev/null || echo 0)\n"
        "echo $((n+1)) > \"$0.count\"\necho \"args: $*\"\ncase $n in\n";
    // Run i prints runs[i] to stderr, while the arguments go to stdout. The text stands inside
    // single quotes, so it may hold newlines but no single quote.
    for (std::size_t i = 0; i < runs.size(); ++i) {
      script += std::to_string(i) + ") printf '%s\\n' '" + runs[i] + "' >&2 ;;\n";
    }
    script += "esac\n";
    root.write("tools/cloudflared", script);
    ::chmod((root / "tools/cloudflared").c_str(), 0755);
    return (root / "tools/cloudflared").string();
  }
  // Runs `runs` tunnel runs and answers the pauses taken.
  std::vector<int> run(const std::string& exe, std::size_t runs) {
    std::vector<int> pauses;
    TunnelHooks hooks;
    hooks.sleep = [&](int s) { pauses.push_back(s); };
    // Ends the loop by the number of pauses, not of starts: with runs = 5 the fifth pause is the
    // last. A loop that ends by itself leaves fewer entries.
    hooks.stop = [&] { return pauses.size() >= runs; };
    hooks.notify = [&](const std::string& t) {
      notices.push_back(t);
      // The host is read inside the hook because it is gone again once the run is over.
      hosts_at_notice.push_back(tunnel_host().value_or(""));
    };
    _run(exe, 8787, "k/ey+1", journal, hooks);
    return pauses;
  }
  // Must stay declared before the journal, whose path is built from it in the constructor.
  testing::TempRoot root;
  Journal journal;
  std::vector<std::string> notices;
  std::vector<std::string> hosts_at_notice;
};

TEST(TunnelUrl, RecognisesOnlyTheQuickTunnelAddress) {
  EXPECT_EQ(*find_tunnel_url("INF |  https://ab-c9.trycloudflare.com  |"),
            "https://ab-c9.trycloudflare.com");
  // The refused forms, one by one: upper-case letters, plain http, an empty label and a second
  // label.
  EXPECT_FALSE(find_tunnel_url("https://AB.trycloudflare.com"));
  EXPECT_FALSE(find_tunnel_url("http://ab.trycloudflare.com"));
  EXPECT_FALSE(find_tunnel_url("https://.trycloudflare.com"));
  EXPECT_FALSE(find_tunnel_url("https://a.b.trycloudflare.com"));
  EXPECT_EQ(phone_link("https://a.trycloudflare.com", "k/ey+1"),
            "https://a.trycloudflare.com/?key=k%2Fey%2B1");
}

TEST_F(Tunnel, AnnouncesOncePerRunAndBacksOff) {
  testing::LogCapture log;
  const std::string exe = stand_in(
      {"", "", "x https://one-1.trycloudflare.com y\nhttps://one-1.trycloudflare.com", "", ""});
  // Two runs without an address pause 10 and 20 s. The third finds one, which brings the pause
  // back to 10, and the next two double it to 20 and 40. The address is printed twice in that run,
  // yet one notice goes out.
  EXPECT_THAT(run(exe, 5), ElementsAre(10, 20, 10, 20, 40));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            "📱 brontix tabla za telefon:\nhttps://one-1.trycloudflare.com/?key=k%2Fey%2B1\n\n"
            "Link se menja pri svakom pokretanju bota. Ne deli ga ni sa kim.");
  EXPECT_EQ(journal.get("phone_url"), "https://one-1.trycloudflare.com");
  // The dashboard knows the tunnel's host while that run lasts, and only then.
  EXPECT_THAT(hosts_at_notice, ElementsAre("one-1.trycloudflare.com"));
  EXPECT_EQ(tunnel_host(), std::nullopt);
  std::vector<std::string> lines;
  for (const auto& l : log.lines()) {
    if (l.rfind("tunel|", 0) == 0) lines.push_back(l);
  }
  EXPECT_THAT(lines,
              ::testing::Contains("tunel|warning|Tunel za telefon se prekinuo – ponovo za 10 s"));
  EXPECT_THAT(lines, ::testing::Contains("tunel|info|Link za telefon je poslat na Telegram."));
  // The command line.
  EXPECT_EQ(root.read("tools/cloudflared.count"), "5\n");
}

TEST_F(Tunnel, AProgramThatCannotStartEndsTheLoop) {
  testing::LogCapture log;
  root.write("tools/cloudflared", "not executable");
  // No pause at all shows that a failed start leaves the loop instead of being retried.
  EXPECT_TRUE(run((root / "tools/missing").string(), 3).empty());
  bool warned = false;
  for (const auto& l : log.lines()) {
    warned |= l.rfind("tunel|warning|Ne mogu da pokrenem tunel za telefon: ", 0) == 0;
  }
  EXPECT_TRUE(warned);
}

TEST_F(Tunnel, StartDeclinesWithoutProgramOrTelegram) {
  testing::LogCapture log;
  // getenv may return null, from which a std::string must not be built. PATH then points at an
  // empty folder so that a cloudflared installed on the machine is not found.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (root / "empty").c_str(), 1);
  EXPECT_FALSE(find_cloudflared());
  start_tunnel(8787, "k", journal);
  stand_in({});
  EXPECT_EQ(*find_cloudflared(), (root / "tools/cloudflared").string());
  ::unsetenv("TELEGRAM_BOT_TOKEN");
  ::setenv("TELEGRAM_CHAT_ID", "1", 1);
  start_tunnel(8787, "k", journal);
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("TELEGRAM_CHAT_ID");
  std::vector<std::string> lines;
  for (const auto& l : log.lines()) {
    if (l.rfind("tunel|", 0) == 0) lines.push_back(l);
  }
  EXPECT_THAT(lines,
              ElementsAre("tunel|info|cloudflared nije pronađen – tabla radi samo na ovom "
                          "računaru (stavi program cloudflared u tools/ ili na PATH).",
                          "tunel|info|Telegram nije podešen – link za telefon se neće slati."));
  // The script writes its count file on every start, so a missing file proves it never ran.
  EXPECT_FALSE(std::filesystem::exists(root / "tools/cloudflared.count"));
}

}  // namespace
}  // namespace brontix
