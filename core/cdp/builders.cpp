/*
 * Builds the JSON of DevTools commands that give a page a chosen device, look and network.
 * apply_emulation is the centre: it compares the old and new settings and appends a command for
 * each group that differs. The user agent takes its own path: base_user_agent makes a record from
 * the browser's version reply, and user_agent_override rewrites a copy of it for mobile pages and
 * adds the language. The caller sends the results and has to remember which settings a page
 * already has.
 */
#include "core/cdp/builders.h"

#include <tuple>

#include <nlohmann/json.hpp>

#include "core/proto/live.h"
#include "core/result.h"
#include "core/utf8.h"

namespace cdp {
namespace {

// What the page looks like without a viewport of its own.
constexpr std::uint16_t kDesktopWidth = 1280;
constexpr std::uint16_t kDesktopHeight = 800;
// Below this width a mobile page is a phone, else a tablet.
constexpr std::uint16_t kPhoneWidth = 600;

// The connection the "slow" network stands for: latency in ms, throughput
// in bytes per second (DevTools' own 3G preset).
constexpr double kSlowLatency = 562.5;
constexpr double kSlowDown = 180000;
constexpr double kSlowUp = 84375;

// The defaults describe a page without a viewport, so the code that compares and fills in sizes
// needs no separate case for it.
struct Screen {
  std::uint16_t width = kDesktopWidth;
  std::uint16_t height = kDesktopHeight;
  bool mobile = false;
};

Screen screen_of(const proto::Emulation& e) {
  if (!e.viewport) return {};
  return {std::get<0>(*e.viewport), std::get<1>(*e.viewport), std::get<2>(*e.viewport)};
}

// Unset and false share code 2, so going from one to the other sends no media command.
std::uint8_t reduced_motion_code(const proto::Emulation& e) { return e.reduced_motion.value_or(false) ? 1 : 2; }

Json command(std::string method, Json params) {
  Json c = Json::object();
  c["method"] = std::move(method);
  c["params"] = std::move(params);
  return c;
}

// The first word of `user_agent` that begins with "Chrome/".
std::string chrome_word(const Json& base) {
  // A missing or non-string user agent falls back to "Chrome/0", which keeps the mobile user agent
  // built from it well formed.
  const auto ua = base.find("userAgent");
  if (ua == base.end() || !ua->is_string()) return "Chrome/0";
  std::string_view rest = ua->get_ref<const std::string&>();
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    if (word.starts_with("Chrome/")) return std::string(word);
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return "Chrome/0";
}

Json brand(std::string name, std::string version) {
  Json b = Json::object();
  b["brand"] = std::move(name);
  b["version"] = std::move(version);
  return b;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty: it would match at every position and the loop would
  // not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Network.emulateNetworkConditionsByRule and Network.overrideNetworkState
// for one speed.
void network_commands(proto::NetworkSpeed speed, Json& out) {
  const bool offline = speed == proto::NetworkSpeed::Offline;
  const bool slow = speed == proto::NetworkSpeed::Slow;
  Json conditions = Json::object();
  conditions["offline"] = offline;
  conditions["latency"] = slow ? kSlowLatency : 0.0;
  // -1 means no limit to DevTools, while 0 is what goes with being offline.
  conditions["downloadThroughput"] = slow ? kSlowDown : offline ? 0.0 : -1.0;
  conditions["uploadThroughput"] = slow ? kSlowUp : offline ? 0.0 : -1.0;

  Json rule = Json::object();
  rule["urlPattern"] = "";
  rule["latency"] = conditions["latency"];
  rule["downloadThroughput"] = conditions["downloadThroughput"];
  rule["uploadThroughput"] = conditions["uploadThroughput"];
  Json by_rule = Json::object();
  by_rule["offline"] = offline;
  // Normal speed sends an empty rule list instead of a rule with open limits.
  by_rule["matchedNetworkConditions"] = speed == proto::NetworkSpeed::Normal ? Json::array() : Json::array({rule});
  out.push_back(command("Network.emulateNetworkConditionsByRule", std::move(by_rule)));
  // This has to come last: `conditions` is moved away here, and the rule above copies its values
  // from it.
  out.push_back(command("Network.overrideNetworkState", std::move(conditions)));
}

}  // namespace

Json enable_fetch(bool api_requests) {
  Json patterns = Json::array();
  for (const char* type : {"Document", "XHR", "Fetch"}) {
    Json p = Json::object();
    p["urlPattern"] = "*";
    p["resourceType"] = type;
    p["requestStage"] = "Request";
    patterns.push_back(std::move(p));
    // "Document" stands first in the list, so leaving after one pass yields the document pattern
    // alone.
    if (!api_requests) break;
  }
  Json params = Json::object();
  params["patterns"] = std::move(patterns);
  return params;
}

Json media_features(std::uint8_t reduced_motion, proto::Theme theme) {
  Json scheme = Json::object();
  scheme["name"] = "prefers-color-scheme";
  scheme["value"] = theme == proto::Theme::Light ? "light" : theme == proto::Theme::Dark ? "dark" : "";
  Json motion = Json::object();
  motion["name"] = "prefers-reduced-motion";
  motion["value"] = (reduced_motion & 1) ? "reduce" : "";
  return Json::array({std::move(scheme), std::move(motion)});
}

Json base_user_agent(const Json& version) {
  Json record = Json::object();
  // Each early return hands back what is known so far: an empty record, or one with the user agent
  // but no metadata. apply_emulation sends no user agent command for a record without "userAgent".
  if (!version.is_object()) return record;
  const auto ua = version.find("userAgent");
  if (ua != version.end() && ua->is_string()) {
    record["userAgent"] = replace_all(ua->get<std::string>(), "HeadlessChrome", "Chrome");
  }
  const auto product = version.find("product");
  if (product == version.end() || !product->is_string()) return record;
  const std::string& text = product->get_ref<const std::string&>();
  const std::size_t slash = text.find('/');
  // A product without a slash, or with nothing behind it, carries no version.
  // "Chrome/120.0.6099.5" gives the full version "120.0.6099.5" and the major version "120".
  if (slash == std::string::npos || slash + 1 >= text.size()) return record;
  const std::string full = text.substr(slash + 1);
  const std::string major = full.substr(0, full.find('.'));
#if defined(__aarch64__) || defined(__arm__)
  const char* architecture = "arm";
#else
  const char* architecture = "x86";
#endif
  Json meta = Json::object();
  meta["brands"] = Json::array({brand("Chromium", major), brand("Not_A Brand", "24")});
  meta["fullVersionList"] = Json::array({brand("Chromium", full), brand("Not_A Brand", "24.0.0.0")});
  meta["platform"] = "Linux";
  meta["platformVersion"] = "";
  meta["architecture"] = architecture;
  meta["model"] = "";
  meta["mobile"] = false;
  meta["bitness"] = sizeof(void*) == 8 ? "64" : "32";
  record["userAgentMetadata"] = std::move(meta);
  return record;
}

Json user_agent_override(const Json& base, std::uint16_t width, std::uint16_t height, bool mobile,
                         const std::optional<std::string>& locale) {
  (void)height;  // phones and tablets are told apart by width alone
  // Works on a copy, so one base record can serve many pages and a return to desktop finds the
  // original values again.
  Json params = base.is_object() ? base : Json::object();
  if (mobile) {
    const bool phone = width < kPhoneWidth;
    params["userAgent"] = "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) " +
                          chrome_word(base) + " " + (phone ? "Mobile " : "") + "Safari/537.36";
    // The brand lists of the base record stay in place; the fields below replace the desktop ones.
    // When the base has no metadata, operator[] creates a null, which becomes an object here.
    Json& meta = params["userAgentMetadata"];
    if (!meta.is_object()) meta = Json::object();
    meta["platform"] = "Android";
    meta["platformVersion"] = "10.0";
    meta["architecture"] = "";
    meta["model"] = "";
    // A tablet reports false here although the page itself is emulated as mobile.
    meta["mobile"] = phone;
  }
  if (locale) params["acceptLanguage"] = *locale;
  return params;
}

// `from` must be what the page really has now: a setting that is equal in both is not sent, so a
// wrong `from` leaves the page with an old value.
Json apply_emulation(const Json& base, const proto::Emulation& from, const proto::Emulation& to) {
  Json out = Json::array();
  const Screen was = screen_of(from);
  const Screen now = screen_of(to);

  // Compares the viewports as given, not the resulting sizes: going from none to an explicit 1280
  // x 800 desktop still sends the metrics.
  if (from.viewport != to.viewport) {
    Json metrics = Json::object();
    metrics["width"] = now.width;
    metrics["height"] = now.height;
    metrics["deviceScaleFactor"] = 0;  // the browser's own (2, set at launch)
    metrics["mobile"] = now.mobile;
    metrics["screenWidth"] = now.width;
    metrics["screenHeight"] = now.height;
    out.push_back(command("Emulation.setDeviceMetricsOverride", std::move(metrics)));
  }
  if (was.mobile != now.mobile) {
    Json touch = Json::object();
    touch["enabled"] = now.mobile;
    if (now.mobile) touch["maxTouchPoints"] = 5;
    out.push_back(command("Emulation.setTouchEmulationEnabled", std::move(touch)));
  }
  // The user agent depends on two facts, mobile and phone. A mobile width going from 390 to 412
  // keeps the pair, while 599 to 600 changes it; desktop widths do not matter.
  const auto agent_kind = [](const Screen& s) { return std::make_pair(s.mobile, s.mobile && s.width < kPhoneWidth); };
  // Without a user agent to start from (the browser's is not known) there
  // is nothing to override.
  const bool known = base.is_object() && base.contains("userAgent");
  // A new locale counts as well, because acceptLanguage travels in this command; one locale change
  // therefore sends both this and the locale override.
  if (known && (agent_kind(was) != agent_kind(now) || from.locale != to.locale)) {
    out.push_back(command("Emulation.setUserAgentOverride",
                          user_agent_override(base, now.width, now.height, now.mobile, to.locale)));
  }
  // One command carries both features, so a change of either sends the current value of the other
  // along.
  if (from.theme != to.theme || reduced_motion_code(from) != reduced_motion_code(to)) {
    Json media = Json::object();
    media["features"] = media_features(reduced_motion_code(to), to.theme.value_or(proto::Theme::System));
    out.push_back(command("Emulation.setEmulatedMedia", std::move(media)));
  }
  if (from.locale != to.locale) {
    Json locale = Json::object();
    // Params without a locale put the browser's default back.
    if (to.locale) locale["locale"] = *to.locale;
    out.push_back(command("Emulation.setLocaleOverride", std::move(locale)));
  }
  if (from.timezone != to.timezone) {
    Json zone = Json::object();
    zone["timezoneId"] = to.timezone.value_or("");
    out.push_back(command("Emulation.setTimezoneOverride", std::move(zone)));
  }
  const proto::NetworkSpeed speed = to.network.value_or(proto::NetworkSpeed::Normal);
  // Unset and Normal are the same speed here, so a switch between them sends nothing.
  if (from.network.value_or(proto::NetworkSpeed::Normal) != speed) network_commands(speed, out);
  return out;
}

bool locale_override_taken(std::string_view method, const Error& error) {
  // The browser gives this case no value of its own to test, so it is told apart by the words of
  // the message.
  return method == "Emulation.setLocaleOverride" && error.text().find("Another locale override") != std::string::npos;
}

std::string cut_bytes(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t end = 0;
  // `at == end` accepts a character only directly behind the last accepted one, so after the first
  // that does not fit no shorter one gets in. With max 4, "aé€" takes 1 + 2 bytes, the 3 of "€"
  // would make 6, and the result is "aé…". The ellipsis comes on top of `max`.
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t at) {
    if (at + d.size <= max && at == end) end = at + d.size;
  });
  return std::string(text.substr(0, end)) + "…";
}

}  // namespace cdp
