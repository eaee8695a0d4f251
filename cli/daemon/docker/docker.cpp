#include "cli/daemon/docker/docker.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/digest.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/unique_fd.h"

namespace docker {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Cache {
  std::mutex mu;
  std::optional<std::pair<Clock::time_point, Probe>> kept;  // guarded by mu
};
Cache& cache() {
  static Cache c;
  return c;
}

Json read_json(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str(), nullptr, false);
}

std::optional<std::string> unix_path(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (!text.starts_with("unix://")) return std::nullopt;
  return text.substr(7);
}

std::optional<std::string> context_socket(const fs::path& home) {
  Json config = read_json(home / ".docker" / "config.json");
  if (!config.is_object()) return std::nullopt;
  auto current = config.find("currentContext");
  if (current == config.end() || !current->is_string() || *current == "default") return std::nullopt;
  const std::string digest = digest::sha256_hex(current->get_ref<const std::string&>());
  Json meta = read_json(home / ".docker" / "contexts" / "meta" / digest / "meta.json");
  if (meta.is_discarded()) return std::nullopt;
  const Json::json_pointer at("/Endpoints/docker/Host");
  if (!meta.contains(at)) return std::nullopt;
  return unix_path(meta.at(at));
}

bool hex_number(std::string_view text, std::size_t& out) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::size_t value = 0;
  for (char c : text) {
    int d = 0;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (value > (SIZE_MAX - static_cast<std::size_t>(d)) / 16) return false;
    value = value * 16 + static_cast<std::size_t>(d);
  }
  out = value;
  return true;
}

bool valid_utf8(std::string_view text) { return utf8::valid(text); }

std::string trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::vector<fs::path> candidates(const std::optional<std::string>& docker_host) {
  const fs::path home = paths::home_dir();
  std::vector<fs::path> all;
  if (docker_host) {
    if (std::optional<std::string> p = unix_path(Json(*docker_host))) all.emplace_back(*p);
  }
  if (std::optional<std::string> p = context_socket(home)) all.emplace_back(*p);
  all.push_back(home / ".orbstack" / "run" / "docker.sock");
  all.push_back(home / ".docker" / "run" / "docker.sock");
  all.emplace_back("/var/run/docker.sock");
  std::error_code ec;
  for (fs::directory_iterator it(home / ".colima", ec), end; !ec && it != end; it.increment(ec)) {
    all.push_back(it->path() / "docker.sock");
  }
  std::vector<fs::path> kept;
  for (const fs::path& p : all) {
    std::error_code missing;
    if (!fs::exists(p, missing)) continue;
    if (std::none_of(kept.begin(), kept.end(), [&](const fs::path& k) { return k.native() == p.native(); })) {
      kept.push_back(p);
    }
  }
  return kept;
}

Probe socket(const std::optional<std::string>& docker_host) {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  const Clock::time_point now = Clock::now();
  if (c.kept && (now < c.kept->first || now - c.kept->first < std::chrono::seconds(30))) return c.kept->second;
  Probe probe;
  const std::vector<fs::path> tried = candidates(docker_host);
  for (const fs::path& p : tried) {
    Result<Answer> ping = get(p, "/_ping", std::chrono::milliseconds(300));
    if (ping && ping->status == 200) {
      probe.state = proto::DockerState::Running;
      probe.socket = p;
      break;
    }
  }
  if (!probe.socket) probe.state = tried.empty() ? proto::DockerState::Absent : proto::DockerState::Stopped;
  c.kept = std::make_pair(now, probe);
  return probe;
}

void reset_probe() {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  c.kept.reset();
}

