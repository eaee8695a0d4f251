// The visual audit worker: which pages it captures at a turn start, and the
// reuse of the last turn's end pictures.
#include <gtest/gtest.h>

#include "cli/daemon/session/session.h"
#include "cli/daemon/visual/worker.h"
#include "tests/support/temp_home.h"

namespace vorod::visual {
namespace {

Inputs local_inputs() {
  Inputs in;
  in.on_this_machine = [](const std::string& url) {
    return url.find("://localhost") != std::string::npos || url.find("://127.0.0.1") != std::string::npos ||
           url.find(".localhost") != std::string::npos;
  };
  in.origin = [](const std::string& url) {
    std::size_t slash = url.find('/', url.find("://") + 3);
    return url.substr(0, slash);
  };
  return in;
}

TEST(visual_pages, Choice) {
  struct Case {
    const char* what;
    std::vector<Tab> tabs;
    std::vector<std::string> sealed;
    std::optional<std::string> fallback;
    std::vector<std::string> pages;
  } cases[] = {
      {"public active tab left out",
       {{"https://example.com/", true}, {"http://localhost:3000/a", false}},
       {},
       std::nullopt,
       {"http://localhost:3000/a"}},
      {"fragments make no second page",
       {{"http://localhost:3000/a#x", false}, {"http://localhost:3000/a#y", false}},
       {},
       std::nullopt,
       {"http://localhost:3000/a"}},
      {"sealed site never captured",
       {{"http://127.0.0.1:8000/login", true}, {"http://localhost:5173/", false}},
       {"http://127.0.0.1:8000"},
       std::nullopt,
       {"http://localhost:5173/"}},
      {"four tabs: three, active first",
       {{"http://localhost/1", false},
        {"http://localhost/2", false},
        {"http://localhost/3", false},
        {"http://localhost/4", true}},
       {},
       std::nullopt,
       {"http://localhost/4", "http://localhost/1", "http://localhost/2"}},
      {"no browser: the portal, one slash", {}, {}, "http://shop.voro.localhost:7777//", {"http://shop.voro.localhost:7777/"}},
      {"not a web page", {{"file:///etc/passwd", true}, {"ftp://localhost/", false}}, {}, std::nullopt, {}},
  };
  Inputs in = local_inputs();
  for (const Case& c : cases) EXPECT_EQ(choose_pages(c.tabs, in, c.sealed, c.fallback), c.pages) << c.what;
}

struct VisualRig {
  test_support::TempHome home;
  StateHandle state = std::make_shared<DaemonState>();
  proto::SessionId id = proto::SessionId::random();
  int probes = 0;
  std::vector<std::string> tabs = {"http://localhost:3000/"};

  VisualRig() {
    proto::SessionInfo info;
    info.id = id;
    info.agent.kind = proto::AgentKind::Claude;
    info.cwd = info.project = home.path();
    insert_session(*state, std::make_shared<Session>(info));
    Inputs in = local_inputs();
    in.tabs = [this](const proto::SessionId&) {
      std::vector<Tab> out;
      for (const auto& t : tabs) out.push_back({t, false});
      return out;
    };
    in.probe = [this](DaemonState&, const proto::SessionId&,
                      const std::vector<std::string>& pages) -> Result<std::vector<Screen>> {
      ++probes;
      std::vector<Screen> screens;
      for (const auto& p : pages) screens.push_back(Screen{.url = p, .jpeg = "jpg", .width = 1280});
      return screens;
    };
    set_inputs(in);
  }
  ~VisualRig() {
    set_inputs({});
    std::lock_guard<std::mutex> lock(turns_mu());
    turns().clear();
  }
  void set_after(const std::string& tree, std::vector<std::string> urls) {
    std::lock_guard<std::mutex> lock(turns_mu());
    turns()[id].after = Snapshot{home.path().string(), urls, {}, tree};
  }
};

TEST(visual_worker, UnchangedTreeReusesTheLastAfter) {
  VisualRig r;
  handle(*r.state, TurnStarted{"t1", r.id});
  EXPECT_EQ(r.probes, 1);
  EXPECT_TRUE(has_before(r.id));
  r.set_after("t1", {"http://localhost:3000/", "http://localhost:3000/b"});
  handle(*r.state, TurnStarted{"t1", r.id});
  EXPECT_EQ(r.probes, 1);  // fewer pages than the last after: still reused, whole
  {
    std::lock_guard<std::mutex> lock(turns_mu());
    EXPECT_EQ(turns()[r.id].before->pages.size(), 2u);
  }
  handle(*r.state, TurnStarted{"t2", r.id});
  EXPECT_EQ(r.probes, 2);
  handle(*r.state, Forget{r.id});
  EXPECT_FALSE(has_record(r.id));
}

TEST(visual_worker, NoPageNoBefore) {
  VisualRig r;
  r.tabs = {"https://example.com/"};
  handle(*r.state, TurnStarted{"t1", r.id});
  EXPECT_EQ(r.probes, 0);
  EXPECT_TRUE(has_record(r.id));
  EXPECT_FALSE(has_before(r.id));
}

}  // namespace
}  // namespace vorod::visual
