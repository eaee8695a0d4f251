/*
 * Builds what the Store page shows for a registry server, and orders, matches and compares such
 * servers. listing_from_server is the centre: it picks the launch form, merges that form's inputs
 * with the catalogue's, and derives the command text and the permission list from the results.
 * rank_servers, detect_matches and version_newer stand apart from it and work on their arguments
 * alone, except that detect_matches also reads the project folder.
 */
#include "core/market/listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <tuple>

#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/mcp/servers.h"
#include "core/proto/text.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace market {
namespace {

namespace fs = std::filesystem;

// The texts between every `cut`, empty ones included.
std::vector<std::string_view> pieces_of(std::string_view text, char cut) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t hit = text.find(cut, at);
    // A count of npos takes the rest of the text. Even an empty text gives one piece, which
    // glob_match needs for its front() and back().
    out.push_back(text.substr(at, hit == std::string_view::npos ? hit : hit - at));
    if (hit == std::string_view::npos) return out;
    at = hit + 1;
  }
}

bool same_key(std::string_view a, std::string_view b) {
  return central::uc::ascii_lower(a) == central::uc::ascii_lower(b);
}

// Each decoration is tried once, in this order, on what the earlier ones left: "server-mcp-x"
// becomes "mcp-x" and then "x". The size checks require something to remain, so the name cannot
// end up empty.
std::string strip_decorations(std::string segment) {
  for (std::string_view prefix : {"mcp-server-", "server-", "mcp-"}) {
    if (segment.size() > prefix.size() && segment.starts_with(prefix)) segment.erase(0, prefix.size());
  }
  for (std::string_view suffix : {"-mcp-server", "-server", "-mcp"}) {
    if (segment.size() > suffix.size() && segment.ends_with(suffix)) segment.erase(segment.size() - suffix.size());
  }
  return segment;
}

// For a server whose name says only "mcp": the owner's word of its
// namespace, the last "."-piece other than "mcp" ("com.neon" gives "neon",
// "com.cloudflare.mcp" "cloudflare"); "mcp" when the namespace has no ".".
std::string namespace_word(std::string_view name) {
  const std::string_view ns = name.substr(0, name.find('/'));
  if (ns.find('.') == std::string_view::npos) return "mcp";
  std::string_view rest = ns;
  while (!rest.empty()) {
    const std::size_t dot = rest.rfind('.');
    const std::string_view piece = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
    // Empty pieces, as left by a doubled or trailing dot, are passed over like "mcp".
    if (!piece.empty() && piece != "mcp") return std::string(piece);
    if (dot == std::string_view::npos) break;
    rest = rest.substr(0, dot);
  }
  return "mcp";
}

}  // namespace

std::string display_name(const RegistryServer& server) {
  if (server.title) return *server.title;
  const std::size_t slash = server.name.rfind('/');
  std::string rest = strip_decorations(slash == std::string::npos ? server.name : server.name.substr(slash + 1));
  // A bare "mcp" tells servers apart by nothing, so the namespace supplies the word:
  // "com.neon/mcp" is shown as "Neon".
  if (rest == "mcp") rest = namespace_word(server.name);
  std::string out;
  std::size_t at = 0;
  // `at` may equal the size when the text ends in a separator; substr then gives an empty piece,
  // which is skipped, and the loop ends.
  while (at <= rest.size()) {
    const std::size_t cut = rest.find_first_of("-_", at);
    std::string piece = rest.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
    if (!piece.empty()) {
      if (!out.empty()) out += ' ';
      // Only an ASCII first letter is changed, so a multi-byte character at the start of a word
      // stays whole.
      if (piece[0] >= 'a' && piece[0] <= 'z') piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
      out += piece;
    }
    if (cut == std::string::npos) break;
    at = cut + 1;
  }
  return out;
}

std::vector<Input> merge_inputs(const std::vector<LaunchInput>& launch, const std::vector<CuratedInput>& catalogue) {
  std::vector<Input> out;
  for (const LaunchInput& li : launch) {
    // The registry name serves as key and as label until a catalogue entry supplies a better
    // label. The key keeps the launch's spelling, which listing_from_server relies on when it
    // looks the input up again.
    Input in{li.name, li.name, li.required, li.description};
    const auto c = std::find_if(catalogue.begin(), catalogue.end(), [&](const CuratedInput& ci) {
      return same_key(ci.key, li.name);
    });
    if (c != catalogue.end()) {
      in.label = c->label;
      // The catalogue overrides the registry here only when it says something; without a value of
      // its own, the registry's flag stands. The hint below follows the same rule.
      in.required = c->required.value_or(li.required);
      if (c->hint) in.hint = c->hint;
    }
    out.push_back(std::move(in));
  }
  // The second pass adds what the launch does not know, after the launch's inputs and in catalogue
  // order. Such an input counts as optional unless the catalogue says otherwise.
  for (const CuratedInput& ci : catalogue) {
    const bool known = std::any_of(launch.begin(), launch.end(), [&](const LaunchInput& li) {
      return same_key(ci.key, li.name);
    });
    if (!known) out.push_back(Input{ci.key, ci.label, ci.required.value_or(false), ci.hint});
  }
  return out;
}