Result<Answer> get(const fs::path& socket_path, std::string_view path, std::chrono::milliseconds limit) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Error(std::string("socket: ") + std::strerror(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& native = socket_path.native();
  if (native.size() >= sizeof addr.sun_path) return Error("the Docker socket's path is too long: " + native);
  std::memcpy(addr.sun_path, native.c_str(), native.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Error("connect " + native + ": " + std::strerror(errno));
  }
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const std::string request = "GET " + std::string(path) + " HTTP/1.0\r\nHost: docker\r\n\r\n";
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error(std::string("write to Docker: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }
  std::string bytes;
  char buf[65536];
  while (bytes.size() < kMaxAnswer) {
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, kMaxAnswer - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Error("Docker did not answer in time");
      return Error(std::string("read from Docker: ") + std::strerror(errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return parse_answer(bytes);
}

Result<Answer> parse_answer(std::string_view bytes) {
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return Error(i18n::tr("Docker's answer has no header"));
  std::string head = utf8::sanitize(bytes.substr(0, end));
  for (char& c : head) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  Answer out;
  std::istringstream words(head);
  std::string first, second;
  if (words >> first >> second) {
    std::string_view code = second;
    if (code.starts_with('+')) code.remove_prefix(1);
    unsigned value = 0;
    bool ok = !code.empty() && code.size() <= 5;
    for (char c : code) {
      if (c < '0' || c > '9') ok = false;
      else value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (ok && value <= 65535) out.status = static_cast<std::uint16_t>(value);
  }
  std::string_view body = bytes.substr(end + 4);
  out.body = is_chunked(head) ? dechunk(body) : std::string(body);
  return out;
}

bool is_chunked(std::string_view head) {
  std::size_t start = 0;
  while (start <= head.size()) {
    std::size_t nl = head.find('\n', start);
    std::string_view line = head.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() >= 18 && line.starts_with("transfer-encoding:") && line.find("chunked") != std::string_view::npos) {
      return true;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return false;
}

std::string dechunk(std::string_view rest) {
  std::string out;
  while (rest.size() > 1) {
    const std::size_t crlf = rest.find("\r\n");
    if (crlf == std::string_view::npos) break;
    const std::string_view line = rest.substr(0, crlf);
    if (!valid_utf8(line)) break;
    std::size_t size = 0;
    if (!hex_number(trim(line.substr(0, line.find(';'))), size)) break;
    if (size == 0 || rest.size() - crlf - 2 < size) break;
    out.append(rest.substr(crlf + 2, size));
    const std::size_t skip = crlf + 2 + size;
    if (rest.size() - skip < 2) break;
    rest.remove_prefix(skip + 2);
  }
  return out;
}

proto::ContainerInfo container_info(const Json& o) {
  const auto text_at = [&](const char* pointer) -> std::optional<std::string> {
    const Json::json_pointer at(pointer);
    if (!o.contains(at)) return std::nullopt;
    const Json& v = o.at(at);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  };
  proto::ContainerInfo c;
  c.id = text_at("/Id").value_or("").substr(0, 12);
  std::string name = text_at("/Names/0").value_or("");
  name.erase(0, name.find_first_not_of('/') == std::string::npos ? name.size() : name.find_first_not_of('/'));
  c.name = name;
  c.service = text_at("/Labels/com.docker.compose.service").value_or(name);
  c.running = text_at("/State").value_or("") == "running";
  c.status = text_at("/Status").value_or("");
  if (auto ports = o.find("Ports"); ports != o.end() && ports->is_array()) {
    for (const Json& p : *ports) {
      if (!p.is_object()) continue;
      auto pub = p.find("PublicPort");
      if (pub == p.end() || !pub->is_number_integer()) continue;
      if (pub->is_number_unsigned() ? pub->get<std::uint64_t>() > 65535
                                    : (pub->get<std::int64_t>() < 0 || pub->get<std::int64_t>() > 65535)) {
        continue;
      }
      c.ports.push_back(static_cast<std::uint16_t>(pub->get<std::int64_t>()));
    }
    std::sort(c.ports.begin(), c.ports.end());
    c.ports.erase(std::unique(c.ports.begin(), c.ports.end()), c.ports.end());
  }
  return c;
}

std::string decode_logs(std::string_view body) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(body[i]); };
  if (body.size() >= 8 && byte(0) < 3 && byte(1) == 0 && byte(2) == 0 && byte(3) == 0) {
    std::string out;
    while (body.size() > 7) {
      const std::size_t length = (static_cast<std::size_t>(byte(4)) << 24) | (static_cast<std::size_t>(byte(5)) << 16) |
                                 (static_cast<std::size_t>(byte(6)) << 8) | static_cast<std::size_t>(byte(7));
      const std::size_t frame = std::min(body.size(), 8 + length);
      out.append(body.substr(8, frame - 8));
      body.remove_prefix(frame);
    }
    return utf8::sanitize(out);
  }
  return utf8::sanitize(body);
}

}  // namespace docker
