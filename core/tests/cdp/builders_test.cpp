/*
 * Checks the JSON that is built for the Chrome DevTools Protocol as plain data, without a browser.
 * A fixed version reply is turned into a base user agent, which then feeds the user agent override
 * and the command list that leads from one emulation state to another. The tests read that list by
 * method name for its order and by parameters for its content. Where a dump is compared as text,
 * the order of the keys counts too, since the JSON type keeps insertion order. The remaining tests
 * cover request patterns, the recognition of one error and the cutting of text by bytes.
 */
#include "core/cdp/builders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/proto/live.h"
#include "core/result.h"

namespace {

using Json = nlohmann::ordered_json;
using proto::Emulation;
using proto::NetworkSpeed;
using proto::Theme;

const Json kVersion = Json::parse(R"({"protocolVersion":"1.3","product":"HeadlessChrome/156.0.8078.149",
  "revision":"@9f3b","userAgent":"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/156.0.0.0 Safari/537.36",
  "jsVersion":"15.6.75.103"})");

// Keeps the order and any repeats, so comparing the result checks the sequence of commands and not
// just which ones are there.
std::vector<std::string> methods(const Json& commands) {
  std::vector<std::string> out;
  for (const Json& c : commands) out.push_back(c["method"].get<std::string>());
  return out;
}

// Returns the parameters of the first command with that method, or null if there is none. The
// pointer leads into the list passed in, so the list must be kept in a variable for as long as the
// result is read.
const Json* find(const Json& commands, std::string_view method) {
  for (const Json& c : commands) {
    if (c["method"] == method) return &c["params"];
  }
  return nullptr;
}

// The flag only adds to the list: documents are caught either way, and true appends XHR and Fetch
// after them.
TEST(CdpBuilders, FetchPatterns) {
  EXPECT_EQ(R"({"patterns":[{"urlPattern":"*","resourceType":"Document","requestStage":"Request"}]})",
            cdp::enable_fetch(false).dump());
  EXPECT_EQ(R"({"patterns":[{"urlPattern":"*","resourceType":"Document","requestStage":"Request"},)"
            R"({"urlPattern":"*","resourceType":"XHR","requestStage":"Request"},)"
            R"({"urlPattern":"*","resourceType":"Fetch","requestStage":"Request"}]})",
            cdp::enable_fetch(true).dump());
}

// Both features are present in every result, with an empty value where nothing is asked for, so a
// caller always gets a complete list.
TEST(CdpBuilders, MediaFeatures) {
  struct Case {
    // In the rows below 1 and 3 lead to "reduce", while 0 and 2 leave the value empty. The theme
    // is handled independently of it.
    std::uint8_t motion;
    Theme theme;
    const char* scheme;
    const char* reduce;
  };
  const Case cases[] = {
      {2, Theme::System, "", ""}, {1, Theme::Dark, "dark", "reduce"}, {2, Theme::Light, "light", ""},
      {0, Theme::Dark, "dark", ""}, {3, Theme::System, "", "reduce"},
  };
  for (const Case& c : cases) {
    const Json got = cdp::media_features(c.motion, c.theme);
    EXPECT_EQ(Json::parse(std::string(R"([{"name":"prefers-color-scheme","value":")") + c.scheme +
                          R"("},{"name":"prefers-reduced-motion","value":")" + c.reduce + R"("}])"),
              got)
        << int(c.motion);
  }
}

// "HeadlessChrome" becomes "Chrome" and the rest of the user agent stays as it was. The metadata
// has to tell the same story, so it is built from the same reply.
TEST(CdpBuilders, BaseUserAgentHidesHeadless) {
  const Json base = cdp::base_user_agent(kVersion);
  EXPECT_EQ("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36",
            base["userAgent"]);
  const Json& meta = base["userAgentMetadata"];
  // The brand's version is just the major number, 156, taken from the product's 156.0.8078.149.
  // The complete number goes into fullVersionList.
  EXPECT_EQ(R"([{"brand":"Chromium","version":"156"},{"brand":"Not_A Brand","version":"24"}])", meta["brands"].dump());
  EXPECT_EQ("156.0.8078.149", meta["fullVersionList"][0]["version"]);
  EXPECT_EQ("Linux", meta["platform"]);
  EXPECT_EQ(false, meta["mobile"]);
  // Without a product there is no metadata to make; without anything, nothing.
  EXPECT_EQ(R"({"userAgent":"x Chrome/1"})", cdp::base_user_agent(Json::parse(R"({"userAgent":"x HeadlessChrome/1"})")).dump());
  EXPECT_EQ("{}", cdp::base_user_agent(Json()).dump());
}

