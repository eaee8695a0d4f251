/*
 * Answers HTTP requests from tables the test fills, and records the target of each one. The
 * setters and answer() share those tables under mutex_, so a test may change an answer while the
 * server is running. Lookup is by the raw target: stored files first, then the failure modes, then
 * the search page and the single servers. Apart from the stub, next_store_page reads Store pages
 * from a client connection.
 */
#include "tests/support/registry_stub.h"

#include <poll.h>

#include "core/proto/server_msg.h"

namespace test_support {

RegistryStub::RegistryStub() {
  // The handler captures `this`, so the stub has to outlive the server. The member order sees to
  // that: server_ is declared after the mutex and the tables and is therefore destroyed before
  // them.
  server_ = std::make_unique<HttpServer>([this](const HttpServer::Request& request) { return answer(request); });
  // Kept as a copy because stop() destroys the server, while base() and url_of() must still name
  // its address.
  port_ = server_->port();
}

std::string RegistryStub::base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string RegistryStub::icon_url(const std::string& name) const { return base() + "icons/" + name; }

void RegistryStub::set_search(std::string body) {
  std::lock_guard lock(mutex_);
  search_ = std::move(body);
}

// Both parts must already be percent-encoded, since the key is compared with the target as
// received: "a%2Fb" and "1.0" make /v0.1/servers/a%2Fb/versions/1.0.
void RegistryStub::set_server(const std::string& encoded_name, const std::string& encoded_version, std::string body) {
  std::lock_guard lock(mutex_);
  servers_["/v0.1/servers/" + encoded_name + "/versions/" + encoded_version] = std::move(body);
}

void RegistryStub::set_icon(const std::string& name, std::string content_type, std::string bytes) {
  set_file("/icons/" + name, std::move(content_type), std::move(bytes));
}

void RegistryStub::set_file(const std::string& target, std::string content_type, std::string bytes) {
  std::lock_guard lock(mutex_);
  files_[target] = {std::move(content_type), std::move(bytes)};
}

std::string RegistryStub::url_of(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

void RegistryStub::set_mode(Mode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

// Takes no lock: a request under way needs mutex_ in answer(), so holding it here could block a
// server that waits for its requests to finish.
void RegistryStub::stop() { server_.reset(); }

std::vector<std::string> RegistryStub::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::size_t RegistryStub::count(const std::string& prefix) const {
  std::size_t n = 0;
  // targets() returns a copy made under the lock. Holding mutex_ here as well would lock it twice,
  // which std::mutex doesn't allow.
  for (const std::string& target : targets()) n += target.starts_with(prefix) ? 1 : 0;
  return n;
}

HttpServer::Response RegistryStub::answer(const HttpServer::Request& request) {
  std::lock_guard lock(mutex_);
  targets_.push_back(request.target);
  const std::string& target = request.target;
  // Files come before the mode, so icons are still served while the registry itself is failing. An
  // unknown name under the two prefixes below is a 404 in every mode.
  if (const auto file = files_.find(target); file != files_.end()) {
    return HttpServer::Response{200, {{"Content-Type", file->second.first}}, file->second.second};
  }
  if (target.starts_with("/icons/") || target.starts_with("/files/")) {
    return HttpServer::Response{404, {}, "no such file"};
  }
  if (mode_ == Mode::ServerError) return HttpServer::Response{500, {}, "registry trouble"};
  if (mode_ == Mode::NotJson) return HttpServer::Response{200, {{"Content-Type", "text/html"}}, "<html>busy</html>"};
  // Until set_search has been called a search falls through and ends as the 404 at the bottom.
  if (target.starts_with("/v0.1/servers?") && search_) return HttpServer::json(*search_);
  if (const auto server = servers_.find(target); server != servers_.end()) return HttpServer::json(server->second);
  return HttpServer::Response{404, {}, R"({"error":"not found"})"};
}

std::string RegistryStub::tiny_png() {
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
      0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
      0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string RegistryStub::tiny_jpeg() {
  // SOI, then a baseline frame header of 1x1 (what the header test reads).
  static const unsigned char bytes[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x01, 0x00, 0x01,
                                        0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string RegistryStub::png_of_size(std::size_t size) {
  std::string out = tiny_png();
  // A size smaller than tiny_png() cuts the image short instead of padding it.
  out.resize(size, '\0');  // trailing bytes after IEND; the header still says PNG
  return out;
}

std::optional<market::Page> next_store_page(client::Connection& connection, std::chrono::milliseconds wait) {
  // The deadline is fixed once, so skipped messages don't extend the wait. A poll that fails, even
  // by interruption, gives none just as a timeout does.
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{connection.fd(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    auto got = connection.read();
    if (!got || !*got) return std::nullopt;
    if (auto* page = (*got)->get_if<proto::ServerMsg::Market>()) return page->page;
  }
}

}  // namespace test_support
