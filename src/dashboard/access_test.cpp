// The dashboard's frame: access key, port probe, JSON reading, access rule, answer writer and the
// HTTP layer.
#include <gmock/gmock.h>
#include <netinet/tcp.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/i18n.h"
#include "config/testing_log.h"
#include "dashboard/handler.h"
#include "dashboard/test_support.h"

namespace brontix {
namespace {

using testing::Answer;
using testing::DashboardFixture;
using ::testing::ElementsAre;

// Sets a variable for one scope, or unsets it when the value is null. The destructor unsets the
// variable and doesn't bring back an earlier value, so a setting inherited from the shell is gone
// after the first use.
struct EnvVar {
  std::string name;
  EnvVar(const char* n, const char* v) : name(n) {
    if (v) {
      ::setenv(n, v, 1);
    } else {
      ::unsetenv(n);
    }
  }
  ~EnvVar() { ::unsetenv(name.c_str()); }
};

TEST(LoadKey, SourcesInOrderWithTheirEdgeCases) {
  testing::TempRoot root;
  // Its destructor also clears the value that the plain setenv near the end of this test puts
  // under the same name, so nothing leaks into later tests.
  EnvVar blank("DASHBOARD_KEY", "   ");
  // Blanks only count as unset: a new key is made and kept in the file, owner-only.
  const std::string first = load_key();
  EXPECT_EQ(first.size(), 32u);
  // Finding no character outside this set means that the whole key is made of letters, digits, "-"
  // and "_", which need no escaping in a cookie or a query.
  EXPECT_EQ(
      first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_EQ(root.read("data/dashboard_key.txt"), first);
  struct stat st {};
  ASSERT_EQ(::stat((root / "data/dashboard_key.txt").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_key(), first);  // a second start reads it back

  // The line end an editor may leave, here CR and LF, must not become part of the key.
  root.write("data/dashboard_key.txt", "from-file\r\n");
  EXPECT_EQ(load_key(), "from-file");
  // A file of blanks counts as no key: a new one is made and written over it, as the two checks on
  // the renewed key show.
  root.write("data/dashboard_key.txt", " \n\t");
  const std::string renewed = load_key();
  EXPECT_EQ(renewed.size(), 32u);
  EXPECT_EQ(root.read("data/dashboard_key.txt"), renewed);

  // A stored key that could break the cookie header is replaced.
  root.write("data/dashboard_key.txt", "two words");
  const std::string replaced = load_key();
  EXPECT_EQ(replaced.size(), 32u);
  EXPECT_EQ(root.read("data/dashboard_key.txt"), replaced);

  ::setenv("DASHBOARD_KEY", "  fixed-key \n", 1);
  // The file still holds the replaced key at this point, so this shows that a usable variable wins
  // over the file, and that blanks around its value are trimmed.
  EXPECT_EQ(load_key(), "fixed-key");
}

TEST(LoadKey, AKeyThatIsNotCookieSafeFallsBackToTheFileWithAWarning) {
  testing::TempRoot root;
  root.write("data/dashboard_key.txt", "stored");
  testing::LogCapture log;
  // One example for each kind of unusable character: a space, a letter outside ASCII, the ";" that
  // separates cookies, and a double quote. Each pass has its own EnvVar, so the variable is
  // cleared before the next value is set.
  for (const char* bad : {"a b", "žeton", "x;y", "q\"q"}) {
    EnvVar env("DASHBOARD_KEY", bad);
    EXPECT_EQ(load_key(), "stored") << bad;
  }
  int warnings = 0;
  for (const auto& line : log.lines()) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    if (line.rfind("tabla|warning|DASHBOARD_KEY", 0) == 0) {
      ++warnings;
      EXPECT_EQ(line.find("žeton"), std::string::npos);  // the key itself is never logged
    }
  }
  // One warning for each of the four load_key calls; a warning given only once per process would
  // fail here.
  EXPECT_EQ(warnings, 4);
}

TEST(PortInUse, AnswersWhetherSomethingListens) {
  testing::TempRoot root;
  LiveConfig cfg(testing::base_config());
  DashboardServer::Options opt;
  opt.cfg = &cfg;
  // Port 0 lets the system choose a free port, so tests can't collide on a fixed one;
  // server.port() then tells the real number.
  opt.port = 0;
  DashboardServer server(std::move(opt));
  EXPECT_TRUE(port_in_use(server.port()));
  // Gets a port with no listener by starting a server on a port the system picks, noting the
  // number and letting the inner scope destroy the server before the probe.
  const int free_port = [] {
    int p = 0;
    {
      LiveConfig c;
      DashboardServer::Options o;
      o.cfg = &c;
      o.port = 0;
      DashboardServer s(std::move(o));
      p = s.port();
    }
    return p;
  }();
  EXPECT_FALSE(port_in_use(free_port));
  EXPECT_FALSE(port_in_use(0));
  // A second server on the same port fails to bind.
  DashboardServer::Options again;
  again.cfg = &cfg;
  again.port = server.port();
  EXPECT_THROW(DashboardServer second(std::move(again)), std::system_error);
}

TEST(JsonReading, DefaultsOnlyForAbsentOrBadText) {
  EXPECT_EQ(_j(nullptr, 5), 5);
  // The text "null" is valid JSON, so its null is the result and the default is not used. The
  // default stands in for a null argument, for broken text such as "{" and for an argument that
  // isn't text, such as 7.
  EXPECT_EQ(_j("null", 5), nullptr);
  EXPECT_EQ(_j("{", 5), 5);
  EXPECT_EQ(_j(7, 5), 5);
  EXPECT_EQ(_j("[1, 2]"), Value::array({1, 2}));
}

TEST(Cookies, ParsedLikeACookieJar) {
  using dashboard::parse_cookies;
  auto jar = parse_cookies("a=1; brontix_key=x; brontix_key=\"y\"");
  ASSERT_TRUE(jar);
  EXPECT_EQ(jar->at("brontix_key"), "y");  // the last one counts
  // One malformed name refuses the whole header: the well-formed a=1 before it is lost too. An
  // empty header, by contrast, gives an empty jar and not a refusal.
  EXPECT_FALSE(parse_cookies("a=1; b c=2"));
  EXPECT_FALSE(parse_cookies("a=\"x\\\"y\""));
  EXPECT_TRUE(parse_cookies(""));
}

TEST(Query, DecodedWithEmptyValuesLeftOut) {
  auto qs = dashboard::parse_qs("key=a%2Bb+c&key=second&empty=&bare&x=%ZZ");
  // "+" has to become a space before the percent escapes are decoded. In the other order the "+"
  // that comes from %2B would turn into a space as well, giving "a b c".
  EXPECT_THAT(qs["key"], ElementsAre("a+b c", "second"));
  EXPECT_EQ(qs.count("empty"), 0u);
  EXPECT_EQ(qs.count("bare"), 0u);
  // An escape without two hex digits stays as it was written and doesn't make the query fail.
  EXPECT_THAT(qs["x"], ElementsAre("%ZZ"));
}

using Access = DashboardFixture;

// Each case: extra request lines, target, expected status of GET /favicon.ico-like answers.
struct AccessCase {
  // Also used as the googletest parameter name, so it must be unique within the suite and hold
  // only letters, digits and underscores.
  const char* name;
  std::vector<std::string> headers;
  // Appended directly to the path, so it is either empty or starts with "?".
  const char* query;
  bool allowed;
};
// googletest finds this by argument-dependent lookup; without it, a failure would print the raw
// bytes of the struct.
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class AccessRule : public DashboardFixture, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessRule, DecidesOnProxyHeadersCookieAndQueryKey) {
  const AccessCase& c = GetParam();
  // An allowed request for this path gets a bare 204, so the status alone shows what the access
  // rule decided.
  Answer a = get(std::string("/favicon.ico") + c.query, c.headers);
  if (c.allowed) {
    EXPECT_EQ(a.status, 204);
  } else {
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.body, "Pristup odbijen. Otvori link koji ti je stigao na Telegram.");
    EXPECT_EQ(*a.header("Content-Type"), "text/plain; charset=utf-8");
  }
}

const std::string kGood = std::string("brontix_key=") + DashboardFixture::kKey;

// A request without a proxy header needs no key, and even a wrong one does no harm. One proxy
// header, in any letter case and even with an empty value, makes a key necessary. The cookie or
// the query may then supply it: among repeated cookies the last counts, among repeated query keys
// the first. The key is spelled out in the queries, so those literals must change together with
// DashboardFixture::kKey.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessRule,
    ::testing::Values(
        AccessCase{"LocalNoKey", {}, "", true},
        AccessCase{"LocalWrongCookieAndKey", {"Cookie: brontix_key=nope"}, "?key=nope", true},
        AccessCase{"ForwardedAnyCaseNeedsKey", {"x-FORWARDED-for: "}, "", false},
        AccessCase{"CfRayNeedsKey", {"CF-Ray: 1"}, "", false},
        AccessCase{"CfConnectingIpNeedsKey", {"Cf-Connecting-Ip: 1.2.3.4"}, "", false},
        AccessCase{"TunnelGoodCookie", {"Cf-Ray: 1", "Cookie: " + kGood}, "", true},
        AccessCase{"TunnelWrongCookieGoodQuery",
                   {"Cf-Ray: 1", "Cookie: brontix_key=bad"},
                   "?key=k3y-Test_0123456789abcdefghijklmn",
                   true},
        AccessCase{
            "TunnelGoodCookieWrongQuery", {"Cf-Ray: 1", "Cookie: " + kGood}, "?key=bad", true},
        AccessCase{"TunnelEmptyKeyParameter", {"Cf-Ray: 1"}, "?key=", false},
        AccessCase{"TunnelFirstKeyParameterCounts",
                   {"Cf-Ray: 1"},
                   "?key=bad&key=k3y-Test_0123456789abcdefghijklmn",
                   false},
        AccessCase{"TunnelLastCookieCounts",
                   {"Cf-Ray: 1", "Cookie: " + kGood + "; brontix_key=bad"},
                   "",
                   false},
        AccessCase{"TunnelBadCookieHeaderQueryStillTested",
                   {"Cf-Ray: 1", "Cookie: a b=1; " + kGood},
                   "?key=k3y-Test_0123456789abcdefghijklmn",
                   true},
        AccessCase{
            "TunnelBadCookieHeaderAlone", {"Cf-Ray: 1", "Cookie: a b=1; " + kGood}, "", false},
        AccessCase{"TunnelNonAsciiKey", {"Cf-Ray: 1"}, "?key=%C5%BE", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case: the request's header lines ("{port}" stands for the server's port), whether a tunnel
// is up (its host "abc-1.trycloudflare.com"), and whether the request is served.
struct HostCase {
  const char* name;
  // One entry may hold several header lines joined by CR LF, as kTunnelled does; the test adds
  // only the final line end.
  std::vector<std::string> headers;
  bool tunnel_up;
  bool served;
};
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class HostRule : public DashboardFixture, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostRule, ServesOnlyRequestsNamingThisServer) {
  const HostCase& c = GetParam();
  const bool up = c.tunnel_up;
  DashboardHooks hooks;
  // The flag is captured by value, so the hook stays valid however long the server keeps it.
  hooks.tunnel_host = [up]() -> std::optional<std::string> {
    if (up) return "abc-1.trycloudflare.com";
    return std::nullopt;
  };
  start(hooks);
  // The request is written by hand because the cases need full control of the Host lines,
  // including none at all and two of them.
  std::string raw = "GET /api/state HTTP/1.1\r\n";
  for (std::string h : c.headers) {
    if (const auto at = h.find("{port}"); at != std::string::npos) {
      // 6 is the length of "{port}". Only the first placeholder in an entry is replaced, so an
      // entry must not hold two.
      h.replace(at, 6, std::to_string(port()));
    }
    raw += h + "\r\n";
  }
  const Answer a = testing::raw_request(port(), raw + "\r\n");
  if (c.served) {
    EXPECT_EQ(a.status, 200);
    return;
  }
  EXPECT_EQ(a.status_line, "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(a.body, "");
  EXPECT_THAT(a.header_names(),
              ElementsAre("Server", "Date", "Content-Type", "Content-Length", "Cache-Control",
                          "X-Content-Type-Options", "Referrer-Policy"));
  EXPECT_EQ(*a.header("Content-Length"), "0");
}

const std::string kTunnelled =
    std::string("Cf-Ray: 1\r\nCookie: brontix_key=") + DashboardFixture::kKey;

// A loopback name is served only with the server's exact port. The tunnel's name is served only
// while the tunnel is up and the request carries a proxy header. kTunnelled brings a valid key, so
// its refused cases show that the key doesn't make up for a wrong host. With two Host lines the
// request is refused even though the first is right.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostRule,
    ::testing::Values(
        HostCase{"LoopbackAddress", {"Host: 127.0.0.1:{port}"}, false, true},
        HostCase{"Localhost", {"Host: localhost:{port}"}, false, true},
        HostCase{"LocalhostAnyCase", {"Host: LocalHost:{port}"}, false, true},
        HostCase{"Ipv6Loopback", {"Host: [::1]:{port}"}, false, true},
        HostCase{"LoopbackTunnelled", {"Host: 127.0.0.1:{port}", kTunnelled}, true, true},
        HostCase{"TunnelHostTunnelled", {"Host: abc-1.trycloudflare.com", kTunnelled}, true, true},
        HostCase{"TunnelHostAnyCase", {"Host: ABC-1.trycloudflare.com", kTunnelled}, true, true},
        HostCase{"ForeignNameRebound", {"Host: evil.example:{port}"}, true, false},
        HostCase{"ForeignNameTunnelled", {"Host: evil.example", kTunnelled}, true, false},
        HostCase{"LoopbackWithoutPort", {"Host: 127.0.0.1"}, false, false},
        HostCase{"LocalhostOtherPort", {"Host: localhost:1"}, false, false},
        HostCase{"LoopbackPortWithSuffix", {"Host: 127.0.0.1:{port}.evil.example"}, false, false},
        HostCase{"NoHost", {}, false, false}, HostCase{"EmptyHost", {"Host: "}, false, false},
        HostCase{"TwoHosts", {"Host: 127.0.0.1:{port}", "Host: evil.example"}, false, false},
        HostCase{"TunnelHostWithoutProxyHeader", {"Host: abc-1.trycloudflare.com"}, true, false},
        HostCase{"TunnelHostWhileNoTunnelIsUp",
                 {"Host: abc-1.trycloudflare.com", kTunnelled},
                 false,
                 false},
        HostCase{
            "AnotherTunnelsHost", {"Host: other-2.trycloudflare.com", kTunnelled}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The refusal page a phone gets without a valid key is in the interface language, with the
// shipped translations.
TEST_F(Access, TheRefusalPageSpeaksTheInterfaceLanguage) {
  std::ifstream in(std::string(BRONTIX_SOURCE_DIR) + "/web/i18n.json", std::ios::binary);
  std::ostringstream shipped;
  shipped << in.rdbuf();
  // The shipped table is copied into the test's root, and the reset that follows drops what was
  // loaded before, so that the English answer comes from this copy.
  root.write("web/i18n.json", shipped.str());
  reset_translations();
  set_lang("en");
  const Answer en = get("/", {"Cf-Ray: 1"});
  // The language is shared by the whole process and other tests expect the Serbian text, so it is
  // set back here.
  set_lang("sr");
  reset_translations();
  const Answer sr = get("/", {"Cf-Ray: 1"});
  EXPECT_EQ(en.status, 401);
  EXPECT_EQ(en.body, "Access denied. Open the link you received on Telegram.");
  EXPECT_EQ(*en.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(sr.body, "Pristup odbijen. Otvori link koji ti je stigao na Telegram.");
}

TEST_F(Access, APostNamingAnotherHostIsRefusedBeforeItsBodyIsRead) {
  const Answer a = post("/api/pause", R"({"paused": true})", {"Host: evil.example:1"});
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "");
  // The body is a well-formed pause request, so an empty commands table shows that the refusal
  // came before it had any effect.
  EXPECT_EQ(journal->_one("SELECT COUNT(*) FROM commands")->at(0).get<std::int64_t>(), 0);
}

TEST_F(Access, AnswersCarryTheHeadersInOrderOverHttp10) {
  Answer a = get("/nowhere");
  EXPECT_EQ(a.status_line, "HTTP/1.0 404 Not Found");
  // ElementsAre checks the order and the full set, so adding, dropping or moving a header fails
  // here and in HostRule, which expects the same list.
  EXPECT_THAT(a.header_names(),
              ElementsAre("Server", "Date", "Content-Type", "Content-Length", "Cache-Control",
                          "X-Content-Type-Options", "Referrer-Policy"));
  EXPECT_EQ(*a.header("Server"), "brontix");
  EXPECT_EQ(*a.header("Cache-Control"), "no-store");
  EXPECT_EQ(*a.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(*a.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(*a.header("Content-Length"), "9");
  EXPECT_EQ(a.body, "not found");
}

TEST_F(Access, TheLayerRefusesOtherMethodsAndBadRequests) {
  EXPECT_EQ(testing::request(port(), "PUT", "/api/close").status, 501);
  EXPECT_EQ(testing::request(port(), "HEAD", "/").status, 501);
  // The raw requests from here on carry no Host line, so 400, 505, 414 and 431 also show that
  // these checks come before the host rule, which would answer 403.
  EXPECT_EQ(testing::raw_request(port(), "GARBAGE\r\n\r\n").status, 400);
  EXPECT_EQ(testing::raw_request(port(), "GET / HTTP/2.0\r\n\r\n").status, 505);
  EXPECT_EQ(
      testing::raw_request(port(), "GET /" + std::string(9000, 'a') + " HTTP/1.0\r\n\r\n").status,
      414);
  std::string many = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 101; ++i) many += "X-H" + std::to_string(i) + ": 1\r\n";
  EXPECT_EQ(testing::raw_request(port(), many + "\r\n").status, 431);
  // A client that connects and says nothing does not stop others from being served.
  const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The idle connection is still open here; a server that read its connections one after another
  // would wait on it and never get to this request.
  EXPECT_EQ(get("/favicon.ico").status, 204);
  ::close(idle);
}

TEST(SameSecret, ComparesWholeValues) {
  EXPECT_TRUE(dashboard::same_secret("abc", "abc"));
  EXPECT_FALSE(dashboard::same_secret("abc", "abd"));
  // A correct beginning is not enough: values of different length are unequal, and an empty value
  // doesn't match a key.
  EXPECT_FALSE(dashboard::same_secret("abc", "abcd"));
  EXPECT_FALSE(dashboard::same_secret("", "a"));
}

}  // namespace
}  // namespace brontix

namespace brontix {
namespace {

// A request that arrives in small pieces (a line end split from its line, the body apart from
// the head) is read whole.
TEST_F(Access, RequestsArrivingInPiecesAreReadWhole) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Without TCP_NODELAY the kernel may hold back small writes and join them, and the server would
  // not see the pieces apart.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  // The cuts fall inside the path, between CR and LF, before the blank line that ends the head,
  // and between the two bytes of the body that Content-Length announces.
  for (const std::string& piece : {std::string("POST /api/pa"), std::string("nic HTTP/1.0\r"),
                                   "\n" + host, std::string("Content-Length: 2\r\n"),
                                   std::string("\r\n"), std::string("{"), std::string("}")}) {
    ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    // The pause gives the server time to read each piece before the next arrives, about 140 ms for
    // the seven.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string in;
  char buf[4096];
  // Reads until the server closes the connection, which marks the end of an HTTP/1.0 answer; a
  // server that kept it open would leave this loop waiting.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    in.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(in.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << in;
  EXPECT_NE(in.find("{\"ok\": true, \"id\": 1}"), std::string::npos);
}

}  // namespace
}  // namespace brontix
