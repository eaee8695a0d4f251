/*
 * Words the installer's jobs, sources and regressions for the user, and holds the VORO_CODEC lines
 * of its records. The two job labels test the same alternatives of Action in the same order, so a
 * new kind of action needs a branch in both, or it falls through to the text about the installed
 * copy.
 */
#include "core/proto/installer.h"

#include "core/i18n.h"
#include "core/proto/codec.h"

namespace shipyard {

std::string doing_label(const Action& action) {
  if (auto* pin = action.get_if<Action::Pin>()) return i18n::translate("Preparing %{v}", {{"v", pin->version}});
  if (action.is<Action::Install>()) return i18n::translate("Installing");
  if (action.is<Action::Update>()) return i18n::translate("Updating");
  return i18n::translate("Going back to the installed one");
}

std::string failed_label(const Action& action) {
  if (auto* pin = action.get_if<Action::Pin>()) {
    return i18n::translate("Could not go back to %{v}", {{"v", pin->version}});
  }
  if (action.is<Action::Install>()) return i18n::translate("Could not install");
  if (action.is<Action::Update>()) return i18n::translate("Could not update");
  return i18n::translate("Could not go back to the installed one");
}

// The switch has no default; the empty string after it is reached only by a value outside the
// enumerators.
std::string label(Source source) {
  switch (source) {
    case Source::Installer: return i18n::translate("official installer");
    // Product names, the same in every language.
    case Source::Npm: return "npm";
    case Source::Bun: return "bun";
    case Source::Brew: return "Homebrew";
  }
  return {};
}

// Each sentence is translated whole, so a language can place the name and version where it needs
// them. With "Claude Code" and 2.0.1, a Resume regression reads "Claude Code 2.0.1 does not resume
// conversations in Voro".
std::string sentence(const Regression& regression, std::string_view agent) {
  const std::initializer_list<i18n::Arg> args{{"label", agent}, {"since", regression.since}};
  if (regression.what == Capability::Status) {
    return i18n::translate("%{label} notifications stopped arriving in %{since}", args);
  }
  return i18n::translate("%{label} %{since} does not resume conversations in Voro", args);
}

}  // namespace shipyard

VORO_CODEC(shipyard::Installed);
VORO_CODEC(shipyard::Change);
VORO_CODEC(shipyard::Job);
VORO_CODEC(shipyard::Regression);
VORO_CODEC(shipyard::CliState);
VORO_CODEC(shipyard::Seen);
VORO_CODEC(shipyard::KeptCopy);
VORO_CODEC(shipyard::Record);
