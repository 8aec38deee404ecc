// The page, state and file endpoints.
#include <gmock/gmock.h>

#include <filesystem>

#include "dashboard/test_support.h"

namespace brontix {
namespace {

using testing::Answer;
using ::testing::ElementsAre;

class Pages : public testing::DashboardFixture {
 protected:
  // The exact Set-Cookie text, including the attribute order. Max-Age is 30 days: 30 * 86400 =
  // 2592000.
  std::string cookie_value() const {
    return std::string("brontix_key=") + kKey +
           "; Max-Age=2592000; Path=/; HttpOnly; Secure; SameSite=Strict";
  }
};

// The Cf-Ray header makes a request count as remote, so it needs the key; requests without a
// forwarding header are treated as local in these tests.
TEST_F(Pages, PhoneLinkSetsTheCookieAndRedirects) {
  Answer first = get(std::string("/?key=") + kKey, {"Cf-Ray: abc"});
  EXPECT_EQ(first.status, 303);
  // ElementsAre checks the order as well as the names, so an added or moved header fails here.
  EXPECT_THAT(first.header_names(),
              ElementsAre("Server", "Date", "Content-Type", "Content-Length", "Cache-Control",
                          "X-Content-Type-Options", "Referrer-Policy", "Set-Cookie", "Location"));
  EXPECT_EQ(*first.header("Set-Cookie"), cookie_value());
  // The target carries no query, so the key leaves the address once the cookie is set.
  EXPECT_EQ(*first.header("Location"), "/");
  EXPECT_EQ(*first.header("Content-Type"), "text/plain");
  EXPECT_EQ(first.body, "");

  Answer page = get("/", {"Cf-Ray: abc", std::string("Cookie: brontix_key=") + kKey});
  EXPECT_EQ(page.status, 200);
  // header() gives a null pointer for an absent header; a request that already has the right
  // cookie gets no new one.
  EXPECT_EQ(page.header("Set-Cookie"), nullptr);
  EXPECT_EQ(*page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body, root.read("web/index.html"));

  // A matching cookie with a wrong query key is served; the cookie it gets holds the real key.
  Answer wrong =
      get("/index.html?key=wrong", {"Cf-Ray: abc", std::string("Cookie: brontix_key=") + kKey});
  EXPECT_EQ(wrong.status, 303);
  EXPECT_EQ(*wrong.header("Set-Cookie"), cookie_value());
}

TEST_F(Pages, LocalRequestsGetThePageWithoutCookieOrRedirect) {
  // Without a forwarding header even a wrong key is ignored: no 401, no cookie and no redirect.
  Answer a = get("/?key=anything");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Set-Cookie"), nullptr);
  EXPECT_EQ(get("/index.html").body, get("/").body);
}

TEST_F(Pages, StateAnswersTheDocumentOr503) {
  // X-Forwarded-For marks a remote request just as Cf-Ray does. Here the query key sets the
  // cookie, but the document comes at once with 200, not through a 303 as for the page.
  Answer a = get(std::string("/api/state?key=") + kKey, {"X-Forwarded-For: 1.1.1.1"});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(*a.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(*a.header("Set-Cookie"), cookie_value());
  Value doc = a.json();
  // Counts the top-level fields of the state document; adding or removing one means changing this
  // number.
  EXPECT_EQ(doc.size(), 41u);
  EXPECT_EQ(doc["brand"], "brontix");
  EXPECT_EQ(get("/api/state/").status, 404);

  // The database goes together with its write-ahead log and shared-memory files, so the next
  // request finds no journal to open.
  std::filesystem::remove(root / "data/journal.db");
  std::filesystem::remove(root / "data/journal.db-wal");
  std::filesystem::remove(root / "data/journal.db-shm");
  journal.reset();
  Answer gone = get("/api/state");
  EXPECT_EQ(gone.status, 503);
  EXPECT_EQ(gone.body, "{\"error\": \"bot se pokre\\u0107e\"}");
  EXPECT_EQ(*gone.header("Content-Type"), "application/json");
  EXPECT_EQ(gone.header("Set-Cookie"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(root / "data/journal.db"));  // never created
}

TEST_F(Pages, ReportsServeOnlyPngFilesOfTheReportFolder) {
  root.write("data/reports/nedelja-2026-12-14.png", "PNGDATA");
  // This file really exists one folder above the reports, so a path that climbed out would answer
  // 200 with "SECRET" instead of failing for lack of a file.
  root.write("data/secret.png", "SECRET");
  Answer a = get("/reports/nedelja-2026-12-14.png");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(*a.header("Content-Type"), "image/png");
  EXPECT_EQ(a.body, "PNGDATA");
  // No such subfolders exist: only the last part of the path picks the file.
  EXPECT_EQ(get("/reports/deeper/folders/nedelja-2026-12-14.png").body, "PNGDATA");
  for (const char* bad :
       {"/reports/missing.png", "/reports/nedelja-2026-12-14.txt", "/reports/a:b.png",
        "/reports/../secret.png", "/reports/..\\secret.png", "/reports/%2E%2E%2Fsecret.png"}) {
    Answer n = get(bad);
    EXPECT_EQ(n.status, 404) << bad;
    EXPECT_EQ(n.body, "") << bad;
    EXPECT_EQ(*n.header("Content-Type"), "text/plain") << bad;
  }
}

TEST_F(Pages, FrontEndFilesIconAndUnknownPaths) {
  Answer js = get("/help.js");
  EXPECT_EQ(*js.header("Content-Type"), "application/javascript; charset=utf-8");
  EXPECT_EQ(js.body, "// help");
  Answer tr = get("/i18n.json");
  EXPECT_EQ(*tr.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(tr.body, root.read("web/i18n.json"));
  Answer icon = get("/favicon.ico", {"Cf-Ray: 1", std::string("Cookie: brontix_key=") + kKey});
  EXPECT_EQ(icon.status, 204);
  EXPECT_EQ(*icon.header("Content-Type"), "image/x-icon");
  EXPECT_EQ(icon.header("Set-Cookie"), nullptr);
  // The icon is not exempt from the key check; without the cookie a remote request gets 401.
  EXPECT_EQ(get("/favicon.ico", {"Cf-Ray: 1"}).status, 401);
  Answer other = get("/other");
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body, "not found");
}

TEST_F(Pages, AMissingWebFileAnswers500) {
  // Both names are known routes, so a file missing from disk answers 500, not the 404 of an
  // unknown path.
  std::filesystem::remove(root / "web/index.html");
  std::filesystem::remove(root / "web/help.js");
  for (const char* p : {"/", "/help.js"}) {
    Answer a = get(p);
    EXPECT_EQ(a.status, 500) << p;
    EXPECT_EQ(a.body, "Fajl nije dostupan.");
  }
}

}  // namespace
}  // namespace brontix
