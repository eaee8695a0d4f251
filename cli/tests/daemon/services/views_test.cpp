// The service tool's texts and the overview's order and equality, from
// records built here: the list of apps, a server's line, the log view's
// selection, limits and shortening.
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/services/call.h"
#include "cli/daemon/services/log_view.h"
#include "cli/daemon/services/overview.h"
#include "tests/support/temp_home.h"

namespace {

using proto::LogLevel;
using proto::LogLine;
using proto::PortalInfo;
using proto::ServiceInfo;
using proto::ServiceState;

// Fields not passed here keep their defaults, so a record has no port or exit code unless a case
// gives one, and the overview tests set the cpu and memory figures themselves.
ServiceInfo server(std::string name, std::string command, ServiceState state, std::optional<std::uint16_t> port = {},
                   std::optional<std::int32_t> code = {}) {
  ServiceInfo s;
  s.name = std::move(name);
  s.command = std::move(command);
  s.state = state;
  s.port = port;
  s.exit_code = code;
  return s;
}

// The project path serves as the working folder too, so the two agree unless a test changes one.
// `base` is the first port of the block: 41000 is listed as 41000–41008.
PortalInfo portal(std::string project, std::string slug, std::uint16_t base = 41000) {
  PortalInfo p;
  p.project = project;
  p.cwd = project;
  p.slug = std::move(slug);
  p.base = base;
  return p;
}

// The port is left out when it is empty. An exit code shows for the crashed server, while the
// stopped one, which has code 0, gets neither port nor code.
TEST(ServiceLine, StatesPortsAndExitCodes) {
  struct Case {
    ServiceInfo info;
    std::string line;
  } cases[] = {
      {server("web", "npm run dev", ServiceState::Crashed, 41000, 1), "web · npm run dev · crashed · port 41000 (code 1)"},
      {server("web", ".voro/dev", ServiceState::Running, 41000), "web · .voro/dev · running · port 41000"},
      // A stopped server's code is not shown.
      {server("worker", "node w.js", ServiceState::Stopped, std::nullopt, 0), "worker · node w.js · stopped"},
      {server("web", "x", ServiceState::Starting), "web · x · starting"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, services::service_line(c.info));
}

TEST(ListText, PortalsServersStartableAgentsAndContainers) {
  EXPECT_EQ("no app with a portal yet", services::list_text({}));

  PortalInfo shop = portal("/p/shop", "shop");
  // With an address the heading is the address; the blog below has none, so its heading falls back
  // to the slug.
  shop.url = "http://shop.voro.localhost:47780";
  shop.command = ".voro/dev";
  // An extra has just a name and a command. No server record goes by the name "worker", so it is
  // listed as stopped, just like the blog's web command.
  shop.extras = {{"worker", "node worker.js"}};
  shop.services = {server("web", ".voro/dev", ServiceState::Running, 41000)};
  // This port lies inside the shop's block of 41000–41008. It is listed by number, without the
  // session's id.
  shop.agent_ports = {{proto::SessionId::random(), 41003}};
  proto::ContainerInfo db;
  db.service = "db";
  db.status = "Up 3 minutes";
  shop.containers = {db};
  // Both ends of the block are shown and both count, so base 41010 reads 41010–41018: nine ports.
  PortalInfo blog = portal("/p/blog", "blog", 41010);
  blog.command = "npm run dev";  // no server named web yet: shown stopped
  EXPECT_EQ(
      "http://shop.voro.localhost:47780 (ports 41000–41008)\n"
      "  web · .voro/dev · running · port 41000\n"
      "  worker · node worker.js · stopped\n"
      "  :41003 in an agent's terminal\n"
      "  db (docker) · Up 3 minutes\n"
      "blog (ports 41010–41018)\n"
      "  web · npm run dev · stopped",
      services::list_text({shop, blog}));
}

TEST(ListText, AnAgentsProjectComesFirstAndTheOthersKeepTheirOrder) {
  std::vector<PortalInfo> infos = {portal("/p/a", "a"), portal("/p/b", "b"), portal("/p/c", "c")};
  // The list is reordered in place: a, b, c becomes b, a, c, and nothing is dropped or added.
  services::caller_first(infos, "/p/b");
  ASSERT_EQ(3u, infos.size());
  EXPECT_EQ("b", infos[0].slug);
  EXPECT_EQ("a", infos[1].slug);
  EXPECT_EQ("c", infos[2].slug);
}

TEST(Overview, OrdersByProjectComponentsThenSlug) {
  // As plain text "/a-c" would come before "/a/b", because '-' sorts before '/'. By components "a"
  // is compared with "a-c" and is the shorter, so "/a/b" goes first. The three portals of one
  // project are then ordered by slug.
  std::vector<PortalInfo> list = {portal("/a-c", "ac"), portal("/w/web-app", "web-app-2"), portal("/a/b", "ab"),
                                  portal("/w/web-app", "web-app"), portal("/w/web-app", "fix-login")};
  services::sort_overview(list);
  std::vector<std::string> slugs;
  for (const PortalInfo& p : list) slugs.push_back(p.slug);
  EXPECT_EQ((std::vector<std::string>{"ab", "ac", "fix-login", "web-app", "web-app-2"}), slugs);
}

TEST(Overview, OrdersAsPathsCompareWhateverTheirSpelling) {
  // The mix holds repeated slashes, a trailing slash, relative paths, a "." component, a non-ASCII
  // name, and '-' and '.', which both sort before '/' as bytes.
  const char* projects[] = {"/a",    "/a/",  "/a//b", "/a/b",  "/a-b", "/a.b/c", "/ab",  "//a",  "/",
                            "a",     "a/b",  "a-b",   "/a/./b", "/a/\xc3\xa9", "/a/z", "/a/b/c", "/a/b-c"};
  std::vector<PortalInfo> list;
  for (const char* p : projects) list.push_back(portal(p, "s"));
  // The reference order comes from the standard path comparison. The sort is stable because
  // "/a//b" and "/a/b" compare equal, and such ties must keep their input order.
  std::vector<PortalInfo> expected = list;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const PortalInfo& a, const PortalInfo& b) { return a.project.compare(b.project) < 0; });
  services::sort_overview(list);
  ASSERT_EQ(expected.size(), list.size());
  // The native strings are compared, since == on the paths would treat "/a//b" and "/a/b" as the
  // same and hide two of them changing places.
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(expected[i].project.native(), list[i].project.native()) << i;
}

