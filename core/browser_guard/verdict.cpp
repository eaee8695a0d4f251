/*
 * Decides whether a browser action is allowed, refused or held for the user's answer.
 * describe_browser_risk lets the user's own actions through and sends each other one to the rule
 * function for its type. The rules read the address into parts and test them in a fixed order,
 * where the first match wins: control ports come before the allowance for local pages, and that
 * comes before the blocks on logins and payments. What no rule settles becomes a SiteAsk for
 * navigations, forms, downloads and files, or a refusal for protected fields and scripts. The
 * caller's context is read and not changed.
 */
#include "core/browser_guard/verdict.h"

#include <system_error>
#include <utility>

#include "core/browser_guard/services.h"
#include "core/browser_guard/web_url.h"
#include "core/browser_guard/url.h"
#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace browser_guard {
namespace {

namespace fs = std::filesystem;

// This limit holds for a file's path both in the question's sentence and in its subject.
constexpr std::size_t kShownPath = 160;

bool web_scheme(std::string_view scheme) {
  // The match is exact. Callers pass the scheme from Seen, which the hand split has already put in
  // lower case.
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

bool listed(const std::vector<std::string>& hosts, std::string_view host) {
  for (const std::string& h : hosts) {
    if (h.size() == host.size() && h == host) return true;
  }
  return false;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change, by their distance from "a": "post" becomes "POST", and other
    // bytes stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// For the kinds that carry a text. The protection class stays 0 here, so type_in_field builds its
// own BlockReason.
BlockReason reason(BlockReason::Kind kind, std::string text) { return BlockReason{kind, std::move(text), 0}; }

// The path as the file system names it (links resolved), else as given.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  // The overload with an error code reports a path that cannot be resolved, such as a missing
  // file, without throwing. An empty project path fails too and stays empty, which inside() relies
  // on.
  fs::path real = fs::canonical(path, error);
  return error ? path : real;
}

bool inside(const fs::path& file, const fs::path& folder) {
  if (folder.empty()) return false;  // no project: no file is the project's
  // The paths are compared part by part and not as text, so "/work/app2/x" is not inside
  // "/work/app". The folder itself counts as inside.
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    // A path ending in "/" yields a last, empty part. Without this test it would be compared with
    // the file's next part, and every file below the folder would fail.
    if (d->empty() && std::next(d) == folder.end()) break;  // a trailing "/"
    // The end of the file's path is tested before *f is read, and returning there also keeps the
    // loop from moving f past the end.
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

// An address read once for every rule: its parts, whether the browser's
// parser read it, and the port it reaches.
struct Seen {
  UrlParts parts;
  bool parsed = false;
  std::optional<std::uint16_t> port;
};

Seen see(std::string_view address) {
  Seen seen;
  if (std::optional<WebUrl> web = parse_web_url(address)) {
    seen.parsed = true;
    // The port is worked out before the parts are moved out below, because the default depends on
    // web->scheme. The parser reads just http, https, ws and wss, so whatever is not http or ws
    // has 443.
    seen.port = web->port ? web->port : (web->scheme == "http" || web->scheme == "ws") ? std::optional<std::uint16_t>(80)
                                                                                        : std::optional<std::uint16_t>(443);
    seen.parts = UrlParts{std::move(web->scheme), std::move(web->host), std::move(web->rest)};
  } else {
    // Both hand readings are used directly: classify_url and url_port would each run the parser
    // again on an address it has just refused.
    seen.parts = classify_unparsed(address);
    seen.port = unparsed_port(address);
  }
  return seen;
}

// local_authority over an address already seen.
std::optional<std::string> control_port(const Seen& seen, const GuardContext& context) {
  if (!seen.port) return std::nullopt;
  bool control = false;
  for (std::uint16_t p : context.control_ports) control = control || p == *seen.port;
  if (!control) return std::nullopt;
  const std::string& h = seen.parts.host;
  const std::string_view bare =
      h.size() >= 2 && h.front() == '[' && h.back() == ']' ? std::string_view(h).substr(1, h.size() - 2) : h;
  // An IP address that is not this computer's may use the same port number freely. A name is held
  // to be a control address without being looked up.
  if (parse_ip(bare) && !is_local_normal_host(h, context.own_addresses)) return std::nullopt;
  return h + ":" + std::to_string(*seen.port);
}

SiteVerdict open_file(const OpenFile& action, const GuardContext& context) {
  // Both sides are resolved so that links cannot mislead the comparison: a link in the project
  // that leads out of it is judged by its target, and a project reached through a link still
  // contains its own files.
  if (inside(resolved(action.path), resolved(context.project))) return Allow{};
  // A question is read at a glance: a path of any length shows its ends.
  const std::string shown = proto::truncate_middle(paths::tildify(action.path), kShownPath);
  std::string sentence =
      action.page ? i18n::translate("Will send %{shown} to the page %{page}", {{"shown", shown}, {"page", short_url(*action.page)}})
                  : i18n::translate("Will open %{shown} in the browser, outside the project", {{"shown", shown}});
  // The host is empty because a file has none, and no rule is offered that could cover later
  // files. The subject carries the path as given, while the sentence has the tildified one.
  return SiteAsk::make(SiteAsk::Kind::OpenFile, "", std::move(sentence),
                       proto::truncate_middle(action.path.string(), kShownPath), permission::Risk::High,
                       std::nullopt);
}

SiteVerdict navigate(const Navigate& action, const GuardContext& context) {
  const Seen seen = see(action.url);
  const UrlParts& parts = seen.parts;
  // These schemes are settled before web_scheme, which would refuse them.
  if (parts.scheme == "data" || parts.scheme == "blob" || parts.scheme == "about") return Allow{};
  // A file address is judged like a file the browser opens itself: no page is given, so the
  // project folder decides and the sentence speaks of opening, not sending.
  if (parts.scheme == "file") return open_file(OpenFile{std::nullopt, file_url_path(action.url)}, context);
  if (!web_scheme(parts.scheme)) return reason(BlockReason::Kind::Scheme, parts.scheme);
  if (auto authority = control_port(seen, context)) {
    return reason(BlockReason::Kind::ControlPort, std::move(*authority));
  }
  // A link-local address is no page of this machine even when one of its
  // interfaces has one: it is asked about, and at High risk (cloud metadata).
  const std::string_view bare = parts.host.size() >= 2 && parts.host.front() == '['
                                    ? std::string_view(parts.host).substr(1, parts.host.size() - 2)
                                    : std::string_view(parts.host);
  const std::optional<IpAddress> ip = parse_ip(bare);
  const bool link_local = ip && is_link_local_ip(*ip);
  // Local pages and test payments leave here, before the login and payment rules can refuse them.
  // A link-local address skips this line even when it is in own_addresses.
  if (!link_local && is_local_or_test_payment(parts.host, parts.rest, context.own_addresses)) return Allow{};
  if (is_third_party_login(parts.host, parts.rest)) return reason(BlockReason::Kind::ThirdPartyLogin, parts.host);
  if (is_real_payment(parts.host, parts.rest)) return reason(BlockReason::Kind::RealPayment, parts.host);
  // A listed host counts only in the form the browser reads the address
  // in: an address the parser refuses was split by hand, and its "host" is
  // no site the browser would reach.
  if (seen.parsed && (listed(context.site_hosts, parts.host) || listed(context.allowed_hosts, parts.host))) {
    return Allow{};
  }
  // A developer sign-in provider's tenant is anyone's to register: it is
  // asked about like any other site.
  auto [subject, query_bytes] = page_with_query(action.url);
  // The only question that offers a rule, "Browser(host)". make() sets the verdict to Safe, so the
  // change below has to follow it.
  SiteAsk ask = SiteAsk::make(SiteAsk::Kind::Navigate, parts.host,
                              i18n::translate("Will open %{host} in the browser", {{"host", parts.host}}),
                              std::move(subject), link_local ? permission::Risk::High : permission::Risk::Low,
                              i18n::translate("Browser(%{host})", {{"host", parts.host}}));
  // A query can carry data out to the site, so a long one loses the Safe verdict: 64 bytes keep
  // it, 65 do not. The length is that of the full query, though the subject shows a shortened one.
  // The risk level stays Low unless the address is link-local.
  if (query_bytes > 64 || link_local) ask.request.verdict = risk::Risk::Unknown;
  return ask;
}

SiteVerdict send_form(const SendForm& action, const GuardContext& context) {
  const Seen seen = see(action.url);
  const UrlParts& parts = seen.parts;
  // The order is that of navigate, but the lists of allowed sites are not consulted: a site the
  // agent may open freely still needs an answer before it is sent data.
  if (auto authority = control_port(seen, context)) return reason(BlockReason::Kind::ControlPort, std::move(*authority));
  if (is_local_or_test_payment(parts.host, parts.rest, context.own_addresses)) return Allow{};
  if (is_third_party_login(parts.host, parts.rest)) return reason(BlockReason::Kind::ThirdPartyLogin, parts.host);
  if (is_real_payment(parts.host, parts.rest)) return reason(BlockReason::Kind::RealPayment, parts.host);
  // A name of nothing but spaces counts as no name, so the question does not show empty quotation
  // marks.
  const std::string_view name = action.form_name ? proto::trim(*action.form_name) : std::string_view();
  std::string sentence =
      name.empty() ? i18n::translate("Will send data to %{host}", {{"host", parts.host}})
                   : i18n::translate("Will send the form “%{name}” to %{host}",
                                     {{"name", proto::truncate(name, 60)}, {"host", parts.host}});
  std::string subject = upper(action.method) + " " + proto::truncate(without_user(action.url), 200);
  return SiteAsk::make(SiteAsk::Kind::SendForm, parts.host, std::move(sentence), std::move(subject),
                       permission::Risk::High, std::nullopt);
}

SiteVerdict download(const Download& action, const GuardContext& context) {
  const Seen seen = see(action.url);
  const UrlParts& parts = seen.parts;
  if (auto authority = control_port(seen, context)) return reason(BlockReason::Kind::ControlPort, std::move(*authority));
  // Content of these schemes is made in the browser and not fetched from a site, so there is no
  // host to ask about.
  if (parts.scheme == "data" || parts.scheme == "blob") return Allow{};
  if (is_local_or_test_payment(parts.host, parts.rest, context.own_addresses)) return Allow{};
  if (is_third_party_login(parts.host, parts.rest)) return reason(BlockReason::Kind::ThirdPartyLogin, parts.host);
  if (is_real_payment(parts.host, parts.rest)) return reason(BlockReason::Kind::RealPayment, parts.host);
  std::string sentence = i18n::translate(
      "Will download %{name}%{size} from %{host}",
      {{"name", proto::truncate(action.file_name, 80)},
       {"size", action.size ? size_suffix(*action.size) : std::string()},
       {"host", parts.host}});
  // A program runs as soon as it is opened: that is more than a file.
  const permission::Risk risk = is_executable_name(action.file_name) ? permission::Risk::High : permission::Risk::Medium;
  return SiteAsk::make(SiteAsk::Kind::Download, parts.host, std::move(sentence),
                       proto::truncate(without_user(action.url), 200), risk,
                       std::nullopt);
}

SiteVerdict type_in_field(const TypeInField& action, const GuardContext& context) {
  // Class 4 passes on any page. The lower classes go on to the tests of the page's address.
  if (action.protection == 4) return Allow{};
  if (action.url.starts_with("about:") || action.url.starts_with("data:")) return Allow{};
  const UrlParts parts = classify_url(action.url);
  if (is_local_or_test_payment(parts.host, parts.rest, context.own_addresses)) return Allow{};
  // There is no question for this action: outside local and test payment pages a protected field
  // is refused, and the class goes along so that the reason can tell which kind it was.
  return BlockReason{BlockReason::Kind::ProtectedField, "", action.protection};
}

SiteVerdict eval(const Eval& action, const GuardContext& context) {
  const UrlParts parts = classify_url(action.url);
  if (parts.scheme == "data" || parts.scheme == "blob" || parts.scheme == "about") return Allow{};
  // Stricter than the other rules: neither a test payment page nor a listed site is enough, the
  // host itself must be this computer. Everything else is refused without a question. The host
  // comes from classify_url, so it need not be normalised again.
  if (is_local_normal_host(parts.host, context.own_addresses)) return Allow{};
  return reason(BlockReason::Kind::EvalOutside, parts.host);
}

}  // namespace

std::string BlockReason::label() const {
  // The switch has no default, so a compiler can warn when a new kind lacks a label. The return
  // after it covers a value that is none of the enumerators.
  switch (kind) {
    case Kind::ThirdPartyLogin: return i18n::translate("third-party login");
    case Kind::RealPayment: return i18n::translate("real payment");
    case Kind::ProtectedField: return i18n::translate("protected field");
    case Kind::EvalOutside: return i18n::translate("eval outside this Mac");
    case Kind::Scheme:
    case Kind::ControlPort: return i18n::translate("internal page");
  }
  return i18n::translate("internal page");
}

SiteAsk SiteAsk::make(Kind kind, std::string host, std::string sentence, std::string subject, permission::Risk risk,
                      std::optional<std::string> rule) {
  SiteAsk ask;
  ask.host = std::move(host);
  ask.kind = kind;
  ask.request.sentence = std::move(sentence);
  ask.request.risk = risk;
  ask.request.subject = std::move(subject);
  ask.request.rule = std::move(rule);
  ask.request.allowed = 0;
  // Both counters start at zero and held is set, so the request begins as one still waiting for
  // its answer.
  ask.request.denied = 0;
  ask.request.held = true;
  // Opening a page leaves nothing to undo and starts as Safe. A sent form, a download or a file
  // handed over cannot be taken back, so these start as Unknown. A caller with a reason to doubt a
  // navigation changes the verdict afterwards.
  const bool navigation = kind == Kind::Navigate;
  ask.request.undo = navigation ? permission::Undo::Nothing : permission::Undo::No;
  ask.request.verdict = navigation ? risk::Risk::Safe : risk::Risk::Unknown;
  return ask;
}

SiteVerdict describe_browser_risk(const BrowserAction& action, const GuardContext& context) {
  // This comes before every rule, control ports and payments included, so user_acting must be set
  // only for the user's own actions.
  if (context.user_acting) return Allow{};
  return std::visit(
      [&](const auto& a) -> SiteVerdict {
        using T = std::decay_t<decltype(a)>;
        // Just the branch for the actual type is compiled. A new alternative of BrowserAction
        // needs its own branch here, or the lambda would reach its end without returning a
        // verdict.
        if constexpr (std::is_same_v<T, Navigate>) return navigate(a, context);
        if constexpr (std::is_same_v<T, SendForm>) return send_form(a, context);
        if constexpr (std::is_same_v<T, Download>) return download(a, context);
        if constexpr (std::is_same_v<T, TypeInField>) return type_in_field(a, context);
        if constexpr (std::is_same_v<T, Eval>) return eval(a, context);
        if constexpr (std::is_same_v<T, OpenFile>) return open_file(a, context);
      },
      action);
}

std::string size_suffix(std::uint64_t bytes) { return " (" + proto::format_bytes(bytes) + ")"; }

std::string file_url_path(std::string_view address) {
  std::string_view text = address;
  if (text.size() > 6 && text.starts_with("file://")) text.remove_prefix(7);
  if (text.size() > 8 && text.starts_with("localhost")) text.remove_prefix(9);
  // The cut comes before the decoding, so an encoded "%3F" or "%23" stays part of the file's name
  // and does not end the path.
  text = text.substr(0, text.find_first_of("?#"));
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hexadecimal, else the "%" is copied as it stands: "100%" and
    // "%zz" stay unchanged. "%20" gives 2 * 16 + 0 = 32, a space, and i moves past both digits.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Checked after all bytes are decoded, since one character may be spread over several escapes:
  // "%C3%A9" is valid only as a pair.
  return utf8::sanitize(bytes);
}

bool is_executable_name(std::string_view file_name) {
  // Only what follows the last dot counts: "report.pdf.exe" is a program, "setup.exe.txt" is not.
  // A name without a dot, such as "run", is not one either.
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = central::uc::ascii_lower(file_name.substr(dot + 1));
  for (std::string_view kind : {"exe", "msi", "msix", "bat", "cmd", "com", "scr", "ps1", "vbs", "jar", "sh", "bash",
                                "command", "run", "bin", "deb", "rpm", "appimage", "dmg", "pkg", "app", "apk", "xapk"}) {
    if (extension == kind) return true;
  }
  return false;
}

}  // namespace browser_guard