// The mobile flag switches the whole user agent to Android, and the width then separates phone
// from tablet: 390 and 599 are phones, 800 is a tablet. Only a phone has the word "Mobile" and the
// mobile mark in its metadata.
TEST(CdpBuilders, UserAgentOverride) {
  const Json base = cdp::base_user_agent(kVersion);
  struct Case {
    const char* name;
    Json base;
    std::uint16_t width;
    bool mobile;
    std::optional<std::string> locale;
    const char* user_agent;  // null: the base's
    bool phone;
  };
  const Case cases[] = {
      {"desktop", base, 1280, false, std::nullopt, nullptr, false},
      {"phone", base, 390, true, std::nullopt,
       "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Mobile Safari/537.36",
       true},
      {"tablet", base, 800, true, "pt-BR",
       "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36",
       false},
      {"599 is a phone", base, 599, true, std::nullopt,
       "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Mobile Safari/537.36",
       true},
      {"no Chrome word", Json::parse(R"({"userAgent":"Other/1"})"), 390, true, std::nullopt,
       "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/0 Mobile Safari/537.36", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json got = cdp::user_agent_override(c.base, c.width, 700, c.mobile, c.locale);
    // Both branches must have the same type, so the literal is wrapped in Json. A null pointer
    // means that the base's user agent is expected unchanged.
    EXPECT_EQ(c.user_agent ? Json(c.user_agent) : c.base["userAgent"], got["userAgent"]);
    if (c.mobile) {
      const Json& meta = got["userAgentMetadata"];
      EXPECT_EQ("Android", meta["platform"]);
      EXPECT_EQ("10.0", meta["platformVersion"]);
      EXPECT_EQ("", meta["architecture"]);
      EXPECT_EQ("", meta["model"]);
      EXPECT_EQ(c.phone, meta["mobile"]);
      // One base has no metadata, and reading a missing key of a const Json is not allowed, so the
      // brands are compared only where the base has them.
      if (c.base.contains("userAgentMetadata")) {
        EXPECT_EQ(c.base["userAgentMetadata"]["brands"], meta["brands"]);
      }
    } else {
      EXPECT_EQ(c.base["userAgentMetadata"], got["userAgentMetadata"]);
    }
    if (c.locale) {
      EXPECT_EQ(*c.locale, got["acceptLanguage"]);
    } else {
      // Without a locale the key must be absent altogether, not present with an empty value.
      EXPECT_FALSE(got.contains("acceptLanguage"));
    }
  }
}

// The builder gets the state before and the state after and returns commands for the difference
// only. Equal states give an empty list, even if both emulate a phone.
TEST(CdpBuilders, EmulationSendsOnlyWhatChanges) {
  const Json base = cdp::base_user_agent(kVersion);
  Emulation none;
  Emulation phone;
  phone.viewport = std::make_tuple(std::uint16_t(390), std::uint16_t(844), true);
  Emulation dark;
  dark.theme = Theme::Dark;
  Emulation calm;
  calm.reduced_motion = true;
  Emulation calm_off;
  // Motion set to false differs from motion left unset, but it has the same effect, so no command
  // is expected. The normal network below is the same case.
  calm_off.reduced_motion = false;
  Emulation brazil;
  brazil.locale = "pt-BR";
  Emulation lisbon;
  lisbon.timezone = "Europe/Lisbon";
  Emulation slow;
  slow.network = NetworkSpeed::Slow;
  Emulation normal;
  normal.network = NetworkSpeed::Normal;
  Emulation desktop;
  desktop.viewport = std::make_tuple(std::uint16_t(1280), std::uint16_t(800), false);
  // Starts as a copy of the phone, so the viewport is included and every setting differs from the
  // empty state.
  Emulation all = phone;
  all.theme = Theme::Light;
  all.locale = "es";
  all.timezone = "UTC";
  all.network = NetworkSpeed::Offline;

  struct Case {
    const char* name;
    // The states are held by reference, so they have to be declared before the table and outlive
    // it.
    const Emulation& from;
    const Emulation& to;
    std::vector<std::string> methods;
  };
  // One setting can need several commands. A locale also renews the user agent, which carries the
  // accepted language, and a network speed needs two commands. A desktop size needs only the
  // metrics, because its mobile flag is false just as in the empty state.
  const Case cases[] = {
      {"nothing", none, none, {}},
      {"the same phone", phone, phone, {}},
      {"a phone", none, phone,
       {"Emulation.setDeviceMetricsOverride", "Emulation.setTouchEmulationEnabled", "Emulation.setUserAgentOverride"}},
      {"back from a phone", phone, none,
       {"Emulation.setDeviceMetricsOverride", "Emulation.setTouchEmulationEnabled", "Emulation.setUserAgentOverride"}},
      {"a desktop size", none, desktop, {"Emulation.setDeviceMetricsOverride"}},
      {"a theme", none, dark, {"Emulation.setEmulatedMedia"}},
      {"reduced motion", none, calm, {"Emulation.setEmulatedMedia"}},
      {"reduced motion off is no motion", none, calm_off, {}},
      {"a locale", none, brazil, {"Emulation.setUserAgentOverride", "Emulation.setLocaleOverride"}},
      {"a time zone", none, lisbon, {"Emulation.setTimezoneOverride"}},
      {"a slow network", none, slow,
       {"Network.emulateNetworkConditionsByRule", "Network.overrideNetworkState"}},
      {"a normal network is none", none, normal, {}},
      {"everything, in order", none, all,
       {"Emulation.setDeviceMetricsOverride", "Emulation.setTouchEmulationEnabled", "Emulation.setUserAgentOverride",
        "Emulation.setEmulatedMedia", "Emulation.setLocaleOverride", "Emulation.setTimezoneOverride",
        "Network.emulateNetworkConditionsByRule", "Network.overrideNetworkState"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.methods, methods(cdp::apply_emulation(base, c.from, c.to)));
  }
}

// Goes from nothing to a full set and back again, so each command is seen both setting a value and
// undoing it.
TEST(CdpBuilders, EmulationParams) {
  const Json base = cdp::base_user_agent(kVersion);
  Emulation phone;
  phone.viewport = std::make_tuple(std::uint16_t(390), std::uint16_t(844), true);
  phone.locale = "pt-BR";
  phone.theme = Theme::Dark;
  phone.timezone = "Europe/Lisbon";
  phone.network = NetworkSpeed::Offline;
  const Json there = cdp::apply_emulation(base, Emulation{}, phone);
  EXPECT_EQ(R"({"width":390,"height":844,"deviceScaleFactor":0,"mobile":true,"screenWidth":390,"screenHeight":844})",
            find(there, "Emulation.setDeviceMetricsOverride")->dump());
  EXPECT_EQ(R"({"enabled":true,"maxTouchPoints":5})", find(there, "Emulation.setTouchEmulationEnabled")->dump());
  // The expected value comes from the builder that UserAgentOverride tests on its own. This line
  // only checks that width, height, mobile flag and locale are handed through.
  EXPECT_EQ(cdp::user_agent_override(base, 390, 844, true, "pt-BR"), *find(there, "Emulation.setUserAgentOverride"));
  EXPECT_EQ(R"({"locale":"pt-BR"})", find(there, "Emulation.setLocaleOverride")->dump());
  EXPECT_EQ(R"({"timezoneId":"Europe/Lisbon"})", find(there, "Emulation.setTimezoneOverride")->dump());
  // The colour scheme is the first of the two features, in the order fixed by MediaFeatures.
  EXPECT_EQ("dark", (*find(there, "Emulation.setEmulatedMedia"))["features"][0]["value"]);
  EXPECT_EQ(true, (*find(there, "Network.emulateNetworkConditionsByRule"))["offline"]);
  EXPECT_EQ(true, (*find(there, "Network.overrideNetworkState"))["offline"]);

  // Going back clears each setting rather than leaving it.
  const Json back = cdp::apply_emulation(base, phone, Emulation{});
  // An empty state has no size of its own, so going back sends 1280 by 800 with mobile off.
  EXPECT_EQ(R"({"width":1280,"height":800,"deviceScaleFactor":0,"mobile":false,"screenWidth":1280,"screenHeight":800})",
            find(back, "Emulation.setDeviceMetricsOverride")->dump());
  EXPECT_EQ(R"({"enabled":false})", find(back, "Emulation.setTouchEmulationEnabled")->dump());
  // The way back sends the complete base, metadata included, and no accepted language is left over
  // from the phone.
  EXPECT_EQ(base, *find(back, "Emulation.setUserAgentOverride"));
  EXPECT_EQ("{}", find(back, "Emulation.setLocaleOverride")->dump());
  EXPECT_EQ(R"({"timezoneId":""})", find(back, "Emulation.setTimezoneOverride")->dump());
  EXPECT_EQ(R"({"offline":false,"matchedNetworkConditions":[]})",
            find(back, "Network.emulateNetworkConditionsByRule")->dump());
  // The numbers are floating point and print as 0.0 and -1.0. Building them from integers would
  // give 0 and -1 and change this text.
  EXPECT_EQ(R"({"offline":false,"latency":0.0,"downloadThroughput":-1.0,"uploadThroughput":-1.0})",
            find(back, "Network.overrideNetworkState")->dump());

  // Without a user agent to start from, none is overridden.
  EXPECT_EQ(nullptr, find(cdp::apply_emulation(Json::object(), Emulation{}, phone), "Emulation.setUserAgentOverride"));
}

// Both the method and the message have to match: another error from the same method and the same
// message from another method are each refused.
TEST(CdpBuilders, LocaleOverrideTaken) {
  struct Case {
    const char* method;
    const char* error;
    bool taken;
  };
  const Case cases[] = {
      {"Emulation.setLocaleOverride", "Another locale override is already in effect", true},
      {"Emulation.setLocaleOverride", "Invalid locale", false},
      {"Emulation.setTimezoneOverride", "Another locale override is already in effect", false},
  };
  for (const Case& c : cases) {
    // The message is wrapped with the method as context, as an error that has passed through a
    // caller would be, so it must still be recognised inside the wrapping.
    EXPECT_EQ(c.taken, cdp::locale_override_taken(c.method, Error(c.error).context(c.method))) << c.method << c.error;
  }
}

// The limit applies to the bytes kept from the text. The mark comes on top, so "abcde…" is longer
// than its limit of 5, and text that fits gets no mark.
TEST(CdpBuilders, CutBytes) {
  // With a limit of 240 the bytes 0 to 239 would fit, which is only the first half of é, so the
  // whole character is dropped. With 241 both halves fit and it stays.
  const std::string two_across = std::string(239, 'a') + "\xC3\xA9" + std::string(9, 'b');  // é at bytes 239-240
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string want;
  };
  // In the four-byte row a limit of 6 has room for one character and half of the next, so 4 bytes
  // are kept. With a limit of 2 not even one fits and only the mark is left. Bytes that are not
  // valid UTF-8 count singly, so the cut always finds a place to stop.
  const Case cases[] = {
      {"short", "abc", 5, "abc"},
      {"exact", "abcde", 5, "abcde"},
      {"longer", "abcdef", 5, "abcde…"},
      {"a character across the limit", two_across, 240, std::string(239, 'a') + "…"},
      {"a character ending at the limit", two_across, 241, std::string(239, 'a') + "\xC3\xA9…"},
      {"a four-byte character", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 6, "\xF0\x9F\x98\x80…"},
      {"nothing fits", "\xF0\x9F\x98\x80x", 2, "…"},
      {"bad bytes count one each", "\xFF\xFF\xFFz", 2, "\xFF\xFF…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, cdp::cut_bytes(c.text, c.max));
  }
}

}  // namespace
