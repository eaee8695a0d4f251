// core/cdp/builders.h: the parameters of the DevTools commands that set a
// page up: request interception, the emulated device, user agent, media,
// locale, time zone and network. Pure functions: they send nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

class Error;
namespace proto {
struct Emulation;
enum class Theme : std::uint8_t;
}  // namespace proto

namespace cdp {

using Json = nlohmann::ordered_json;

// The params of Fetch.enable: every document request paused at the request
// stage, and with `api_requests` every XHR and fetch request too.
Json enable_fetch(bool api_requests);

// The `features` of Emulation.setEmulatedMedia: "prefers-color-scheme"
// "light" or "dark" for those themes, and "prefers-reduced-motion" "reduce"
// when the low bit of `reduced_motion` is set (1 on, 2 not set); an empty
// value clears a feature.
Json media_features(std::uint8_t reduced_motion, proto::Theme theme);

// The base user-agent record of a browser, from its Browser.getVersion
// result: its `userAgent` with "HeadlessChrome" made "Chrome" (pages must not
// see that they run headless), and `userAgentMetadata` from its `product`.
Json base_user_agent(const Json& version);

// The params of Emulation.setUserAgentOverride for a page of `width` by
// `height` CSS pixels: the base record, with an Android phone's (below 600
// pixels) or tablet's user agent and metadata when `mobile`, and
// `acceptLanguage` when a locale is given.
Json user_agent_override(const Json& base, std::uint16_t width, std::uint16_t height, bool mobile,
                         const std::optional<std::string>& locale);

// The commands that move a page from emulating `from` to emulating `to`, in
// this order and only for what differs: device metrics, touch, user agent,
// media features, locale, time zone, network. An array of
// {"method", "params"} objects; `base` is the connection's user-agent record.
// No viewport means 1280 x 800 on a desktop.
Json apply_emulation(const Json& base, const proto::Emulation& from, const proto::Emulation& to);

// True when `error` of `method` says another session of the page already
// set a locale, which leaves the page in that locale: the caller counts the
// command as done.
bool locale_override_taken(std::string_view method, const Error& error);

// `text` when it has at most `max` bytes; else its longest prefix of at most
// `max` bytes that ends on a character boundary, followed by "…".
std::string cut_bytes(std::string_view text, std::size_t max);

}  // namespace cdp
