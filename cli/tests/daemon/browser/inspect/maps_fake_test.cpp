// Script positions traced to project files through source maps that a
// scripted DevTools peer serves as the page would: which map address is
// fetched, the later of equal segments, library files refused, data
// addresses in both encodings, a body announced too large never read, the
// cache emptied at its 49th script and fetched again for a new document.
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/devtools/locations.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/holder/holder_socket.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "cli/tests/daemon/browser/inspect/map_text.h"
#include "core/base64.h"
#include "core/cdp/connection.h"
#include "tests/support/fake_devtools.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace browser_inspect_maps_test {

using Json = nlohmann::ordered_json;
using test_support::FakeDevtools;
using map_text::Segment;

struct Served {
  std::string body;
  Json headers = Json::object();
};

// A page whose resources are the `served` bodies, and the project the agent
// works in: P/.git, P/web (its folder) with src/ and node_modules/.
class ScriptsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    project_.write(".git/HEAD", "ref: refs/heads/main\n");
    project_.write("web/src/App.tsx", "export {}\n");
    project_.write("web/src/Counter.tsx", "export {}\n");
    project_.write("web/src/Header.tsx", "export {}\n");
    project_.write("shared/util.ts", "export {}\n");
    project_.write("web/node_modules/react/index.js", "x\n");
    outside_.write("secret.ts", "x\n");
    root_ = project_.path() / "web";

    Result<UniqueFd> socket = holder::connect_unix(devtools_.socket_path());
    ASSERT_TRUE(socket);
    connection_ = *cdp::cdp_wrap_socket(std::move(*socket));
    reader_ = std::thread([c = connection_] { cdp::cdp_reader(c, [](std::string_view, std::string_view, const Json&) {}); });

    state_ = std::make_shared<vorod::DaemonState>();
    proto::SessionInfo info;
    info.id = id_;
    info.cwd = root_.string();
    vorod::insert_session(*state_, std::make_shared<vorod::Session>(info));
    browser::set_daemon(state_);

    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::AgentEntry& agent = browser::agent_entry(reg, id_, project_.path());
    browser::TabRecord tab;
    tab.id = 1;
    tab.target = "F1";
    tab.session = "S1";
    tab.document = "L1";
    tab.url = "http://127.0.0.1:5173/";
    agent.tabs.push_back(tab);
    agent.active = 1;
    reg.pages["S1"] = browser::PageRef{id_, 1};
    devtools::clear_map_cache();
  }
  void TearDown() override {
    cdp::cdp_shutdown(*connection_);
    reader_.join();
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.agents.erase(id_);
    reg.pages.erase("S1");
    browser::set_daemon(nullptr);
    devtools::clear_map_cache();
  }

  void serve(const std::string& url, std::string body, Json headers = Json::object()) {
    std::lock_guard<std::mutex> lock(mu_);
    served_[url] = Served{std::move(body), std::move(headers)};
  }
  void set_document(const std::string& loader) {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::find_tab(reg.agents.at(id_), 1)->document = loader;
  }
  browser::AgentPage page() const { return browser::AgentPage{connection_, "S1", id_, 1}; }

  // "path:line" of one position, or "none".
  std::string at(const std::string& url, std::uint32_t line, std::uint32_t column) {
    std::optional<devtools::Location> got = devtools::map_location(page(), root_, url, line, column);
    return got ? got->source.relative + ":" + std::to_string(got->line) : "none";
  }
  // The addresses the page was asked to load, in order.
  std::vector<std::string> loaded() const {
    std::vector<std::string> out;
    for (const FakeDevtools::Command& c : devtools_.commands()) {
      if (c.method == "Network.loadNetworkResource") out.push_back(Json::parse(c.text)["params"].value("url", ""));
    }
    return out;
  }
  std::size_t count(const std::string& method) const {
    std::size_t n = 0;
    for (const FakeDevtools::Command& c : devtools_.commands()) n += c.method == method;
    return n;
  }

  test_support::TempDir project_{"voro-maps"};
  test_support::TempDir outside_{"voro-outside"};
  std::filesystem::path root_;
  proto::SessionId id_ = proto::SessionId::random();

 private:
  FakeDevtools::Answer answer(const FakeDevtools::Command& c) {
    const Json params = Json::parse(c.text).value("params", Json::object());
    std::lock_guard<std::mutex> lock(mu_);
    if (c.method == "Network.loadNetworkResource") {
      auto it = served_.find(params.value("url", ""));
      if (it == served_.end()) return FakeDevtools::result(R"({"resource":{"success":false,"httpStatusCode":404}})");
      const std::string handle = "stream-" + std::to_string(++streams_);
      open_[handle] = it->second.body;
      return FakeDevtools::result(
          Json{{"resource", {{"success", true}, {"stream", handle}, {"headers", it->second.headers}}}}.dump());
    }
    if (c.method == "IO.read") {
      // Half a piece as base64, the rest as text: both decodings in one body.
      std::string& rest = open_[params.value("handle", "")];
      const std::size_t half = rest.size() / 2;
      Json reply;
      if (!rest.empty() && half > 0 && !encoded_once_) {
        reply = Json{{"data", base64::encode(rest.substr(0, half))}, {"base64Encoded", true}, {"eof", false}};
        rest.erase(0, half);
        encoded_once_ = true;
      } else {
        reply = Json{{"data", rest}, {"eof", true}};
        rest.clear();
        encoded_once_ = false;
      }
      return FakeDevtools::result(reply.dump());
    }
    return FakeDevtools::result();
  }

  std::mutex mu_;
  std::map<std::string, Served> served_;
  std::map<std::string, std::string> open_;
  int streams_ = 0;
  bool encoded_once_ = false;
  FakeDevtools devtools_{[this](const FakeDevtools::Command& c) { return answer(c); }};
  std::shared_ptr<cdp::Connection> connection_;
  std::thread reader_;
  std::shared_ptr<vorod::DaemonState> state_;
};