Permission consent_origin(const Launch& launch) {
  if (launch.url) return Permission{Permission::RunsRemote{host_of(*launch.url)}};
  std::string package;
  auto pick = [&](auto begin, auto end) {
    for (auto it = begin; it != end; ++it) {
      if (it->empty()) return;
      if (!it->starts_with("-")) {
        package = *it;
        return;
      }
    }
  };
  // From the front, the first plain word of a docker command would be "run". From the back,
  // {"run", "-i", "--rm", "-e", "KEY", "img:1"} gives "img:1" and does not reach the variable
  // name.
  if (launch.command == "docker") pick(launch.args.rbegin(), launch.args.rend());
  else pick(launch.args.begin(), launch.args.end());
  return Permission{Permission::RunsLocal{launch.command, package}};
}

std::string command_text(const Launch& launch) {
  if (launch.url) return *launch.url;
  std::string out = launch.command;
  for (const std::string& arg : launch.args) out += " " + arg;
  return out;
}

std::string host_of(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  // A port stays part of the result. An address without "://" is cut in the same way from its
  // first character.
  return std::string(address.substr(0, address.find_first_of("/?#")));
}

Publisher publisher_of(std::string_view registry_name) {
  const std::string_view ns = registry_name.substr(0, registry_name.find('/'));
  constexpr std::string_view kGitHub = "io.github.";
  // The size test demands an account after the prefix. "io.github.user/tool" gives the GitHub
  // account "user"; any other namespace is turned round piece by piece, so "com.example.api/x"
  // gives "api.example.com".
  if (ns.size() > kGitHub.size() && ns.starts_with(kGitHub)) {
    return Publisher{Publisher::GitHub{std::string(ns.substr(kGitHub.size()))}};
  }
  const std::vector<std::string_view> pieces = pieces_of(ns, '.');
  std::string domain;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (!domain.empty()) domain += '.';
    domain += *it;
  }
  return Publisher{Publisher::Domain{domain}};
}

std::string fold_text(std::string_view text) {
  std::string out;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) {
    const char32_t f = proto::fold_char(d.value);
    // Whatever folds to a space is dropped, not kept as a word break, so "git hub" and "github"
    // fold to the same text and a query finds either spelling.
    if (f != U' ') utf8::append(out, f);
  });
  return out;
}

void rank_servers(std::string_view query, std::vector<RegistryServer>& servers) {
  if (servers.size() < 2) return;
  // A query that folds to nothing is found in every text, so the two query tests then come out
  // equal for all servers and the repository and the name decide.
  const std::string q = fold_text(query);
  using Key = std::tuple<bool, bool, bool, std::string, std::size_t>;
  std::vector<std::pair<Key, std::size_t>> keys;
  keys.reserve(servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const std::string& name = servers[i].name;
    const std::size_t slash = name.find('/');
    // A name without a slash has no namespace and is treated as a segment as a whole, so it can
    // match a non-empty query only by its start.
    const std::string ns = slash == std::string::npos ? "" : fold_text(name.substr(0, slash));
    const std::string segment = fold_text(slash == std::string::npos ? name : name.substr(slash + 1));
    // false sorts before true, so each test is written as its negation to put matches first. For
    // "neon", "com.neon/db" comes before "org.other/neon-tools", because the namespace test is
    // compared first. The index at the end makes each key unique and keeps equal names in their
    // incoming order, although std::sort itself is not stable.
    keys.emplace_back(Key{ns.find(q) == std::string::npos, !segment.starts_with(q), !servers[i].repository,
                          central::uc::ascii_lower(name), i},
                      i);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<RegistryServer> sorted;
  sorted.reserve(servers.size());
  // The keys own copies of the names, and each index occurs once, so moving the servers out at
  // this point disturbs neither the keys nor a later step.
  for (const auto& [key, index] : keys) sorted.push_back(std::move(servers[index]));
  servers = std::move(sorted);
}

bool glob_match(std::string_view pattern, std::string_view text) {
  const std::vector<std::string_view> pieces = pieces_of(pattern, '*');
  if (pieces.size() == 1) return text == pattern;
  const std::string_view first = pieces.front();
  const std::string_view last = pieces.back();
  // The length test keeps the start and the end from sharing characters: "ab*ba" does not match
  // "aba", though "aba" begins with "ab" and ends with "ba".
  if (text.size() < first.size() + last.size() || !text.starts_with(first) || !text.ends_with(last)) return false;
  std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    // Taking the leftmost hit leaves the most text for the pieces that follow, so no other
    // position has to be tried. An empty piece from "**" hits at once and removes nothing.
    const std::size_t hit = middle.find(pieces[i]);
    if (hit == std::string_view::npos) return false;
    middle.remove_prefix(hit + pieces[i].size());
  }
  return true;
}

