// The cloud account, its artifacts, the phone link and plugins.
#include "cli/grammar/tree_entries.h"

namespace cmd::tree {
namespace {

using ArtifactEntry = grammar::Entry<ArtifactCommand>;
using PluginEntry = grammar::Entry<PluginCommand>;

// Returned by value because the setters give back a reference to the temporary Arg, which dies at
// the end of the expression. Its readers ask for the id "artifact".
Arg artifact_arg() { return Arg::positional_arg("artifact").required_arg(); }
// Written as an option, yet it must be given: `share` and `unshare` both read it as plain text
// with no fallback.
Arg email_arg() { return Arg::option("email").required_arg(); }

// open, rm and restore take one artifact and nothing else.
template <class V>
ArtifactEntry one_artifact(const char* name, const char* about) {
  // V selects the alternative of ArtifactCommand and must be constructible from one text in
  // braces. The lambda captures nothing: name and about are copied into the Command's strings, and
  // the command's type is fixed by the template argument.
  return {Command{.name = name, .about = about, .args = {artifact_arg()}}, [](const Matches& m) {
            Reader r(m);
            return r.done(ArtifactCommand(V{r.text("artifact")}));
          }};
}

// Whether a title is needed depends on --id, a rule the table doesn't express. Both are therefore
// optional here, and the reader passes on whichever were given.
ArtifactEntry publish_entry() {
  return {
      Command{
          .name = "publish",
          .about = "Publish an .html or .md file to your Voro Cloud account: a new artifact, or a new "
                   "version with --id",
          .args = {Arg::positional_arg("file").required_arg().path(),
                   Arg::option("id").help_text("The artifact (id or link) to publish a new version of"),
                   Arg::option("title").help_text("Title (required for a new artifact)"),
                   Arg::option("base")
                       .int_range(0, 4294967295)
                       .help_text("The version your edit started from (default: the latest)"),
                   Arg::flag("allow_secrets").help_text("Publish even if the file seems to hold a secret")}},
      [](const Matches& m) {
        // The upper bound of --base, 4294967295, is the largest std::uint32_t, so a value that
        // passes the range check fits the type read here; 4294967296 is refused while parsing
        // instead of wrapping to 0. The last flag is typed --allow-secrets, but it is read by its
        // id, with the underscore.
        Reader r(m);
        return r.done(ArtifactCommand(
            artifact::Publish{r.path("file"), r.optional_text("id"), r.optional_text("title"),
                              r.optional_number<std::uint32_t>("base"), r.flag("allow_secrets")}));
      }};
}

// The order of the entries is the order in which the subcommands are added below `artifact`. New
// ones need an alternative in ArtifactCommand for their reader to build.
std::vector<ArtifactEntry> artifact_entries() {
  return {
      publish_entry(),
      {Command{.name = "ls",
               .about = "Your artifacts, newest first",
               .args = {Arg::flag("shared").conflicts_with({"trash"}).help_text("The ones shared with you"),
                        Arg::flag("trash").help_text("The ones in the trash"),
                        Arg::flag("json").help_text("JSON output")},
               .aliases = {"list"}},
       [](const Matches& m) {
         // `ls --shared --trash` is refused by the conflict declared on the first flag, so the two
         // aren't expected to be true together. --json combines with either.
         Reader r(m);
         return r.done(ArtifactCommand(artifact::Ls{r.flag("shared"), r.flag("trash"), r.flag("json")}));
       }},
      one_artifact<artifact::Open>("open", "Open an artifact in the browser"),
      one_artifact<artifact::Rm>("rm", "Move an artifact to the trash (kept 30 days)"),
      one_artifact<artifact::Restore>("restore", "Bring an artifact back from the trash"),
      {Command{.name = "share",
               .about = "Share an artifact with someone by e-mail (an invite if they have no account)",
               .args = {artifact_arg(), email_arg(),
                        Arg::option("role").default_is("viewer").help_text("viewer or editor")}},
       [](const Matches& m) {
         // The role has a default, so a plain text read works without --role and gives "viewer".
         // The table doesn't compare a typed role with the two words in the help text, so it is
         // passed on as written.
         Reader r(m);
         return r.done(ArtifactCommand(artifact::Share{r.text("artifact"), r.text("email"), r.text("role")}));
       }},
      {Command{.name = "unshare",
               .about = "Stop sharing an artifact with someone",
               .args = {artifact_arg(), email_arg()}},
       [](const Matches& m) {
         // Takes the same two arguments as `share` without the role, so the artifact and the
         // e-mail keep the same ids in both.
         Reader r(m);
         return r.done(ArtifactCommand(artifact::Unshare{r.text("artifact"), r.text("email")}));
       }},
      {Command{.name = "link",
               .about = "Turn the public link on (anyone with it can view, without signing in) or off",
               .args = {artifact_arg(), Arg::positional_arg("state").required_arg()}},
       [](const Matches& m) {
         // Positionals fill in the order declared: `link a1 off` gives artifact "a1" and state
         // "off". The state is ordinary text to the table, and its meaning is left to the handler.
         Reader r(m);
         return r.done(ArtifactCommand(artifact::Link{r.text("artifact"), r.text("state")}));
       }},
      {Command{.name = "pin",
               .about = "The version people who only view see: a number, or latest",
               .args = {artifact_arg(), Arg::positional_arg("n").required_arg().value_name("VERSION")}},
       [](const Matches& m) {
         // value_name changes what the help shows, not the id, so the reader asks for "n" and not
         // "VERSION". The value stays text because `latest` is accepted beside numbers; an Int
         // argument would refuse that word.
         Reader r(m);
         return r.done(ArtifactCommand(artifact::Pin{r.text("artifact"), r.text("n")}));
       }},
  };
}

// Built once and shared by artifact_entry() and ArtifactCommand::from_matches, which keeps the
// accepted subcommands and their readers in step.
const std::vector<ArtifactEntry>& artifact_tree() {
  static const std::vector<ArtifactEntry> entries = artifact_entries();
  return entries;
}

// As with the artifact commands, each reader depends on the ids declared just above it and on the
// field order of the struct it fills.
std::vector<PluginEntry> plugin_entries() {
  return {
      {Command{.name = "new",
               .about = "Create the directory for a new plugin, ready to build and test",
               .args = {Arg::positional_arg("name").required_arg()}},
       [](const Matches& m) {
         Reader r(m);
         return r.done(PluginCommand(plugin::New{r.text("name")}));
       }},
      {Command{.name = "test",
               .about =
                   "Run a plugin call without installing anything and without the daemon (builds first if "
                   "needed)",
               .args = {Arg::positional_arg("dir").path().help_text(
                            "Plugin directory (default: the current one)"),
                        // The input JSON is optional, so a word right after the
                        // tool's name is always taken as that input.
                        Arg::option("tool")
                            .value_names_are({"NAME", "JSON"})
                            .values(1, 2)
                            .repeated()
                            .help_text("Call a tool: its name, then the input JSON"),
                        Arg::option("event").path().help_text(
                            "Deliver an event (a JSON file, like fixtures/turn_done.json)"),
                        Arg::option("panel").help_text("Render a panel"),
                        Arg::option("command").help_text("Run a ⌘K command"),
                        Arg::option("agent").path().help_text("The context agent (a JSON file)"),
                        Arg::option("fleet").path().help_text(
                            "The fleet the plugin sees (default: fixtures/fleet.json)")}},
       [](const Matches& m) {
         // Each --tool takes one or two values and may be repeated, so `--tool sum {} --tool list`
         // is accepted. Because the word after a tool's name counts as its input, the directory
         // belongs before the option: in `test --tool sum ./demo`, "./demo" is read as the JSON.
         // The event, agent and fleet files are Path arguments and use optional_path; the panel
         // and command are Text and use optional_text.
         Reader r(m);
         return r.done(PluginCommand(plugin::Test{
             r.optional_path("dir"), r.texts("tool"), r.optional_path("event"), r.optional_text("panel"),
             r.optional_text("command"), r.optional_path("agent"), r.optional_path("fleet")}));
       }},
      {Command{.name = "dev",
               .about = "Install the plugin in the directory and reload on every change, showing its log",
               .args = {Arg::positional_arg("dir").path()}},
       [](const Matches& m) {
         // The directory may be left out here, so its absence is passed on to the handler; `add`
         // below requires it.
         Reader r(m);
         return r.done(PluginCommand(plugin::Dev{r.optional_path("dir")}));
       }},
      {Command{.name = "add",
               .about = "Install a plugin from a directory (voro-plugin.toml and plugin.wasm)",
               .args = {Arg::positional_arg("dir").required_arg().path()}},
       [](const Matches& m) {
         Reader r(m);
         return r.done(PluginCommand(plugin::Add{r.path("dir")}));
       }},
      {Command{.name = "logs",
               .about = "The log of an installed plugin",
               .args = {Arg::positional_arg("id").required_arg(),
                        Arg::flag("follow").short_name_is('f').help_text("Keep showing new output")}},
       [](const Matches& m) {
         // The short name is one more way to type the flag. The reader still uses the id, so -f
         // and --follow arrive as the same value.
         Reader r(m);
         return r.done(PluginCommand(plugin::Logs{r.text("id"), r.flag("follow")}));
       }},
      {Command{.name = "remove",
               .about = "Remove a plugin, with its data and keys",
               .args = {Arg::positional_arg("id").required_arg(),
                        Arg::flag("yes").short_name_is('y').help_text("Don't ask")}},
       [](const Matches& m) {
         // The reader asks nothing itself: it records whether -y or --yes was given and leaves the
         // confirmation to the handler.
         Reader r(m);
         return r.done(PluginCommand(plugin::Remove{r.text("id"), r.flag("yes")}));
       }},
  };
}

// Shared by plugin_entry() and PluginCommand::from_matches, and built on the first use by either.
const std::vector<PluginEntry>& plugin_tree() {
  static const std::vector<PluginEntry> entries = plugin_entries();
  return entries;
}

}  // namespace

// With subcommand_required set, a bare `voro artifact` ends in the help as an error. That is why
// this reader can go straight to nested(), without the test for a missing subcommand that the
// pipeline reader needs.
TopEntry artifact_entry() {
  return {
      Command{.name = "artifact",
              .about =
                  "Artifacts: whole pages (HTML or Markdown) in your Voro Cloud account, with versions and "
                  "sharing",
              .subcommands = grammar::commands_of(artifact_tree()),
              .aliases = {"artifacts"},
              .subcommand_required = true},
      [](const Matches& m) {
        Reader r(m);
        return r.done(Commands(Artifact{r.nested(&ArtifactCommand::from_matches)}));
      }};
}

// `login`, `logout` and `account` declare no arguments, so plain gets the Command alone. An
// argument added to one of them would need a reader written out, as in phone_entry().
TopEntry login_entry() {
  return plain<Login>(Command{
      .name = "login",
      .about = "Sign in to Voro Cloud through the browser: dictation, names, summaries and Ask the fleet "
               "start using your credits"});
}

TopEntry logout_entry() {
  return plain<Logout>(Command{.name = "logout", .about = "Sign out of Voro Cloud on this Mac"});
}

TopEntry account_entry() {
  return plain<Account>(Command{
      .name = "account",
      .about = "Voro Cloud account: email, plan, balance, this month's spend by feature and devices"});
}

// Neither positional is required: a bare `voro phone` leaves both absent, and `phone remove pixel`
// gives action "remove" and who "pixel". The first word is taken as the action, so a name can't be
// given alone, and the table doesn't insist on a name after `remove`.
TopEntry phone_entry() {
  return {
      Command{.name = "phone",
              .about =
                  "Voro on your phone: shows the QR code that pairs a phone (valid 15 min) and the paired "
                  "ones",
              .args = {Arg::positional_arg("action").help_text(
                           "remove <name or key> to drop a phone from here and from the fleet"),
                       Arg::positional_arg("who")}},
      [](const Matches& m) {
        Reader r(m);
        return r.done(Commands(Phone{r.optional_text("action"), r.optional_text("who")}));
      }};
}

// Works as artifact_entry() does: the subcommand is mandatory, and its matches go on to the plugin
// table through nested().
TopEntry plugin_entry() {
  return {Command{.name = "plugin",
                  .about = "Plugins: create, test, install and follow",
                  .subcommands = grammar::commands_of(plugin_tree()),
                  .aliases = {"plugins"},
                  .subcommand_required = true},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Plugin{r.nested(&PluginCommand::from_matches)}));
          }};
}

}  // namespace cmd::tree

namespace cmd {

// Defined outside cmd::tree because the class belongs to cmd. It must stay in this source file,
// since artifact_tree() is in an unnamed namespace and can't be reached from another one.
Result<ArtifactCommand> ArtifactCommand::from_matches(const grammar::Matches& matches) {
  return grammar::read_chosen(matches, tree::artifact_tree());
}

// The second step of reading `voro plugin ...`: plugin_entry() has built the outer value, and this
// picks the inner reader from the same table the parser used.
Result<PluginCommand> PluginCommand::from_matches(const grammar::Matches& matches) {
  return grammar::read_chosen(matches, tree::plugin_tree());
}

}  // namespace cmd