TEST(Overview, EqualityCountsFiguresAndContainerStatus) {
  PortalInfo base = portal("/p/shop", "shop");
  base.services = {server("web", "x", ServiceState::Running, 41000)};
  proto::ContainerInfo db;
  db.status = "Up 1 second";
  base.containers = {db};
  // Each variant copies the base and changes one field, so a failing check below points at the
  // field the comparison treats wrongly.
  PortalInfo cpu = base;
  cpu.services[0].cpu = 3.5f;
  PortalInfo memory = base;
  memory.services[0].memory = 1024;
  PortalInfo status = base;
  status.containers[0].status = "Up 2 seconds";
  PortalInfo same_path = base;
  same_path.cwd = "/p//shop";  // the same components

  EXPECT_TRUE(services::same_overview({base}, {base}));
  EXPECT_TRUE(services::same_overview({base}, {same_path}));
  EXPECT_FALSE(services::same_overview({base}, {cpu}));
  EXPECT_FALSE(services::same_overview({base}, {memory}));
  EXPECT_FALSE(services::same_overview({base}, {status}));
  // Lists of different lengths are unequal even when the shared front part matches.
  EXPECT_FALSE(services::same_overview({base}, {base, base}));
}

// Builds log lines and runs the log view over them for one fixed running server. Each expected
// text therefore starts with that server's line, and the tests vary just the lines and the query.
class LogText : public ::testing::Test {
 protected:
  // Local time in UTC, so the lines' times read the same everywhere.
  test_support::ScopedEnv tz_{"TZ", std::string("UTC")};
  ServiceInfo head_ = server("web", ".voro/dev", ServiceState::Running, 41000);

