// The portal table: its file, naming and slugs, the choice of a block of
// ports against ports really held, and finding and closing nested folders.
#include "cli/daemon/portals/portals.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "cli/daemon/browser/address.h"
#include "core/paths.h"
#include "core/procs.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_git;

class PortalTableTest : public ::testing::Test {
 protected:
  void SetUp() override { portals::reload(); }
  void TearDown() override { portals::reload(); }

  // A repository at `relative` under the test's folder, on `branch`.
  fs::path repo(const fs::path& relative, const std::string& branch = "main") {
    const fs::path folder = dir_.path() / relative;
    fs::create_directories(folder);
    run_git(folder, {"init", "-q", "-b", branch});
    run_git(folder, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "first"});
    return procs::resolve_path(folder);
  }
  fs::path worktree(const fs::path& repo, const fs::path& relative, const std::string& branch) {
    const fs::path folder = dir_.path() / relative;
    run_git(repo, {"worktree", "add", "-q", "-b", branch, folder.string()});
    return procs::resolve_path(folder);
  }
  portals::Portal opened(const fs::path& folder) {
    std::optional<portals::Entry> entry = portals::open(folder);
    EXPECT_TRUE(entry) << folder;
    return entry ? entry->second : portals::Portal{};
  }

  test_support::TempHome home_;
  test_support::TempDir dir_{"voro-portals"};
};

TEST_F(PortalTableTest, SlugsComeFromVoroBranchesOrTheFolderAndNeverRepeat) {
  const fs::path a = repo("a"), b = repo("b"), c3 = repo("c");
  struct Case {
    fs::path folder;
    std::string slug;
    bool worktree;
  } cases[] = {
      {worktree(a, "wa", "voro/fix-login"), "fix-login", true},
      {worktree(b, "wb", "voro/fix-login"), "fix-login-2", true},
      {worktree(c3, "wc", "voro/fix-login"), "fix-login-3", true},
      {worktree(a, "Feature Branch", "feature/x"), "feature-branch", true},
      {repo("!!!"), "agent", false},
      {repo("%%%"), "agent-2", false},
      {a, "a", false},
  };
  std::set<std::uint16_t> bases;
  for (const Case& c : cases) {
    const portals::Portal p = opened(c.folder);
    EXPECT_EQ(c.slug, p.slug) << c.folder;
    EXPECT_EQ(c.worktree, p.worktree) << c.folder;
    EXPECT_EQ(0, p.base % 10);
    EXPECT_TRUE(bases.insert(p.base).second) << "two portals share " << p.base;
  }
  // A worktree's project is its main repository; a subfolder opens the
  // repository's own portal.
  EXPECT_EQ(a, opened(cases[0].folder).project);
  fs::create_directories(a / "src" / "deep");
  const std::optional<portals::Entry> sub = portals::open(a / "src" / "deep");
  ASSERT_TRUE(sub);
  EXPECT_EQ(a, sub->first);
  EXPECT_EQ("a", sub->second.slug);
  EXPECT_EQ(std::size(cases), portals::list().size());
}

TEST_F(PortalTableTest, EnvironmentGivesTheBlockAndNamesWorktreeContainers) {
  const fs::path shop = repo("shop");
  const fs::path fix = worktree(shop, "fix", "voro/fix");
  const portals::Portal main = opened(shop), wt = opened(fix);
  const std::string b = std::to_string(main.base);
  EXPECT_EQ((portals::Pairs{{"PORT", b},
                            {"VITE_PORT", b},
                            {"API_PORT", std::to_string(main.base + 1)},
                            {"VORO_PORTS", b + "-" + std::to_string(main.base + 8)}}),
            portals::environment(main, std::nullopt));
  const portals::Pairs with_proxy = portals::environment(wt, 47780);
  ASSERT_EQ(6u, with_proxy.size());
  EXPECT_EQ((std::pair<std::string, std::string>{"VORO_PREVIEW_URL", "http://fix.voro.localhost:47780"}),
            with_proxy[4]);
  EXPECT_EQ((std::pair<std::string, std::string>{"COMPOSE_PROJECT_NAME", "voro-fix"}), with_proxy[5]);
}

