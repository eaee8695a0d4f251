// cli/tests/daemon/browser/inspect/react_fixture.h: a React-like app as a
// bundler leaves it: fake fibers built by a minified one-line bundle at
// /assets/index.js with index.js.map beside it, two fiber trees of which the
// Save button still holds the stale one, a Boom button whose handler
// throws; the sources src/App.tsx and src/Counter.tsx in the agent's folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "cli/tests/daemon/browser/inspect/map_text.h"
#include "tests/support/http_server.h"

namespace react_fixture {

// One line, as a bundler leaves it. Counter's debug stack is an Error made
// inside Counter; the Boom button's handler throws.
inline const std::string kBundle =
    "(function(){var K=\"$x7k\";function App(){}function Counter(p){return new Error(\"react-stack-top-frame\")}"
    "var root=document.getElementById(\"root\");var main=document.createElement(\"main\");"
    "var save=document.createElement(\"button\");save.textContent=\"Save\";save.id=\"save\";"
    "save.style.cssText=\"background:rgb(18, 52, 86);color:rgb(255, 255, 255);font-size:14px;font-weight:600\";"
    "var boom=document.createElement(\"button\");boom.id=\"boom\";boom.textContent=\"Boom\";"
    "boom.onclick=function(){throw new Error(\"count failed\")};main.append(save,boom);root.append(main);"
    "var fr={};function tree(count){var host={tag:3,stateNode:fr};"
    "var app={tag:0,type:App,return:host,_debugSource:{fileName:\"src/App.tsx\",lineNumber:3}};"
    "var m={tag:5,type:\"main\",stateNode:main,return:app};"
    "var c={tag:0,type:Counter,return:m,memoizedProps:{label:\"Save\",count:count,onSave:function(){},children:\"Save\"},"
    "memoizedState:null,_debugStack:Counter()};var b={tag:5,type:\"button\",stateNode:save,return:c};"
    "host.child=app;app.child=m;m.child=c;c.child=b;return{host:host,b:b}}"
    "var old=tree(1),now=tree(2);fr.current=now.host;old.b.alternate=now.b;now.b.alternate=old.b;"
    "root[\"__reactContainer\"+K]=now.host;save[\"__reactFiber\"+K]=old.b;})();";

inline std::string bundle_map() {
  const auto col = [](const char* token) { return static_cast<std::uint32_t>(kBundle.find(token)); };
  return map_text::map_json({"../src/App.tsx", "../src/Counter.tsx"},
                            {{0, 0, 0, 0}, {0, col("function Counter"), 1, 6}, {0, col("var root"), 0, 4},
                             {0, col("throw new"), 1, 11}, {0, col("};main.append"), 0, 8}});
}

// The page at /react (title "React"), its bundle and its map.
inline std::optional<test_support::HttpServer::Response> serve(const std::string& path) {
  test_support::HttpServer::Response r;
  if (path == "/assets/index.js") {
    r.headers = {{"Content-Type", "text/javascript"}};
    r.body = kBundle + "\n//# sourceMappingURL=index.js.map\n";
  } else if (path == "/assets/index.js.map") {
    r.headers = {{"Content-Type", "application/json"}};
    r.body = bundle_map();
  } else if (path == "/react") {
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    r.body = "<!doctype html><title>React</title><style>body{margin:0}#save{position:fixed;left:40px;top:60px;"
             "width:80px;height:30px}#boom{position:fixed;left:200px;top:60px}</style><a href=/plain>Home</a>"
             "<div id=root></div><script src=/assets/index.js></script>";
  } else {
    return std::nullopt;
  }
  return r;
}

inline void write_sources(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "src");
  std::ofstream(folder / "src/App.tsx") << "export default function App() {}\n";
  std::ofstream(folder / "src/Counter.tsx") << "export function Counter() {}\n";
}

}  // namespace react_fixture
