// plugin-host/serve/serve.h: `voro-plugin-host serve`, one installed
// extension served to the daemon over standard input and output: the boot
// line, the extension loaded, then one JSON-RPC request per line, each
// answered on a thread of its own while another thread goes on reading (the
// thread that read a request answers it; threads that answered wait a while
// for their next turn to read).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/central/json_strict.h"
#include "core/plugin/extension.h"
#include "core/plugin/manifest.h"
#include "core/result.h"
#include "plugin-host/serve/extension.h"
#include "plugin-host/serve/wire.h"

namespace serve {

// The most of a tool's answer an agent gets, in bytes.
inline constexpr std::size_t kAnswerBytes = 65'536;

// `text` whole up to kAnswerBytes; otherwise its longest prefix of at most
// that many bytes that ends on a character boundary, then "…".
std::string cut(std::string_view text);

// What every request thread shares; read-only after start-up.
struct Host {
  plugin::Manifest manifest;
  std::shared_ptr<Extension> extension;
};

// The result of the request `method` with `params` (null when absent), or
// its error text.
Result<nlohmann::ordered_json> answer(const Host& host, std::string_view method, const json_strict::Value& params);

// Loads the extension of the boot record and its manifest, its outside
// services asking the daemon over `wire`.
using Open = std::function<Result<std::shared_ptr<Extension>>(const plugin::Boot& boot,
                                                              const plugin::Manifest& manifest,
                                                              std::shared_ptr<Wire> wire)>;

// Serves the daemon on `in` and `out` (which it owns from here on); start-up
// failures go to `err`. Answers the exit status: 0 when the input ends, 1
// when the boot record or the manifest cannot be read, 2 when the extension
// cannot be loaded. Requests still running are abandoned, their answers
// never written: the caller ends the process at once.
int serve(int in, int out, int err, const Open& open);

// The line reader alone, after start-up: answers requests, routes the
// daemon's answers, and returns when the input ends or is not UTF-8.
void read_lines(int in, const std::shared_ptr<const Host>& host, const std::shared_ptr<Wire>& wire);

}  // namespace serve