bool detect_matches(const fs::path& project, const std::vector<std::string>& rules) {
  constexpr std::uint64_t kMaxFile = 262144;
  for (const std::string& rule : rules) {
    // The first colon splits the rule, so the text after it may hold more colons. A rule without
    // one is skipped, and the first rule that matches ends the search.
    const std::size_t colon = rule.find(':');
    if (colon == std::string::npos) continue;
    const std::string kind = rule.substr(0, colon);
    const std::string rest = rule.substr(colon + 1);
    std::error_code ec;
    if (kind == "dir") {
      if (fs::is_directory(project / rest, ec)) return true;
    } else if (kind == "file") {
      // The error_code forms do not throw: a missing or unreadable project folder ends the loop as
      // no match. Only direct entries of the folder are compared, by name, and a subfolder's name
      // counts too.
      for (fs::directory_iterator it(project, ec), end; !ec && it != end; it.increment(ec)) {
        if (glob_match(rest, utf8::sanitize(it->path().filename().string()))) return true;
      }
    } else {
      const fs::path file = project / kind;
      struct stat st {};
      // The check comes before the read so that a folder, a pipe or a file over 262144 bytes is
      // not opened. stat follows symbolic links, so a link to a regular file qualifies.
      if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxFile) {
        continue;
      }
      // For "*" it is enough that the regular file exists within the size limit; its content is
      // not read.
      if (rest == "*") return true;
      auto content = versioned::read_file(file);
      // The size is tested again because the file may have grown since stat.
      if (!content || !*content || content->value().size() > kMaxFile || !utf8::valid(content->value())) continue;
      if (content->value().find(rest) != std::string::npos) return true;
    }
  }
  return false;
}

bool version_newer(std::string_view a, std::string_view b) {
  auto numbers = [](std::string_view v) {
    while (v.starts_with('v')) v.remove_prefix(1);
    std::vector<std::uint64_t> out;
    for (std::size_t at = 0;;) {
      const std::size_t cut = v.find_first_of(".-+", at);
      const std::string_view piece = v.substr(at, cut == std::string_view::npos ? cut : cut - at);
      std::uint64_t n = 0;
      const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
      const bool digits_only = std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
      // A piece that is empty, holds a non-digit or does not fit 64 bits counts as 0, so the
      // pieces after it keep their positions.
      out.push_back(ec == std::errc() && end == piece.data() + piece.size() && digits_only ? n : 0);
      if (cut == std::string_view::npos) break;
      at = cut + 1;
    }
    return out;
  };
  const auto x = numbers(a);
  const auto y = numbers(b);
  // The lists are passed in swapped order: "b is less than a" means that a is newer, and equal
  // versions give false. "v1.10.0" reads as {1, 10, 0} and "1.9" as {1, 9}; 10 beats 9, where a
  // text comparison would put "1.9" ahead.
  return std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end());
}

Listing listing_from_server(const RegistryServer& server, const Curated* item) {
  const bool prefer_package = item && item->prefer == "package";
  // The local variable hides the function of the same name from here on, hence the qualified call.
  const std::optional<Launch> launch = market::launch(server, prefer_package);
  Listing out;
  out.id = "mcp/" + server.name;
  out.kind = Kind::Mcp;
  out.curated = item != nullptr;
  out.name = item ? item->name : display_name(server);
  out.blurb = item ? item->blurb : server.description;
  if (item) out.category = item->category;
  out.publisher = publisher_of(server.name);
  out.version = server.version;
  out.updated_at = server.updated_at;
  // Named empty lists let both branches of the conditionals below be references to existing
  // vectors, so no input list is copied.
  static const std::vector<LaunchInput> kNoLaunchInputs;
  static const std::vector<CuratedInput> kNoCuratedInputs;
  out.inputs = merge_inputs(launch ? launch->inputs : kNoLaunchInputs, item ? item->inputs : kNoCuratedInputs);
  if (item) {
    out.tools = item->tools;
    out.tokens = item->tokens;
  }
  out.command = launch ? command_text(*launch) : "";
  if (launch) out.permissions.push_back(consent_origin(*launch));
  if (item && item->oauth) out.permissions.push_back(Permission{Permission::Login{out.name}});
  for (const Input& input : out.inputs) {
    // The name is only a guess, used for inputs that come from the catalogue alone. When the
    // launch has the input, the registry's flag replaces the guess in both directions: an
    // "API_KEY" marked as not secret adds no Secret permission.
    bool secret = mcp::is_secret_env_name(input.key);
    if (launch) {
      for (const LaunchInput& li : launch->inputs) {
        if (li.name == input.key) {
          secret = li.secret;
          break;
        }
      }
    }
    if (secret) out.permissions.push_back(Permission{Permission::Secret{input.label, input.required, {}}});
  }
  // This line needs both the tool list and the token figure; with one of them missing it is left
  // out.
  if (out.tools && out.tokens) {
    out.permissions.push_back(
        Permission{Permission::Tools{static_cast<std::uint32_t>(out.tools->size()), *out.tokens}});
  }
  if (server.repository) out.links.emplace_back(i18n::translate("Repository"), *server.repository);
  if (server.website) out.links.emplace_back(i18n::translate("Website"), *server.website);
  return out;
}

}  // namespace market