const std::string kOrigin = "http://127.0.0.1:5173";

TEST_F(ScriptsPage, browser_inspect_positions_through_the_scripts_map) {
  const std::string bundle = kOrigin + "/assets/index.js";
  serve(bundle, "var a=1;" + std::string(200, ';') + "\n//# sourceMappingURL=index.js.map\n");
  // Columns 10, 20, 20 and 30 of line 0; the second line maps a library.
  serve(kOrigin + "/assets/index.js.map",
        map_text::map_json({"webpack:///./src/App.tsx", "../src/Counter.tsx", "src/Header.tsx",
                            "webpack:///./node_modules/react/index.js", "/@fs" + outside_.path().string() + "/secret.ts",
                            "../../shared/util.ts"},
                           {{0, 10, 0, 2}, {0, 20, 1, 6}, {0, 20, 2, 41}, {0, 30, 0, 11}, {1, 0, 3, 0}, {2, 0, 4, 0},
                            {3, 0, 5, 8}, {3, 5, 9, 0}}));
  struct Case {
    std::uint32_t line, column;
    const char* want;
  } cases[] = {
      {0, 25, "src/Header.tsx:42"},  // the later of the two segments at column 20
      {0, 20, "src/Header.tsx:42"},
      {0, 5, "none"},                // before the line's first segment
      {0, 12, "src/App.tsx:3"},
      {0, 48211, "src/App.tsx:12"},
      {1, 3, "none"},                // a library file
      {2, 0, "none"},                // outside the folder and the project
      {3, 2, "shared/util.ts:9"},    // the git project above the agent's folder
      {3, 6, "none"},                // a source index beyond the sources
      {9, 0, "none"},                // a line beyond the map: no fallback once a map exists
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, at(bundle, c.line, c.column)) << c.line << ":" << c.column;
  // The map came from the script's folder, once; every later lookup is cached.
  EXPECT_EQ((std::vector<std::string>{bundle, kOrigin + "/assets/index.js.map"}), loaded());
  // Every stream is closed (without a wait for the reply).
  EXPECT_TRUE(test_support::wait_until([&] { return count("Network.loadNetworkResource") == count("IO.close"); },
                                       test_support::kPatience));
}

