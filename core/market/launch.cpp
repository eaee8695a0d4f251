/*
 * Turns a registry server into the command or address that runs it, and a typed setting into the
 * text to send. launch tries the preferred form and falls back to the other one, so both helpers
 * report "not offered" as an empty optional. The first package of a supported type decides; later
 * ones are not looked at.
 */
#include "core/market/launch.h"

#include "core/central/unicode.h"
#include "core/proto/text.h"

namespace market {
namespace {

std::optional<Launch> package_form(const RegistryServer& server) {
  for (const RegistryPackage& package : server.packages) {
    const std::string& id = package.identifier;
    const std::string& ver = package.version;
    Launch out;
    if (package.registry_type == "npm") {
      out.command = "npx";
      out.args = {"-y", ver.empty() ? id : id + "@" + ver};
    } else if (package.registry_type == "pypi") {
      out.command = "uvx";
      out.args = {ver.empty() ? id : id + "==" + ver};
    } else if (package.registry_type == "oci") {
      out.command = "docker";
      out.args = {"run", "-i", "--rm"};
      // docker takes the value of a bare "-e NAME" from its own environment, so the argument list
      // holds the names of the inputs and not their values.
      for (const LaunchInput& input : package.env) {
        out.args.push_back("-e");
        out.args.push_back(input.name);
      }
      // A colon before the last slash belongs to a registry port, not to a tag: "host:5000/app"
      // with version "1.2" becomes "host:5000/app:1.2", while "host:5000/app:2" stays as it is.
      // The colon of a digest counts as well, so no version is added after one.
      const std::size_t slash = id.rfind('/');
      const bool tagged = id.find(':', slash == std::string::npos ? 0 : slash) != std::string::npos;
      out.args.push_back(tagged || ver.empty() ? id : id + ":" + ver);
    } else {
      continue;
    }
    out.args.insert(out.args.end(), package.args.begin(), package.args.end());
    out.inputs = package.env;
    out.env = package.fixed_env;
    return out;
  }
  return std::nullopt;
}

std::optional<Launch> remote_form(const RegistryServer& server) {
  if (server.remotes.empty()) return std::nullopt;
  Launch out;
  out.inputs = server.remotes.front().headers;
  out.url = server.remotes.front().url;
  return out;
}

// Inserted text is not searched again, so a value that contains `from` does not expand twice.
// `from` must not be empty, or the loop would not advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
    out.append(text.substr(at, hit - at)).append(to);
  }
  return out.append(text.substr(at));
}

}  // namespace

std::optional<Launch> launch(const RegistryServer& server, bool prefer_package) {
  auto first = prefer_package ? package_form(server) : remote_form(server);
  return first ? first : (prefer_package ? remote_form(server) : package_form(server));
}

std::string header_value(std::string_view key, std::string_view value, const std::optional<std::string>& template_) {
  std::string_view v = proto::trim(value);
  const bool has_space = v.find(' ') != std::string_view::npos;
  // With the template "Bearer {}", both "abc" and "Bearer abc" give "Bearer abc": the second has a
  // space, skips this branch and is returned as typed. With "token {}", "Bearer abc" loses its
  // prefix first and gives "token abc".
  if (template_ && !(has_space && template_->starts_with("Bearer"))) {
    while (v.starts_with("Bearer ")) v.remove_prefix(7);
    return replace_all(*template_, "{}", proto::trim(v));
  }
  if (central::uc::ascii_lower(key) == "authorization" && !has_space) return "Bearer " + std::string(v);
  return std::string(v);
}

}  // namespace market
