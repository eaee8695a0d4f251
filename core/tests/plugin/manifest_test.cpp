// voro-plugin.toml: the record rules (file order, unknown before missing, the
// positional form, place's two forms, input_schema as JSON), the value
// checks in their order, and what the rest of the system takes from a
// manifest: grants and what an update asks beyond them, inputs, tool
// definitions and the package digest.
#include "core/plugin/manifest.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_home.h"

namespace {

using Json = nlohmann::ordered_json;

// The required keys, and a manifest that holds nothing else.
const std::string kHead = "id = \"score\"\nname = \"Score\"\nversion = \"0.1.0\"\npublisher = \"me\"\napi = \"0.1\"\n";

// The error of parsing `text`, or "" when it parses.
std::string failure(std::string_view text) {
  // parse both reads the file and checks its values, so the tables of both kinds of fault can use
  // this helper.
  Result<plugin::Manifest> m = plugin::Manifest::parse(text);
  return m ? std::string() : m.error().text();
}

plugin::Manifest parsed(std::string_view text) {
  Result<plugin::Manifest> m = plugin::Manifest::parse(text);
  EXPECT_TRUE(m) << m.error().text();
  // An empty manifest after a failure lets the test report the error and go on without reading a
  // result that isn't there. Callers check sizes or use at() before they rely on an element.
  return m ? *m : plugin::Manifest{};
}

std::string repeated(std::string_view block, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    std::string b(block);
    // Each # becomes the number of the copy, so "h#" gives h0, h1 and so on. The search starts
    // over after each change and ends because digits contain no #. A TOML comment in the block
    // would lose its # as well.
    for (std::size_t at; (at = b.find('#')) != std::string::npos;) b.replace(at, 1, std::to_string(i));
    out += b;
  }
  return out;
}