// A listener on 127.0.0.1:`port`, closed with the object.
class Held {
 public:
  explicit Held(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
  }
  ~Held() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

TEST_F(PortalTableTest, APortHeldByAnotherProgramTakesItsWholeBlockOut) {
  const fs::path first = repo("first");
  const std::uint16_t free_base = opened(first).base;
  EXPECT_TRUE(portals::port_free(free_base + 3));
  // In a fresh home the same block would be chosen again, but one of its
  // ports is now in use.
  test_support::TempHome other_home;
  portals::reload();
  Held held(free_base + 3);
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(portals::port_free(free_base + 3));
  const portals::Portal p = opened(repo("second"));
  EXPECT_TRUE(p.base > free_base + 3 || p.base + 9 < free_base + 3) << p.base;
}

// Whether another open of the block's lock file can take its lock now (a
// lock file of another daemon of this user, as far as the lock goes).
bool lock_is_free(std::uint16_t base) {
  const fs::path file = fs::path("/tmp") / ("voro-" + std::to_string(::getuid()) + "-ports") /
                        (std::to_string(base) + ".lock");
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Another daemon of this user, in another home, choosing at the same time,
// finds nothing listening on a block this one chose: the block's claim
// keeps it off until the portal closes.
TEST_F(PortalTableTest, ABlockClaimedByAnotherDaemonIsNotChosen) {
  const fs::path first = repo("first");
  const std::uint16_t base = opened(first).base;
  EXPECT_FALSE(lock_is_free(base));
  portals::close(first);

  // The other daemon's claim, taken through a file description of its own
  // once the portal closed; a daemon of another test running meanwhile may
  // have taken the freed block first, which holds it elsewhere just as well.
  const fs::path file = fs::path("/tmp") / ("voro-" + std::to_string(::getuid()) + "-ports") /
                        (std::to_string(base) + ".lock");
  const int theirs = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(theirs, 0);
  if (::flock(theirs, LOCK_EX | LOCK_NB) != 0) ASSERT_EQ(errno, EWOULDBLOCK);
  test_support::TempHome other_home;
  portals::reload();
  EXPECT_NE(opened(repo("second")).base, base);
  ::close(theirs);

  // A stored portal claims its block again when the table loads.
  const std::uint16_t second = portals::find(dir_.path() / "second")->second.base;
  portals::reload();
  EXPECT_TRUE(portals::get(procs::resolve_path(dir_.path() / "second")));
  EXPECT_FALSE(lock_is_free(second));
}

TEST_F(PortalTableTest, FindTakesTheOuterFolderAndCloseTakesWhatIsInside) {
  const fs::path app = repo("p/app");
  const fs::path src = repo("p/app/src");
  const fs::path elsewhere = worktree(app, "wt-app", "voro/other");
  opened(app);
  opened(src);
  opened(elsewhere);
  EXPECT_EQ(app, portals::find(src / "x.ts")->first);
  EXPECT_FALSE(portals::find(dir_.path() / "p" / "ap"));
  EXPECT_EQ(elsewhere, portals::by_slug("other")->first);
  EXPECT_FALSE(portals::by_slug("othe"));
  EXPECT_TRUE(portals::get(src));
  EXPECT_FALSE(portals::get(src / "x"));

  EXPECT_EQ((std::vector<fs::path>{app, src}), portals::close(app));
  EXPECT_FALSE(portals::get(app));
  EXPECT_TRUE(portals::get(elsewhere));
  EXPECT_TRUE(portals::close(app).empty());

  fs::remove_all(elsewhere);
  const std::vector<portals::Entry> pruned = portals::prune_missing();
  ASSERT_EQ(1u, pruned.size());
  EXPECT_EQ(elsewhere, pruned[0].first);
  EXPECT_TRUE(portals::list().empty());
}

TEST_F(PortalTableTest, TheFileIsPrivateAndKeepsPortalsAcrossLoads) {
  const fs::path shop = repo("shop");
  const portals::Portal made = opened(shop);
  portals::set_proxy_port(47781);
  ASSERT_TRUE(portals::set_command(shop, "make run"));
  struct stat st {};
  ASSERT_EQ(0, ::stat(paths::portals_path().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  portals::reload();
  portals::Portal expected = made;
  expected.command = "make run";
  EXPECT_EQ(expected, portals::get(shop));
  EXPECT_EQ(47781, portals::proxy_port());
}

TEST_F(PortalTableTest, ATypedSlugOpensTheAppBehindTheProxy) {
  opened(repo("shop"));
  EXPECT_EQ("https://shop", browser::normalize_url("shop"));  // no proxy port yet
  portals::set_proxy_port(47782);
  EXPECT_EQ("http://shop.voro.localhost:47782/cart?x=1", browser::normalize_url("shop/cart?x=1"));
  EXPECT_EQ("https://other", browser::normalize_url("other"));
}

TEST_F(PortalTableTest, HandWrittenFilesLoadAndADamagedOneIsSetAside) {
  const std::string hand = R"({"portals": {"/x/shop": {"slug": "shop", "base": 41020, "project": "/x/shop",
                               "colour": "red"}}})";
  Result<portals::PortalTable> read = portals::parse_table(hand);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(read->proxy_port);
  const portals::Portal& shop = read->portals.at("/x/shop");
  EXPECT_EQ(41020, shop.base);
  EXPECT_FALSE(shop.worktree);
  EXPECT_FALSE(shop.command);
  EXPECT_FALSE(shop.share_token);
  EXPECT_TRUE(portals::parse_table("{}"));
  for (const char* bad : {R"({"portals": {"/x": {"base": 41000, "project": "/x"}}})",
                          R"({"portals": {"/x": {"slug": "x", "base": 70000, "project": "/x"}}})",
                          R"({"proxy_port": "47780"})", "[1]", "{"}) {
    EXPECT_FALSE(portals::parse_table(bad)) << bad;
  }

  std::ofstream(paths::portals_path()) << R"({"portals": {"/x": {"base": 41000}}})";
  EXPECT_TRUE(portals::list().empty());
  // The damaged file is kept beside, not replaced by the next save.
  EXPECT_FALSE(fs::exists(paths::portals_path()));
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(paths::portals_path().parent_path())) {
    aside += entry.path().filename().string().starts_with("portals.json.bad-");
  }
  EXPECT_EQ(1, aside);
}

}  // namespace
