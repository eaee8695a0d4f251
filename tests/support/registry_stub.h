// tests/support/registry_stub.h: a stand-in for the MCP registry on
// 127.0.0.1. It answers the Store's search and one-server requests, routed
// on the raw target, from what the test set, and serves icons under
// /icons/<name>, and other files where the test puts them. Every request is counted by its target; a test can make it
// answer 500 or a body that is not JSON, or stop it so that connections are
// refused.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/client.h"
#include "core/proto/market.h"
#include "tests/support/http_server.h"

namespace test_support {

class RegistryStub {
 public:
  enum class Mode { Normal, ServerError, NotJson };

  RegistryStub();

  // The address to give VORO_REGISTRY_URL, with a trailing "/".
  std::string base() const;
  // The address of an icon served by the stub.
  std::string icon_url(const std::string& name) const;

  // The answer to every search: a registry "servers" page.
  void set_search(std::string body);
  // The answer for /v0.1/servers/<encoded name>/versions/<encoded version>.
  void set_server(const std::string& encoded_name, const std::string& encoded_version, std::string body);
  void set_icon(const std::string& name, std::string content_type, std::string bytes);
  // Any other file, served at `target` ("/skills/SKILL.md").
  void set_file(const std::string& target, std::string content_type, std::string bytes);
  // The address of `target` on the stub.
  std::string url_of(const std::string& target) const;
  void set_mode(Mode mode);
  // Stops listening: later requests are refused.
  void stop();

  // The targets received so far, in order.
  std::vector<std::string> targets() const;
  // How many of them start with `prefix`.
  std::size_t count(const std::string& prefix) const;

  // A PNG of 1x1 pixel, a JPEG header, and an icon of exactly `size` bytes
  // that is a PNG by its header.
  static std::string tiny_png();
  static std::string tiny_jpeg();
  static std::string png_of_size(std::size_t size);

 private:
  HttpServer::Response answer(const HttpServer::Request& request);

  mutable std::mutex mutex_;
  std::optional<std::string> search_;
  std::map<std::string, std::string> servers_;
  std::map<std::string, std::pair<std::string, std::string>> files_;  // target -> type, bytes
  Mode mode_ = Mode::Normal;
  std::vector<std::string> targets_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
};

// The next Store page on `connection`, other messages skipped; none when
// none comes within `wait` or the connection ends.
std::optional<market::Page> next_store_page(client::Connection& connection, std::chrono::milliseconds wait);

}  // namespace test_support
