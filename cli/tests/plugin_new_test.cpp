// `voro plugin new NAME` through the built program: the folder and its nine
// files, what it prints, the identifier made from NAME, and the refusal to
// touch anything that is already there.
#include "cli/plugin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/tests/voro_run.h"
#include "core/plugin/manifest.h"
#include "core/plugin/wit.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Every file under `folder`, relative, with its bytes.
std::map<std::string, std::string> files_under(const fs::path& folder) {
  // A map, so the names come out in byte order whatever order the directory walk takes, and two
  // snapshots of a folder can be compared with one ==.
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
    // The walk also yields the directories themselves. They are left out, so an empty directory
    // would not show in a snapshot.
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[fs::relative(e.path(), folder).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// One agent object serves three fixtures: alone in agent.json, as the only array element in
// fleet.json, and inside the event's agents in turn_done.json. A change to the sample agent has to
// be made here and in the program's template together.
constexpr const char* kAgent =
    R"({ "id": "agent-1", "name": "Login OAuth", "cli": "claude", "status": "idle", "project": "/Users/you/project", "branch": "login-oauth" })";

// Runs the command once and checks its output and every file, reads the manifest back with the
// program's own parser, then runs the same command again to show that it is refused. The snapshot
// taken after the first run is the reference for the second.
TEST(PluginNew, WritesASampleExtensionThatReadsBack) {
  test_support::TempHome home;
  test_support::TempDir here("plugin-new");
  const voro_run::Ran ran = voro_run::run_in(here.path(), {"plugin", "new", "Scoreboard"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  // The printed paths are relative to the folder the command ran in, so the suggested lines work
  // when pasted there. The comparison is exact, down to the last line end.
  EXPECT_EQ(ran.out,
            "Done: scoreboard/\n"
            "  voro plugin test scoreboard --event scoreboard/fixtures/turn_done.json\n"
            "  voro plugin test scoreboard --panel summary --agent scoreboard/fixtures/agent.json\n"
            "  voro plugin dev scoreboard\n"
            "Builds with Rust's wasm32-wasip2 target (rustup target add wasm32-wasip2).\n");
  const fs::path folder = here.path() / "scoreboard";
  const std::map<std::string, std::string> files = files_under(folder);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  // The expected list has to be in the map's byte order: a dot sorts before capitals and capitals
  // before small letters, so .gitignore comes before Cargo.toml, and Cargo.toml before fixtures.
  EXPECT_EQ(names, (std::vector<std::string>{".cargo/config.toml", ".gitignore", "Cargo.toml", "fixtures/agent.json",
                                             "fixtures/fleet.json", "fixtures/turn_done.json", "src/lib.rs",
                                             "voro-plugin.toml", "wit/plugin.wit"}));
  // With the target set here, a plain cargo build without --target puts its result under
  // target/wasm32-wasip2.
  EXPECT_EQ(files.at(".cargo/config.toml"), "[build]\ntarget = \"wasm32-wasip2\"\n");
  EXPECT_EQ(files.at(".gitignore"), "/target\n");
  EXPECT_EQ(files.at("Cargo.toml"),
            "[package]\nname = \"scoreboard\"\nversion = \"0.1.0\"\nedition = \"2024\"\npublish = false\n\n"
            "[lib]\ncrate-type = [\"cdylib\"]\n\n[dependencies]\nwit-bindgen = \"0.62.0\"\n\n"
            "[profile.release]\nopt-level = \"s\"\nstrip = true\nlto = true\n\n"
            "# Its own workspace, even inside another one.\n[workspace]\n");
  EXPECT_EQ(files.at("fixtures/agent.json"), std::string(kAgent) + "\n");
  EXPECT_EQ(files.at("fixtures/fleet.json"), "[" + std::string(kAgent) + "]\n");
  EXPECT_EQ(files.at("fixtures/turn_done.json"),
            R"({ "topic": "turn_done", "at": 1760000000000, "project": "/Users/you/project", "agents": [)" +
                std::string(kAgent) + "], \"detail\": null }\n");
  // Equality alone would also hold if both sides were empty or cut short, so the next two lines
  // check the first line and the end of the text itself.
  EXPECT_EQ(files.at("wit/plugin.wit"), plugin::plugin_wit());
  EXPECT_TRUE(files.at("wit/plugin.wit").starts_with("package voro:plugin@0.1.0;\n"));
  EXPECT_TRUE(files.at("wit/plugin.wit").ends_with("}\n"));
  EXPECT_TRUE(files.at("src/lib.rs").starts_with("//! Scoreboard: a Voro plug-in.\n"));
  // The source comes from a template with a {name} placeholder; one left over would mean that a
  // place was not filled in.
  EXPECT_EQ(files.at("src/lib.rs").find("{name}"), std::string::npos);

  // The written manifest has to pass the same reader the program uses. The assertion stops the
  // test on an error, since the lines below dereference the result.
  Result<plugin::Manifest> manifest = plugin::Manifest::read(folder);
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->id, "scoreboard");
  EXPECT_EQ(manifest->name, "Scoreboard");
  EXPECT_EQ(manifest->version, "0.1.0");
  EXPECT_EQ(manifest->events, std::vector<std::string>{"turn_done"});
  // An assertion, not an expectation: tools[0] on an empty vector would be undefined, while the
  // at(0) calls below throw and simply fail the test.
  ASSERT_EQ(manifest->tools.size(), 1u);
  EXPECT_TRUE(manifest->tools[0].read_only);
  EXPECT_EQ(manifest->commands.at(0), (plugin::Command{"reset", "Reset the count", {"reset"}, std::nullopt}));
  EXPECT_EQ(manifest->panels.at(0),
            (plugin::PanelDef{"summary", "Scoreboard", plugin::Place::Inspector, {"turn_done"}, std::nullopt}));
  EXPECT_FALSE(manifest->grant().is_empty());  // it asks for turn_done

  // A second run changes nothing.
  const voro_run::Ran again = voro_run::run_in(here.path(), {"plugin", "new", "Scoreboard"});
  // A refusal exits with 1, explains itself on the error stream and leaves standard output empty.
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "voro: a folder named scoreboard already exists here\n");
  EXPECT_EQ(again.out, "");
  // The first snapshot is compared with a new one, so an added, missing or altered file would
  // show.
  EXPECT_EQ(files_under(folder), files);
}

TEST(PluginNew, MakesItsIdentifierFromTheName) {
  struct Case {
    const char* name;
    const char* id;
  };
  // Letters become small and lose their accents, and other characters turn into hyphens. The
  // result is cut at 20 characters: "a-very-long-plugin-name-here" ends at "a-very-long-plugin-n".
  // In the last row the 19 letters and a hyphen fill the 20 places, and the hyphen left at the end
  // is dropped. A name with nothing usable in it, such as "!!!", becomes "agent".
  const Case cases[] = {
      {"Scoreboard", "scoreboard"},
      {"My Cool Plugin", "my-cool-plugin"},
      {"A very long plugin name here", "a-very-long-plugin-n"},
      {"!!!", "agent"},
      {"Ünïcode Plug", "unicode-plug"},
      {"abcdefghijklmnopqrs tail", "abcdefghijklmnopqrs"},  // no "-" left at the cut
  };
  for (const Case& c : cases) EXPECT_EQ(cli::plugin_identifier(c.name), c.id) << c.name;

  test_support::TempHome home;
  test_support::TempDir here("plugin-new");
  const voro_run::Ran ran = voro_run::run_in(here.path(), {"plugin", "new", "My Cool Plugin"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_TRUE(ran.out.starts_with("Done: my-cool-plugin/\n"));
  const fs::path folder = here.path() / "my-cool-plugin";
  std::ifstream cargo(folder / "Cargo.toml");
  std::string line;
  // The first line read is "[package]"; the second read overwrites it with the name line.
  std::getline(cargo, line);
  std::getline(cargo, line);
  // The package name takes underscores where the folder takes hyphens, so the two differ as soon
  // as the name has more than one word.
  EXPECT_EQ(line, "name = \"my_cool_plugin\"");
  std::ifstream lib(folder / "src/lib.rs");
  std::getline(lib, line);
  EXPECT_EQ(line, "//! My Cool Plugin: a Voro plug-in.");
}

TEST(PluginNew, KeepsANameWithQuotesInsideItsStrings) {
  test_support::TempHome home;
  test_support::TempDir here("plugin-new");
  // A quote, a backslash and a line end would each break a quoted TOML string if written
  // unescaped. In the identifier a run of such characters gives a single hyphen, hence
  // say-hi-now-please, which at 17 characters is not cut.
  const std::string name = "Say \"hi\" \\ now\nplease";
  const voro_run::Ran ran = voro_run::run_in(here.path(), {"plugin", "new", name});
  ASSERT_EQ(ran.code, 0) << ran.err;
  Result<plugin::Manifest> manifest = plugin::Manifest::read(here.path() / "say-hi-now-please");
  ASSERT_TRUE(manifest) << manifest.error().text();
  // The manifest gives back the name exactly, line end included, so the escaping loses nothing.
  EXPECT_EQ(manifest->name, name);
  EXPECT_EQ(manifest->panels.at(0).title, name);
  std::ifstream lib(here.path() / "say-hi-now-please" / "src/lib.rs");
  std::string line;
  std::getline(lib, line);
  // In the Rust source the line end becomes a space: a //! comment stops at the end of its line,
  // and "please" would otherwise stand as code. Quotes and the backslash need no escape in a
  // comment.
  EXPECT_EQ(line, "//! Say \"hi\" \\ now please: a Voro plug-in.");
}

TEST(PluginNew, RefusesWhateverStandsAtItsPath) {
  test_support::TempHome home;
  test_support::TempDir here("plugin-new");
  // A plain file rather than a folder; it blocks the path all the same, and the message still
  // speaks of a folder.
  here.write("scoreboard", "mine");
  // A link whose target does not exist. fs::exists follows links and says false for it, so the
  // refusal has to come from looking at the link itself. It is named agent because "!!!" maps to
  // that identifier.
  fs::create_symlink(here.path() / "nowhere", here.path() / "agent");
  for (const char* name : {"Scoreboard", "!!!"}) {
    const voro_run::Ran ran = voro_run::run_in(here.path(), {"plugin", "new", name});
    EXPECT_EQ(ran.code, 1) << name;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "voro: a folder named " + cli::plugin_identifier(name) + " already exists here\n");
  }
  EXPECT_EQ(here.read("scoreboard"), "mine");
  // Nothing was created through the link either.
  EXPECT_FALSE(fs::exists(here.path() / "nowhere"));
}

}  // namespace