TEST_F(ScriptsPage, browser_inspect_map_addresses_and_unmapped_scripts) {
  const std::string map = map_text::map_json({"src/Counter.tsx"}, {{0, 0, 0, 11}});
  std::string percent;
  for (char ch : map) {
    if (ch == '{' || ch == '}' || ch == '"' || ch == ' ' || ch == '%') {
      static const char* hex = "0123456789ABCDEF";
      percent += '%';
      percent += hex[static_cast<unsigned char>(ch) >> 4];
      percent += hex[static_cast<unsigned char>(ch) & 15];
    } else {
      percent += ch;
    }
  }
  serve(kOrigin + "/a.js", "x()\n//# sourceMappingURL=data:application/json;charset=utf-8;base64, " +
                               base64::encode(map) + " \n");
  serve(kOrigin + "/b.js", "x()\n//# sourceMappingURL=data:application/json," + percent + "\n");
  serve(kOrigin + "/c.js", "x()\n", Json{{"sourcemap", "/maps/c.map"}});
  serve(kOrigin + "/maps/c.map", map);
  serve(kOrigin + "/d.js", "x()\n", Json{{"X-SourceMap", kOrigin + "/maps/c.map"}});
  serve(kOrigin + "/src/App.tsx", "export default function App() {}\n");
  serve(kOrigin + "/e.js", "x()\n//# sourceMappingURL=data:application/json;base64,%%%\n");
  serve(kOrigin + "/f.js", "x()\n//# sourceMappingURL=http://example.com/f.map\n");
  serve(kOrigin + "/g.js", "x()\n//# sourceMappingURL=g.map\n");
  serve(kOrigin + "/g.map", "{\"mappings\":\"A*\"}");
  struct Case {
    const char* path;
    std::uint32_t line;
    const char* want;
  } cases[] = {
      {"/a.js", 0, "src/Counter.tsx:12"},  // base64 data address
      {"/b.js", 0, "src/Counter.tsx:12"},  // percent-encoded data address (%7B is "{")
      {"/c.js", 0, "src/Counter.tsx:12"},  // SourceMap header, any letter case
      {"/d.js", 0, "src/Counter.tsx:12"},  // X-SourceMap header
      {"/d.js", 4, "none"},                // a line the map does not have: no fallback
      {"/src/App.tsx?t=1", 4, "src/App.tsx:5"},  // no map: the script's own path, the line plus one
      {"/e.js", 0, "none"},                // a map that does not decode: none, the script's path is no file
      {"/f.js", 0, "none"},                // a map on another computer is never fetched
      {"/g.js", 0, "none"},                // a map that does not parse
      {"/missing.js", 0, "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, at(kOrigin + c.path, c.line, 0)) << c.path;
  for (const std::string& url : loaded()) EXPECT_EQ(url.find("example.com"), std::string::npos);
}

TEST_F(ScriptsPage, browser_inspect_a_body_announced_too_large_is_never_read) {
  serve(kOrigin + "/huge.js", "x()\n//# sourceMappingURL=huge.map\n", Json{{"Content-Length", " 40000000 "}});
  EXPECT_EQ("none", at(kOrigin + "/huge.js", 0, 0));
  EXPECT_TRUE(test_support::wait_until([&] { return count("IO.close") == 1; }, test_support::kPatience))
      << "the stream is closed all the same";
  EXPECT_EQ(0u, count("IO.read"));
  // Cached as none: not asked for again.
  EXPECT_EQ("none", at(kOrigin + "/huge.js", 0, 0));
  EXPECT_EQ(1u, count("Network.loadNetworkResource"));
}

TEST_F(ScriptsPage, browser_inspect_the_cache_is_emptied_at_its_49th_script_and_kept_per_document) {
  const std::string map = map_text::map_json({"src/App.tsx"}, {{0, 0, 0, 0}});
  for (int i = 0; i < 49; ++i) {
    serve(kOrigin + "/s" + std::to_string(i) + ".js", "x()\n//# sourceMappingURL=s.map\n");
  }
  serve(kOrigin + "/s.map", map);
  for (int i = 0; i < 48; ++i) ASSERT_EQ("src/App.tsx:1", at(kOrigin + "/s" + std::to_string(i) + ".js", 0, 0));
  EXPECT_EQ(48u, devtools::map_cache_size());
  EXPECT_EQ("src/App.tsx:1", at(kOrigin + "/s48.js", 0, 0));
  EXPECT_EQ(1u, devtools::map_cache_size());

  // The same document keeps its map; a reload (a new loader) fetches it again.
  const std::size_t before = count("Network.loadNetworkResource");
  EXPECT_EQ("src/App.tsx:1", at(kOrigin + "/s48.js", 0, 0));
  EXPECT_EQ(before, count("Network.loadNetworkResource"));
  set_document("L2");
  EXPECT_EQ("src/App.tsx:1", at(kOrigin + "/s48.js", 0, 0));
  EXPECT_EQ(before + 2, count("Network.loadNetworkResource"));
}

TEST_F(ScriptsPage, browser_inspect_error_and_component_locations) {
  serve(kOrigin + "/assets/index.js", "x()\n//# sourceMappingURL=index.js.map\n");
  serve(kOrigin + "/assets/index.js.map", map_text::map_json({"../src/Counter.tsx", "../src/Header.tsx"},
                                                             {{0, 0, 0, 6}, {0, 100, 1, 11}}));
  const std::string bundle = kOrigin + "/assets/index.js";
  using Frame = browser::StackFrame;
  struct Case {
    std::vector<Frame> frames;
    std::optional<std::string> want;
  } cases[] = {
      {{{bundle, "Object.Header", 0, 120}}, "src/Header.tsx:12, in <Header>"},
      {{{bundle, "render", 0, 3}}, "src/Counter.tsx:7"},
      // A library's frame and one on another site are passed over.
      {{{kOrigin + "/node_modules/.vite/react.js", "Lib", 0, 0}, {"https://cdn.example/x.js", "X", 0, 0},
        {bundle, "Counter", 0, 3}},
       "src/Counter.tsx:7, in <Counter>"},
      {{{"https://cdn.example/x.js", "X", 0, 0}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, tools::error_location(page(), c.frames));

  struct Record {
    Json record;
    std::optional<std::string> want;
  } records[] = {
      {Json{{"name", "App"}, {"file", "[project]/src/App.tsx"}, {"line", 3}}, "src/App.tsx:3"},
      {Json{{"name", "App"}, {"file", "./src/App.tsx"}, {"line", nullptr}}, "src/App.tsx"},
      {Json{{"name", "R"}, {"file", "node_modules/react/index.js"}, {"line", 1}}, std::nullopt},
      {Json{{"name", "C"}, {"file", nullptr},
            {"stack", "Error: react-stack-top-frame\n    at exports.jsxDEV (" + kOrigin +
                          "/node_modules/.vite/deps/react.js:9:1)\n    at Counter (" + bundle + ":1:4)\n"}},
       "src/Counter.tsx:7"},
      {Json{{"name", "C"}, {"stack", "Error\n    at " + bundle + ":1:101\n"}}, "src/Header.tsx:12"},
      {Json{{"name", "C"}, {"stack", "Error\n    at Counter (" + bundle + ":x:1)\n"}}, std::nullopt},
      {Json{{"name", "C"}}, std::nullopt},
  };
  for (const Record& r : records) EXPECT_EQ(r.want, devtools::chain_location(page(), root_, r.record)) << r.record.dump();
}

TEST_F(ScriptsPage, browser_inspect_sources_resolve_inside_the_folder_or_its_project) {
  const std::string app = (root_ / "src/App.tsx").string();
  std::filesystem::create_directory_symlink(outside_.path(), root_ / "linked");
  struct Case {
    std::string source;
    std::string script;
    std::optional<std::string> want;
  } cases[] = {
      {app, "", "src/App.tsx"},                                   // absolute, inside the folder
      {(outside_.path() / "secret.ts").string(), "", std::nullopt},  // absolute, outside both
      {"linked/secret.ts", "", std::nullopt},                    // a link that leads out
      {"App.tsx", kOrigin + "/src/main.js", "src/App.tsx"},      // beside the script's folder
      {kOrigin + "/src/Counter.tsx?v=2", "", "src/Counter.tsx"},  // an address: its path
      {"shared/util.ts", "", "shared/util.ts"},                  // under the project
      {"src/Nope.tsx", "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<devtools::Source> got = devtools::resolve_source(root_, c.source, c.script);
    EXPECT_EQ(c.want, got ? std::optional<std::string>(got->relative) : std::nullopt) << c.source;
  }
}

TEST(browser_inspect_texts, names_paths_and_colours) {
  const std::pair<const char*, std::optional<std::string>> names[] = {
      {"Object.Header", "Header"}, {"render", std::nullopt}, {"Header", "Header"},
      {"a.b.Card.", "Card"},        {"", std::nullopt},      {"Object.header", std::nullopt},
  };
  for (const auto& [function, want] : names) EXPECT_EQ(want, devtools::component_name(function)) << function;
  const std::pair<const char*, const char*> paths[] = {
      {"http://h:1/a/b.js?x#y", "/a/b.js"}, {"http://h", ""}, {"/x/y#z", "/x/y"}, {"h/p", "/p"},
  };
  for (const auto& [url, want] : paths) EXPECT_EQ(want, devtools::url_path(url)) << url;
  const std::pair<const char*, const char*> colours[] = {
      {"rgb(255, 255, 255)", "#fff"}, {"rgb(18, 52, 86)", "#123456"}, {"rgba(0, 0, 0, 0.5)", "#000"},
      {"transparent", "transparent"}, {"rgb(17.9, 34.5, 51.99)", "#123"},
  };
  for (const auto& [css, want] : colours) EXPECT_EQ(want, devtools::color_hex(css)) << css;
}

}  // namespace browser_inspect_maps_test
