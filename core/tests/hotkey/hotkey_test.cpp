/*
 * Checks how a stored shortcut choice becomes a label, how other programs' settings become Owner
 * records, and how registered slots are kept in hotkeys.json. A choice that matches no row falls
 * back to the first row of its table, while a setting of another program that is present but
 * unreadable yields no owner. The slot tests create a TempHome before anything else, because
 * saving, reading and mark_seen all work on the file inside it. Slots are read back as a whole or
 * not at all.
 */
#include "core/hotkey/hotkey.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "tests/support/temp_home.h"

namespace hotkey {
namespace {

using Json = nlohmann::ordered_json;

// Puts the current thread in Spanish for one scope. The destructor sets English outright and does
// not restore what was set before, so these must not be nested: the inner one would end Spanish
// for both.
struct Spanish {
  Spanish() { i18n::set_thread_override(i18n::Lang::Es); }
  ~Spanish() { i18n::set_thread_override(i18n::Lang::En); }
};

TEST(HotkeyChoose, PicksTheNamedRowElseTheFirst) {
  struct Case {
    const char* name;
    Json value;
    bool missing;
    const char* want;
  };
  const Case cases[] = {
      {"named", "command-shift-space", false, "⇧⌘Space"},
      {"second row", "control-option-space", false, "⌃⌥Space"},
      {"wrong case", "Option-Space", false, "⌥Space"},
      {"not a string", 3, false, "⌥Space"},
      {"missing", nullptr, true, "⌥Space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // label takes a pointer so that an absent setting, the null pointer, can be told from a value
    // of the wrong type such as 3. Both end at the first row.
    EXPECT_EQ(label(c.missing ? nullptr : &c.value), c.want);
  }
  // modifiers is a set of bits, so the three keys are compared as one combined value.
  EXPECT_EQ(choose(CAPTURE_KEYS, "option-command-shift-2").modifiers, kOption | kCommand | kShift);
  EXPECT_EQ(choose(LOOK_KEYS, "nothing").glyphs, "⇧⌘1");
}

TEST(HotkeyText, TranslatesOnlyTheWordSpace) {
  const Json key = "command-shift-space";
  Spanish es;
  EXPECT_EQ(label(&key), "⇧⌘Espacio");
  // No Space in this shortcut, so the glyphs stay the same in Spanish.
  EXPECT_EQ(CAPTURE_KEYS.front().text(), "⇧⌘2");
  EXPECT_EQ(voice_label(VoiceKey::RightOption, ""), "⌥ derecha");
  EXPECT_EQ(voice_label(VoiceKey::Fn, ""), "Fn");
  EXPECT_EQ(voice_label(VoiceKey::QuickKey, "⌥Espacio"), "⌥Espacio");
  EXPECT_EQ(Owner({"Raycast", 49, kOption}).why(QUICK_KEYS.front()), "Raycast ya usa ⌥Espacio: elige otro");
}

TEST(HotkeyReaders, MacosTableGivesNamedOwnersInOrder) {
  // The second parameter is the key code and the third the modifier flags: 1179648 is 1048576 +
  // 131072, Command and Shift. Entry 65 is disabled, 60 has 65535 as its key code, 61 has the
  // number 1 where true is needed, 79 lacks its flags and 80 has a negative key code. Entry x1
  // passes under the general name, as no known number names it.
  const Json table = Json::parse(R"({
    "64": {"enabled": true, "value": {"parameters": [32, 49, 1048576], "type": "standard"}},
    "65": {"enabled": false, "value": {"parameters": [32, 49, 1572864]}},
    "28": {"enabled": true, "value": {"parameters": [51, 20, 1179648]}},
    "60": {"enabled": true, "value": {"parameters": [32, 65535, 262144]}},
    "61": {"enabled": 1, "value": {"parameters": [32, 49, 786432]}},
    "79": {"enabled": true, "value": {"parameters": [65535, 123]}},
    "80": {"enabled": true, "value": {"parameters": [65535, -1, 8650752]}},
    "x1": {"enabled": true, "value": {"parameters": [65535, 123, 8650752]}}
  })");
  const std::vector<Owner> want = {
      {"Spotlight", 49, kCommand},
      {"macOS screen capture", 20, kCommand | kShift},
      {"A macOS shortcut", 123, kControl},  // the function flag 0x800000 is dropped
  };
  EXPECT_EQ(macos_owners(table), want);
  EXPECT_TRUE(macos_owners(Json::array()).empty());
}

TEST(HotkeyReaders, RaycastText) {
  struct Case {
    std::optional<std::string> text;
    std::optional<Owner> want;
  };
  // No setting at all means the default, Option-49, while a text that can't be read means no
  // owner. Modifier names must match in case and spelling, a plus before the digits is accepted,
  // and 4294967296 is 2^32, one more than 32 bits hold.
  const Case cases[] = {
      {std::nullopt, Owner{"Raycast", 49, kOption}},
      {"Option-49", Owner{"Raycast", 49, kOption}},
      {"Control-Shift-Command-+19", Owner{"Raycast", 19, kControl | kShift | kCommand}},
      {"49", Owner{"Raycast", 49, 0}},
      {"Alt-49", std::nullopt},
      {"option-49", std::nullopt},
      {"Option-", std::nullopt},
      {"Option-4294967296", std::nullopt},
      {"Option-4x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    EXPECT_EQ(raycast_owner(c.text), c.want);
  }
}

TEST(HotkeyReaders, AlfredPreferences) {
  EXPECT_EQ(alfred_owner(nullptr), (Owner{"Alfred", 49, kOption}));
  const Json good = Json::parse(R"({"key": 49, "mod": 524288, "string": "Space"})");
  EXPECT_EQ(alfred_owner(&good), (Owner{"Alfred", 49, kOption}));
  // Preferences that exist but lack a field, hold text for a number, go below zero or are no
  // object give no owner. The default is kept for a null pointer.
  for (const char* bad : {R"({"key": 49})", R"({"key": "49", "mod": 524288})", R"({"key": -1, "mod": 0})", "[49]"}) {
    SCOPED_TRACE(bad);
    const Json prefs = Json::parse(bad);
    EXPECT_EQ(alfred_owner(&prefs), std::nullopt);
  }
}

TEST(HotkeyRegistered, WritesTheDocumentedFileAndReadsItBack) {
  test_support::TempHome home;
  Registered slots;
  slots["quick"] = {"⌥Space", false, "Raycast already uses ⌥Space: pick another", false};
  slots["capture"] = {"⇧⌘2", true, std::nullopt, true};
  ASSERT_TRUE(save_registered(slots));
  // Slots come out sorted by name, so capture precedes quick although it was added second, and why
  // is left out when it has no value.
  EXPECT_EQ(home.read("hotkeys.json"), R"({
  "capture": {
    "label": "⇧⌘2",
    "ok": true,
    "seen": true
  },
  "quick": {
    "label": "⌥Space",
    "ok": false,
    "why": "Raycast already uses ⌥Space: pick another",
    "seen": false
  }
})");
  EXPECT_EQ(read_registered(), slots);
  EXPECT_EQ(std::filesystem::status(registered_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // So false does not by itself mean that the write failed.
  EXPECT_FALSE(save_registered(slots));  // the same content is not written again
}

TEST(HotkeyRegistered, AnythingMalformedReadsAsEmpty) {
  test_support::TempHome home;
  struct Case {
    const char* name;
    const char* text;
    bool empty;
  };
  // One bad slot empties the whole map: in the row without ok, the sound look slot is lost along
  // with quick. A missing seen reads as false, unknown keys are ignored, and a repeated key counts
  // as malformed instead of the last one winning.
  const Case cases[] = {
      {"no seen", R"({"quick": {"label": "⌥Space", "ok": true}})", false},
      {"null why, other keys", R"({"quick": {"label": "⌥Space", "ok": true, "why": null, "x": 1}})", false},
      {"no ok", R"({"quick": {"label": "⌥Space"}, "look": {"label": "⇧⌘1", "ok": true}})", true},
      {"ok a string", R"({"quick": {"label": "⌥Space", "ok": "true"}})", true},
      {"repeated key", R"({"quick": {"label": "⌥Space", "ok": true, "ok": false}})", true},
      {"not an object", R"(["quick"])", true},
      {"not JSON", "{", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.write("hotkeys.json", c.text);
    const Registered got = read_registered();
    EXPECT_EQ(got.empty(), c.empty);
    if (!c.empty) EXPECT_FALSE(got.at("quick").seen);
  }
}

TEST(HotkeyRegistered, EmptyMapWritesNothingOverNothingAndBracesOverSlots) {
  test_support::TempHome home;
  // An absent file already reads as an empty map, so there is no change to save and no file is
  // made. Over existing slots the empty map is a change and is written as {}.
  EXPECT_FALSE(save_registered({}));
  EXPECT_FALSE(std::filesystem::exists(registered_path()));
  home.write("hotkeys.json", R"({"quick": {"label": "⌥Space", "ok": true}})");
  EXPECT_TRUE(save_registered({}));
  EXPECT_EQ(home.read("hotkeys.json"), "{}");
}

TEST(HotkeyRegistered, MarkSeenSetsOnlyAnUnseenSlotThatExists) {
  test_support::TempHome home;
  save_registered({{"capture", {"⇧⌘2", true, std::nullopt, false}}});
  // Marking a name that has no slot must neither create one nor touch the others.
  mark_seen("look");
  EXPECT_FALSE(read_registered().at("capture").seen);
  EXPECT_EQ(read_registered().count("look"), 0u);
  mark_seen("capture");
  EXPECT_TRUE(read_registered().at("capture").seen);
}

}  // namespace
}  // namespace hotkey