// A value of the wrong type is reported when it is met, and a missing key only after the keys
// present have been read. So events = "x" with no id complains about events, while an empty file
// complains about id, the first required key.
TEST(PluginManifestRead, ReportsTheFirstFaultOfTheFileWithTheRecordRules) {
  const std::string bad = "The voro-plugin.toml is not valid: ";
  // The text ends inside [permissions], so a secrets line added after it belongs to that table.
  // Other top-level keys can't be added here.
  const std::string net = kHead + "[permissions]\nnetwork = [\"api.example.com\"]\n";
  struct Case {
    const char* name;
    std::string text;
    // The whole message is compared, including the list of known keys. A new key in a record or a
    // new place changes the texts below.
    std::string message;
  };
  // An array may stand for a record, its elements taken by position. When it ends before a
  // required field, the message gives the number found and the number of all fields: a secret of
  // two elements lacks hosts, so it reads "length 2" against 5. [commands] with single brackets
  // makes a table where a list is wanted, and a date is reported as a map. Strings quoted in a
  // message are escaped, so a newline can't break the line.
  const Case cases[] = {
      {"empty file", "", bad + "missing field `id`"},
      {"only id", "id = \"x\"\n", bad + "missing field `name`"},
      {"id and api absent", "name = \"a\"\nversion = \"1\"\npublisher = \"p\"\n", bad + "missing field `id`"},
      {"a capital key before the missing id", "Id = \"x\"\n",
       bad + "unknown field `Id`, expected one of `id`, `name`, `version`, `publisher`, `description`, `api`, "
             "`events`, `permissions`, `tools`, `commands`, `panels`"},
      {"api as a float", "id = \"x\"\nname = \"a\"\nversion = \"1\"\npublisher = \"p\"\napi = 0.1\n",
       bad + "invalid type: floating point `0.1`, expected a string"},
      {"events as one string", kHead + "events = \"turn_done\"\n",
       bad + "invalid type: string \"turn_done\", expected a sequence"},
      {"[commands] as one table", kHead + "[commands]\nid = \"x\"\n", bad + "invalid type: map, expected a sequence"},
      {"fleet as a string", kHead + "[permissions]\nfleet = \"yes\"\n",
       bad + "invalid type: string \"yes\", expected a boolean"},
      {"an unknown permission", kHead + "[permissions]\nnet = []\n",
       bad + "unknown field `net`, expected one of `network`, `secrets`, `fleet`, `notify`"},
      {"a short positional command", kHead + "commands = [[\"reset\"]]\n",
       bad + "invalid length 1, expected struct Command with 4 elements"},
      {"a command without title", kHead + "[[commands]]\nid = \"reset\"\n", bad + "missing field `title`"},
      {"a key twice", "id = \"a\"\nid = \"b\"\n", bad + "the key «id» is defined twice at line 2 column 1"},
      {"secret hosts as a string",
       net + "secrets = [{ name = \"T\", label = \"T\", hosts = \"api.example.com\" }]\n",
       bad + "invalid type: string \"api.example.com\", expected a sequence"},
      {"a secret without hosts", net + "secrets = [{ name = \"T\", label = \"T\" }]\n", bad + "missing field `hosts`"},
      {"required as a string",
       net + "secrets = [{ name = \"T\", label = \"T\", hosts = [\"api.example.com\"], required = \"no\" }]\n",
       bad + "invalid type: string \"no\", expected a boolean"},
      {"a short positional secret", net + "secrets = [[\"TOKEN\", \"Token\"]]\n",
       bad + "invalid length 2, expected struct SecretDef with 5 elements"},
      {"place in capitals", kHead + "[[panels]]\nid = \"p\"\ntitle = \"P\"\nplace = \"Inspector\"\n",
       bad + "unknown variant `Inspector`, expected `inspector` or `fleet`"},
      {"place as a number", kHead + "[[panels]]\nid = \"p\"\ntitle = \"P\"\nplace = 1\n", bad + "wanted string or table"},
      {"place = {}", kHead + "[[panels]]\nid = \"p\"\ntitle = \"P\"\nplace = {}\n",
       bad + "wanted exactly 1 element, found 0 elements"},
      {"place with two keys", kHead + "[[panels]]\nid = \"p\"\ntitle = \"P\"\nplace = { fleet = {}, inspector = {} }\n",
       bad + "wanted exactly 1 element, more than 1 element"},
      {"place with an unknown key", kHead + "[[panels]]\nid = \"p\"\ntitle = \"P\"\nplace = { sidebar = {} }\n",
       bad + "unknown variant `sidebar`, expected `inspector` or `fleet`"},
      {"place holding a value", kHead + "[[panels]]\nid = \"p\"\ntitle = \"P\"\nplace = { fleet = 1 }\n",
       bad + "invalid type: integer `1`, expected unit"},
      {"a panel without place", kHead + "[[panels]]\nid = \"p\"\ntitle = \"P\"\n", bad + "missing field `place`"},
      {"a panel without title and place", kHead + "[[panels]]\nid = \"p\"\n", bad + "missing field `title`"},
      {"a short positional tool", kHead + "tools = [[\"turns\"]]\n",
       bad + "invalid length 1, expected struct ToolDef with 5 elements"},
      {"[tools] as one table", kHead + "[tools]\nname = \"x\"\n", bad + "invalid type: map, expected a sequence"},
      {"a capital key in a tool", kHead + "[[tools]]\nName = \"x\"\n",
       bad + "unknown field `Name`, expected one of `name`, `description`, `input_schema`, `read_only`, `destructive`"},
      {"a tool as a string", kHead + "tools = [\"x\"]\n", bad + "invalid type: string \"x\", expected struct ToolDef"},
      {"a panel as a date", kHead + "panels = [1979-05-27]\n", bad + "invalid type: map, expected struct PanelDef"},
      {"a quoted control character", kHead + "description = 1\nevents = [\"a\\u0001\\n\"]\n",
       bad + "invalid type: integer `1`, expected a string"},
      {"a wrong value before a missing key", "events = \"x\"\n", bad + "invalid type: string \"x\", expected a sequence"},
      {"an escaped string found", kHead + "events = \"a\\\"\\u0001\\n\"\n",
       bad + "invalid type: string \"a\\\"\\u{1}\\n\", expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(c.text), c.message);
  }
}

TEST(PluginManifestRead, TakesEveryFormOfTheFormat) {
  const plugin::Manifest bare = parsed(kHead);
  EXPECT_EQ(bare.description, "");
  EXPECT_TRUE(bare.events.empty() && bare.tools.empty() && bare.commands.empty() && bare.panels.empty());
  EXPECT_EQ(bare.permissions, plugin::Permissions{});
  // An empty array is the positional form with no elements: every permission takes its default, as
  // if the key were absent.
  EXPECT_EQ(parsed(kHead + "permissions = []\n"), bare);

  // A dotted key and a table header are two spellings of one value, so both must give equal
  // manifests.
  EXPECT_EQ(parsed(kHead + "permissions.notify = true\n"), parsed(kHead + "[permissions]\nnotify = true\n"));

  // Elements past the last field are ignored, like "extra" and 6 here. Fields that the array
  // doesn't reach take their defaults, so the tool with two elements has no schema and both flags
  // false.
  const plugin::Manifest positional = parsed(kHead +
                                             "commands = [[\"reset\", \"Reset\", [], \"star\", \"extra\"]]\n"
                                             "tools = [[\"turns\", \"How many turns\"]]\n"
                                             "panels = [[\"summary\", \"Summary\", \"inspector\", [], \"i\", 6]]\n");
  ASSERT_EQ(positional.commands.size(), 1u);
  EXPECT_EQ(positional.commands[0], (plugin::Command{"reset", "Reset", {}, "star"}));
  ASSERT_EQ(positional.tools.size(), 1u);
  EXPECT_EQ(positional.tools[0], (plugin::ToolDef{"turns", "How many turns", std::nullopt, false, false}));
  EXPECT_EQ(positional.panels.at(0), (plugin::PanelDef{"summary", "Summary", plugin::Place::Inspector, {}, "i"}));

  // place may also be a table with one key, whose value must be empty: {} and [] both count as
  // nothing. It gives the same enumerator as the plain string.
  const plugin::Manifest tables = parsed(kHead +
                                         "[permissions]\nnetwork = [\"api.example.com\"]\n"
                                         "secrets = [{ name = \"TOKEN\", label = \"Token\", hosts = [\"api.example.com\"] }]\n"
                                         "[[commands]]\nid = \"reset\"\ntitle = \"Reset\"\n"
                                         "[[panels]]\nid = \"a\"\ntitle = \"A\"\nplace = { fleet = {} }\n"
                                         "[[panels]]\nid = \"b\"\ntitle = \"B\"\nplace = { inspector = [] }\n");
  ASSERT_EQ(tables.permissions.secrets.size(), 1u);
  // A secret is required unless it says otherwise, and its hint is absent, not an empty string.
  EXPECT_EQ(tables.permissions.secrets[0], (plugin::SecretDef{"TOKEN", "Token", {"api.example.com"}, std::nullopt, true}));
  EXPECT_EQ(tables.commands.at(0), (plugin::Command{"reset", "Reset", {}, std::nullopt}));
  EXPECT_EQ(tables.panels.at(0).place, plugin::Place::Fleet);
  EXPECT_EQ(tables.panels.at(1).place, plugin::Place::Inspector);
  EXPECT_TRUE(tables.panels.at(1).refresh_on.empty());

  // TOML 1.1: an inline table over several lines, with a last comma.
  const plugin::Manifest v11 = parsed(kHead +
                                      "[[tools]]\nname = \"q\"\ndescription = \"Q\"\ninput_schema = {\n"
                                      "  type = \"object\", # what agents send\n  required = [\"q\"],\n}\n");
  // The comment and the last comma are gone, and the keys keep the order of the file.
  EXPECT_EQ(v11.tools.at(0).input_schema->dump(), R"({"type":"object","required":["q"]})");
}

TEST(PluginManifestRead, HoldsTheInputSchemaAsJsonInTheOrderWritten) {
  struct Case {
    // A TOML value, put after "input_schema = " in a manifest that is otherwise valid.
    const char* toml;
    const char* json;
  };
  // JSON has no number for nan or infinity, so both become null. A date or time becomes an object
  // with one reserved key, holding the text in normal form: the space turns into T and z into Z,
  // while 07:32 gets no seconds added.
  const Case cases[] = {
      {"{ type = \"object\", properties = { q = { type = \"string\" } }, required = [\"q\"] }",
       R"({"type":"object","properties":{"q":{"type":"string"}},"required":["q"]})"},
      {"nan", "null"},
      {"-inf", "null"},
      {"1979-05-27 07:32:00z", R"({"$__toml_private_datetime":"1979-05-27T07:32:00Z"})"},
      {"[1, 2.5, true, 07:32]", R"([1,2.5,true,{"$__toml_private_datetime":"07:32"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    // This calls read_manifest and not parse, because parse also checks values and refuses a
    // schema that isn't an object type. With parse, nan or a bare date would fail before its JSON
    // could be seen.
    Result<plugin::Manifest> m =
        plugin::read_manifest(kHead + "[[tools]]\nname = \"q\"\ndescription = \"Q\"\ninput_schema = " + c.toml + "\n");
    ASSERT_TRUE(m) << m.error().text();
    // The text is compared, not the value, so a change in the order of keys fails too.
    EXPECT_EQ(m->tools.at(0).input_schema->dump(), c.json);
  }
}

// These files have the right form, so what fails is a rule about values. Rules run in a fixed
// order and the first one broken is the only one reported: a blank name together with a blank
// version names just the name.
TEST(PluginManifestCheck, GivesTheFirstRuleThatFails) {
  const std::string tail = "publisher = \"me\"\napi = \"0.1\"\n";
  // It has no id, since with_id puts one in front. The name and the other keys are valid, so only
  // the id can fail.
  const std::string head_of = "name = \"Score\"\nversion = \"1\"\n" + tail;
  const auto with_id = [&](std::string id) { return "id = \"" + id + "\"\n" + head_of; };
  // The entry is quoted exactly as written, so the author can find it in the file.
  const auto host_message = [](std::string entry) {
    return "«" + entry +
           "» is not an address: give the site's name, like api.example.com, or *. and its domain, like "
           "*.example.com, without https:// or a path.";
  };
  // Like net above, this ends inside [permissions], so cases can add secrets after it.
  const auto network = [&](std::string entries) { return kHead + "[permissions]\nnetwork = [" + entries + "]\n"; };
  const std::string id_rule = " must have up to 20 lowercase letters, numbers or hyphens.";
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // "" when it passes
  };
  const Case cases[] = {
      {"an id of 21", with_id(std::string(21, 'a')), "The id «" + std::string(21, 'a') + "»" + id_rule},
      {"an id with a capital", with_id("Score"), "The id «Score»" + id_rule},
      {"an empty id", with_id(""), "The id «»" + id_rule},
      {"a reserved id", with_id("project"), "The id «project» is reserved for Voro."},
      {"an id with a hyphen", with_id("my-score"), ""},
      {"a blank name", "id = \"s\"\nname = \"  \"\nversion = \"1\"\n" + tail, "Falta name no voro-plugin.toml."},
      {"a blank name and version", "id = \"s\"\nname = \" \"\nversion = \"\\t\"\n" + tail,
       "Falta name no voro-plugin.toml."},
      {"a blank publisher", "id = \"s\"\nname = \"S\"\nversion = \"1\"\npublisher = \"\"\napi = \"0.1\"\n",
       "Falta publisher no voro-plugin.toml."},
      {"another api", "id = \"s\"\nname = \"Score\"\nversion = \"1\"\npublisher = \"me\"\napi = \"0.2\"\n",
       "Score asks for Voro API 0.2; this version understands 0.1."},
      {"an unknown event", kHead + "events = [\"turn_done\", \"pr_merged\"]\n",
       "Unknown event: «pr_merged». Use turn_done, check_failed, check_passed, needs_input."},
      {"an unknown panel topic", kHead + "[[panels]]\nid = \"p\"\ntitle = \"P\"\nplace = \"fleet\"\nrefresh_on = [\"Turn_done\"]\n",
       "Unknown event: «Turn_done». Use turn_done, check_failed, check_passed, needs_input."},
      {"17 addresses", network(repeated("\"h#.example.com\",", 17)), "Up to 16 addresses and 8 secrets per extension."},
      {"allowed hosts", network(R"("api.example.com", "*.example.com", "localhost", "127.0.0.1")"), ""},
      {"a scheme", network(R"("https://api.example.com")"), host_message("https://api.example.com")},
      {"a path", network(R"("api.example.com/v1")"), host_message("api.example.com/v1")},
      {"a capital", network(R"("Api.example.com")"), host_message("Api.example.com")},
      {"a leading dot", network(R"(".example.com")"), host_message(".example.com")},
      {"a trailing dot", network(R"("example.com.")"), host_message("example.com.")},
      {"a port", network(R"("example.com:443")"), host_message("example.com:443")},
      {"*.com", network(R"("api.example.com", "*.com")"), host_message("*.com")},
      {"an IPv6 address", network(R"("::1")"), host_message("::1")},
      {"a bare star", network(R"("*")"), host_message("*")},
      {"a secret in lowercase",
       network(R"("api.example.com")") + "secrets = [{ name = \"token\", label = \"T\", hosts = [\"api.example.com\"] }]\n",
       "The secret «token» needs an UPPERCASE name, like JIRA_TOKEN."},
      {"a secret without hosts", network(R"("api.example.com")") + "secrets = [[\"TOKEN\", \"T\", []]]\n",
       "The secret TOKEN must say which addresses it goes to (hosts)."},
      {"a secret host missing from network",
       network(R"("api.example.com")") + "secrets = [[\"TOKEN\", \"T\", [\"*.example.com\"]]]\n",
       "The secret TOKEN goes to *.example.com, which is not in permissions.network."},
      {"33 tools", kHead + repeated("[[tools]]\nname = \"t#\"\ndescription = \"T\"\n", 33),
       "Up to 32 tools, 16 commands and 8 panels per extension."},
      {"a tool name with a space", kHead + "tools = [[\"se arch\", \"S\"]]\n", "Tool «se arch»: use letters, numbers, _ or -."},
      {"two tools named search", kHead + "tools = [[\"search\", \"S\"], [\"search\", \"T\"]]\n",
       "Tool «search» appears twice."},
      {"a command beside a tool of its name", kHead + "tools = [[\"search\", \"S\"]]\ncommands = [[\"search\", \"S\"]]\n",
       ""},
      {"two panels of one id", kHead + "panels = [[\"p\", \"P\", \"fleet\"], [\"p\", \"Q\", \"fleet\"]]\n",
       "Panel «p» appears twice."},
      {"an empty command id", kHead + "commands = [[\"\", \"C\"]]\n", "Command «»: use letters, numbers, _ or -."},
      {"a blank description", kHead + "tools = [[\"t\", \" \"]]\n",
       "The tool t needs a description: it is what the agents read."},
      {"a schema of a string", kHead + "tools = [[\"t\", \"T\", \"object\"]]\n",
       "The input_schema of t must be type = \"object\"."},
      {"a schema of another type", kHead + "tools = [[\"t\", \"T\", { type = \"array\" }]]\n",
       "The input_schema of t must be type = \"object\"."},
      {"a schema of nan", kHead + "tools = [[\"t\", \"T\", nan]]\n", "The input_schema of t must be type = \"object\"."},
      {"a schema of a date", kHead + "tools = [[\"t\", \"T\", 1979-05-27]]\n",
       "The input_schema of t must be type = \"object\"."},
      {"a blank command title", kHead + "commands = [[\"c\", \" \"]]\n", "The command c needs a title."},
      {"a blank panel title", kHead + "panels = [[\"p\", \"\", \"fleet\"]]\n", "The panel p needs a title."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // failure gives "" for a manifest that parses, so an empty message demands success and not an
    // error without text.
    EXPECT_EQ(failure(c.text), c.message);
  }
}

TEST(PluginManifestRead, NamesTheFolderOfAMissingFile) {
  test_support::TempDir dir("manifest");
  Result<plugin::Manifest> missing = plugin::Manifest::read(dir.path());
  ASSERT_FALSE(missing);
  // The end of the message is the text of the system for a file that doesn't exist, so the cause
  // stays visible beside the folder.
  EXPECT_EQ(missing.error().text(), "Could not find voro-plugin.toml in " + dir.path().string() + ": No such file or directory");
  // The stream is a temporary that closes at the end of this statement, so the content is on disk
  // before the read below.
  std::ofstream(dir.path() / "voro-plugin.toml") << kHead;
  Result<plugin::Manifest> found = plugin::Manifest::read(dir.path());
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->id, "score");
}

TEST(PluginManifest, GivesToolDefinitionsWithTheirHints) {
  // Tool a claims to be both read-only and destructive, which contradict each other. Tool b is
  // only destructive and brings its own schema.
  const plugin::Manifest m = parsed(kHead +
                                    "[[tools]]\nname = \"a\"\ndescription = \"A\"\nread_only = true\ndestructive = true\n"
                                    "[[tools]]\nname = \"b\"\ndescription = \"B\"\ndestructive = true\n"
                                    "input_schema = { type = \"object\", properties = { q = { type = \"string\" } } }\n");
  const std::vector<Json> defs = m.tool_defs();
  ASSERT_EQ(defs.size(), 2u);
  // Read-only wins, so the destructive hint is false. A tool without a schema gets an object with
  // no properties, and the dump fixes the order of the keys.
  EXPECT_EQ(defs[0].dump(),
            R"({"name":"a","description":"A","inputSchema":{"type":"object","properties":{}},)"
            R"("annotations":{"readOnlyHint":true,"destructiveHint":false,"openWorldHint":false}})");
  EXPECT_EQ(defs[1]["inputSchema"].dump(), R"({"type":"object","properties":{"q":{"type":"string"}}})");
  EXPECT_EQ(defs[1]["annotations"].dump(), R"({"readOnlyHint":false,"destructiveHint":true,"openWorldHint":false})");
  // tools stands before [permissions], since after that header it would be a key of permissions.
  // Asking for any network address turns the open-world hint on.
  const plugin::Manifest online = parsed(kHead + "tools = [[\"a\", \"A\"]]\n[permissions]\nnetwork = [\"a.example\"]\n");
  EXPECT_EQ(online.tool_defs().at(0)["annotations"]["openWorldHint"], true);

  struct Case {
    const char* annotations;  // JSON, or "" for an absent member
    std::optional<proto::Hints> hints;
  };
  // The values are read-only, destructive and open-world, in that order. Absent hints take the
  // cautious reading, so {} means false, true, true. A read-only tool is never destructive, and
  // "yes" counts as absent because it is no boolean. Annotations that aren't an object give no
  // hints at all.
  const Case cases[] = {
      {"{}", proto::Hints{false, true, true}},
      {R"({"readOnlyHint": true, "destructiveHint": true})", proto::Hints{true, false, true}},
      {R"({"destructiveHint": false, "openWorldHint": false})", proto::Hints{false, false, false}},
      {R"({"readOnlyHint": "yes"})", proto::Hints{false, true, true}},
      {"[]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.annotations);
    const Json value = *c.annotations ? Json::parse(c.annotations) : Json();
    // A null pointer stands for a tool without annotations, which differs from an empty object.
    // Otherwise the pointer refers to value, which lives until the end of this pass.
    EXPECT_EQ(proto::Hints::from_annotations(*c.annotations ? &value : nullptr), c.hints);
  }
}

TEST(PluginManifest, GrantsWhatItAsksOnceAndItsSecretInputs) {
  // The event, one address and one host of the secret are written twice, to show that each list of
  // the grant is cleared of repeats.
  const plugin::Manifest m = parsed(kHead +
                                    "events = [\"turn_done\", \"turn_done\"]\n"
                                    "[permissions]\nnetwork = [\"a.example.com\", \"b.example.com\", \"a.example.com\"]\n"
                                    "fleet = true\n"
                                    "secrets = [{ name = \"TOKEN\", label = \"Token\", hint = \"From settings\", "
                                    "hosts = [\"a.example.com\", \"a.example.com\"], required = false }]\n");
  const plugin::Grant g = m.grant();
  EXPECT_EQ(g.network, (std::vector<std::string>{"a.example.com", "b.example.com"}));
  EXPECT_EQ(g.events, std::vector<std::string>{"turn_done"});
  ASSERT_EQ(g.secrets.size(), 1u);
  // The hint isn't part of the grant. It goes to the input below, which in turn has no hosts, and
  // both carry required = false.
  EXPECT_EQ(g.secrets[0], (plugin::SecretGrant{"TOKEN", "Token", false, {"a.example.com"}}));
  EXPECT_TRUE(g.fleet);
  EXPECT_FALSE(g.notify);
  const std::vector<market::Input> inputs = m.inputs();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0], (market::Input{"TOKEN", "Token", false, "From settings"}));
  // The first of each value keeps its place and nothing is sorted, so b stays ahead of a.
  EXPECT_EQ(plugin::dedup({"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
}

// beyond gives what an update asks for that the user hasn't granted yet. An empty result means
// there is nothing new to ask.
TEST(PluginGrant, AsksBeyondOnlyWhatNoGrantedPatternCovers) {
  using plugin::Grant;
  using plugin::SecretGrant;
  const auto network = [](std::vector<std::string> hosts) {
    Grant g;
    g.network = std::move(hosts);
    return g;
  };
  struct Case {
    const char* name;
    Grant wanted;
    Grant granted;
    Grant beyond;
  };
  Grant fleet_wanted = network({"a.example.com"});
  fleet_wanted.fleet = true;
  // It differs from the granted secret in label and in required, but its host fits *.example.com.
  // Neither difference is a reason to ask again.
  Grant relabelled;
  relabelled.secrets = {{"TOKEN", "A new label", false, {"api.example.com"}}};
  Grant secret_granted;
  secret_granted.secrets = {{"TOKEN", "Token", true, {"*.example.com"}}};
  // Here the grant has the plain domain, which doesn't cover api.example.com. The secret would go
  // to a new place, so all of it is asked again, with its new label.
  Grant secret_elsewhere;
  secret_elsewhere.secrets = {{"TOKEN", "Token", true, {"example.com"}}};
  Grant events;
  events.events = {"turn_done", "needs_input"};
  Grant one_event;
  one_event.events = {"turn_done"};
  Grant notify_asked;
  notify_asked.notify = true;
  // *.example.com covers api.example.com and the narrower *.eu.example.com, but not example.com
  // itself. badexample.com ends in the same letters without the dot before them, so it isn't
  // covered either. A plain host covers no wildcard. Permissions already granted drop out one by
  // one: with the host covered and fleet new, only fleet remains. A grant wider than the request
  // leaves nothing.
  const Case cases[] = {
      {"*.D against D and a host below it", network({"api.example.com", "example.com"}), network({"*.example.com"}),
       network({"example.com"})},
      {"a plain host covers only itself", network({"example.com", "*.example.com"}), network({"example.com"}),
       network({"*.example.com"})},
      {"*.D covers a wildcard below D, not *.D's lookalikes",
       network({"*.eu.example.com", "*.example.com", "badexample.com"}), network({"*.example.com"}),
       network({"badexample.com"})},
      {"fleet newly asked", fleet_wanted, network({"a.example.com"}), [] {
         Grant g;
         g.fleet = true;
         return g;
       }()},
      {"fleet already granted", fleet_wanted, fleet_wanted, Grant{}},
      {"a relabelled secret", relabelled, secret_granted, Grant{}},
      {"a secret sent somewhere new", relabelled, secret_elsewhere, relabelled},
      {"a new secret", relabelled, Grant{}, relabelled},
      {"an event not granted", events, one_event, [] {
         Grant g;
         g.events = {"needs_input"};
         return g;
       }()},
      {"notify newly asked", notify_asked, Grant{}, notify_asked},
      {"nothing more asked", Grant{}, notify_asked, Grant{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Grant got = Grant::beyond(c.wanted, c.granted);
    EXPECT_EQ(got, c.beyond);
    // is_empty must agree with a comparison to a default Grant in every case, so a permission that
    // it overlooked would show up here.
    EXPECT_EQ(got.is_empty(), c.beyond == Grant{});
  }
}

TEST(PluginManifest, DigestsThePackageInOrder) {
  // The length is given because the component begins with a zero byte. Built from the literal
  // alone, the string would end there and be empty.
  const std::string manifest = kHead, component = std::string("\0asm\x01\0\0\0", 8);
  const std::string digest = plugin::package_digest(manifest, component);
  // 7 characters for "sha256:" and 64 hexadecimal digits for the 32 bytes of the hash.
  ASSERT_EQ(digest.size(), 7u + 64u);
  EXPECT_TRUE(digest.starts_with("sha256:"));
  std::string changed_manifest = manifest, changed_component = component;
  // One flipped bit turns the "=" at index 3 into "<". The length stays the same, so only the
  // content can change the digest.
  changed_manifest[3] ^= 1;
  changed_component.back() ^= 1;
  EXPECT_NE(plugin::package_digest(changed_manifest, component), digest);
  EXPECT_NE(plugin::package_digest(manifest, changed_component), digest);
  // The two parts aren't interchangeable: the same bytes in the other order must give another
  // digest.
  EXPECT_NE(plugin::package_digest(component, manifest), digest);
  // SHA-256 of the two SHA-256s: of "" and "" it is a known value.
  EXPECT_EQ(plugin::package_digest("", ""), "sha256:2dba5dbc339e7316aea2683faf839c1b7b1ee2313db792112588118df066aa35");
}

}  // namespace
