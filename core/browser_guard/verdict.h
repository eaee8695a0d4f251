// core/browser_guard/verdict.h: what an agent's browser may do. Before a
// page opens an address, sends a form, downloads a file, types into a
// protected field, runs a script or takes a local file, the request guard
// asks describe_browser_risk: let it happen, refuse it with a reason the
// agent is told, or hold it and ask the user with one sentence in the
// user's language. Fixed rules over the address, the project folder, this
// computer's addresses, the project's allowed sites, the hosts the user
// allowed and the daemon's browser control ports. No locks, no input or
// output beyond resolving file paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/proto/session_parts.h"

namespace browser_guard {

// One action of an agent's browser.
struct Navigate {
  std::string url;
};
struct SendForm {
  std::optional<std::string> form_name;  // as the page names the form
  std::string url;                       // where the data goes
  std::string method;
};
struct Download {
  std::string url;
  std::string file_name;
  std::optional<std::uint64_t> size;  // bytes
};
struct TypeInField {
  std::uint8_t protection = 4;  // guard::field_protection's class; 3 a frame of another site
  std::string url;              // the page's address
};
struct Eval {
  std::string url;  // the page the script would run in
};
struct OpenFile {
  std::optional<std::string> page;  // the page the file is handed to; none: the browser opens it
  std::filesystem::path path;
};
using BrowserAction = std::variant<Navigate, SendForm, Download, TypeInField, Eval, OpenFile>;

// What the caller knows about the agent's browser. Hosts in the lists are in
// normalize_host's form: they are compared exactly.
struct GuardContext {
  std::filesystem::path project;
  std::vector<std::string> own_addresses;
  std::vector<std::string> site_hosts;     // the project's allowed sites
  std::vector<std::string> allowed_hosts;  // what the user allowed this browser
  std::vector<std::uint16_t> control_ports;
  bool user_acting = false;  // the user's own use of the browser
};

// Why an action is refused.
struct BlockReason {
  enum class Kind : std::uint8_t { ThirdPartyLogin, RealPayment, ProtectedField, EvalOutside, Scheme, ControlPort };
  Kind kind = Kind::Scheme;
  // The host (ThirdPartyLogin, RealPayment, EvalOutside), the scheme
  // (Scheme, maybe empty), or host and port (ControlPort).
  std::string text;
  std::uint8_t protection = 0;  // ProtectedField: 0 to 3

  // The short translated label of the activity log: "third-party login",
  // "real payment", "protected field", "eval outside this Mac", or
  // "internal page" for a scheme and a control port.
  std::string label() const;
  bool operator==(const BlockReason&) const = default;
};

// An action held for the user's answer.
struct SiteAsk {
  enum class Kind : std::uint8_t { Navigate, SendForm, Download, OpenFile };
  std::string host;  // with kind, the key joining identical pending asks; "" for a file
  permission::Request request;
  Kind kind = Kind::Navigate;

  // Undo Nothing and verdict Safe for a navigation; undo No and verdict
  // Unknown for every other kind; nothing allowed or denied yet, held.
  static SiteAsk make(Kind kind, std::string host, std::string sentence, std::string subject, permission::Risk risk,
                      std::optional<std::string> rule);
};

struct Allow {
  bool operator==(const Allow&) const = default;
};
using SiteVerdict = std::variant<Allow, BlockReason, SiteAsk>;

SiteVerdict describe_browser_risk(const BrowserAction& action, const GuardContext& context);

// " (" + proto::format_bytes of the size + ")".
std::string size_suffix(std::uint64_t bytes);

// The path of a "file:" address: without "file://" and a "localhost" after
// it, cut at "?" or "#", "%xx" decoded, invalid UTF-8 replaced.
std::string file_url_path(std::string_view address);

// Whether a download's file name says it runs as a program once opened.
bool is_executable_name(std::string_view file_name);

}  // namespace browser_guard