  // `ts` is in milliseconds since the epoch: 32703000 is 32703 s, which is 9 h 5 min 3 s and reads
  // 09:05:03 in UTC.
  static LogLine line(std::uint64_t ts, std::string text, LogLevel level = LogLevel::Info, std::uint32_t repeat = 1) {
    return LogLine{ts, level, std::move(text), repeat};
  }
  // tzset() makes the C library read the TZ that `tz_` has set; the reentrant local time functions
  // need not do so themselves, and a zone read earlier could remain in force.
  std::string view(const std::deque<LogLine>& lines, services::LogQuery q) {
    ::tzset();
    return services::log_text(head_, lines, q);
  }
};

TEST_F(LogText, TimesRepeatsAndShortening) {
  // A repeat of 1 adds nothing, while 3 adds "(×3)". The 400 characters are cut to 299 plus the
  // ellipsis, 300 in all.
  std::deque<LogLine> lines = {line(32703000, "ready"), line(32704000, "GET /", LogLevel::Info, 3),
                               line(32705000, std::string(400, 'x'))};
  EXPECT_EQ("web · .voro/dev · running · port 41000\n09:05:03 ready\n09:05:04 GET / (×3)\n09:05:05 " +
                std::string(299, 'x') + "…",
            view(lines, {}));
}

TEST_F(LogText, ErrorsFilterAndTheEarlierCount) {
  std::deque<LogLine> lines;
  // Each round adds a plain line and two error lines one millisecond apart, so the times rise
  // through the whole list: 300 lines, 200 of them errors, 100 of those about db.
  for (int i = 0; i < 100; ++i) {
    lines.push_back(line(1000 * static_cast<std::uint64_t>(i), "plain " + std::to_string(i)));
    lines.push_back(line(1000 * static_cast<std::uint64_t>(i) + 1, "Error: db " + std::to_string(i), LogLevel::Error));
    lines.push_back(line(1000 * static_cast<std::uint64_t>(i) + 2, "ERR cache " + std::to_string(i), LogLevel::Error));
  }
  services::LogQuery q;
  q.errors = true;
  // The filter is in capitals while the lines say "db", so a match needs letter case to be
  // ignored.
  q.filter = "DB";
  const std::string out = view(lines, q);
  // Only the 100 matching error lines count; 80 are shown.
  EXPECT_NE(out.find("\n(+20 earlier lines; use since or limit)\n"), std::string::npos) << out;
  EXPECT_EQ(std::string::npos, out.find("plain"));
  EXPECT_EQ(std::string::npos, out.find("cache"));
  // The newest lines are kept: with 100 matches and 80 shown, numbers 0 to 19 are dropped and 20
  // is the first left.
  EXPECT_EQ(std::string::npos, out.find("Error: db 19\n"));
  EXPECT_TRUE(out.ends_with("Error: db 99")) << out;
  std::size_t shown = 0;
  for (std::size_t at = out.find("Error: db"); at != std::string::npos; at = out.find("Error: db", at + 1)) ++shown;
  EXPECT_EQ(80u, shown);

  q.filter = "err";  // letter case ignored: both kinds of error lines
  q.limit = 5000;    // at most the whole ring
  // All 200 error lines fit under this limit, so the note about earlier lines must go and the
  // oldest of them must be there.
  const std::string all = view(lines, q);
  EXPECT_EQ(std::string::npos, all.find("earlier lines"));
  EXPECT_NE(all.find("ERR cache 0"), std::string::npos);
}

TEST_F(LogText, NothingSelected) {
  std::deque<LogLine> lines = {line(5000, "ready")};
  services::LogQuery q;
  // The one line is from 5000, before this bound, so nothing is left but the heading and the
  // notice.
  q.since = 6000;
  EXPECT_EQ("web · .voro/dev · running · port 41000\nnothing in the log", view(lines, q));
  // Asking for errors changes the notice, even though the bound alone already excludes the line.
  q.errors = true;
  EXPECT_EQ("web · .voro/dev · running · port 41000\nno errors in the log", view(lines, q));
  // The bound now lets the line in, but its level is Info, so the errors switch still removes it.
  // Turning that switch off below shows that the bound includes its own value.
  q.since = 5000;  // at or after
  EXPECT_EQ("web · .voro/dev · running · port 41000\nno errors in the log", view(lines, q));
  q.errors = false;
  EXPECT_TRUE(view(lines, q).ends_with(" ready"));
}

}  // namespace
