// core/machines/remote_text.h: the texts the fleet code builds or reads when
// it drives another machine over SSH: shell words, machine ids, the line of
// an error output worth showing, the destinations it accepts, the hosts of
// the user's SSH configuration and this computer's time zone name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/machines.h"

namespace machines {

// `text` in single quotes with every "'" as '\'': one word for any POSIX
// shell whatever it holds. Plain words are quoted too: a remote login shell
// may be zsh, which expands a bare "=word".
std::string shell_quote(std::string_view text);

// A new machine id from a name or an SSH destination: the part after the
// last "@", ASCII letters in lower case, digits kept, anything else "-";
// dashes trimmed at both ends, at most 24 characters, "maquina" when nothing
// is left; then "-2", "-3", ... until no machine in `taken` has it.
std::string unique_id(std::string_view name, const std::vector<Machine>& taken);

// The last line of an error output that is neither blank nor ssh's notice of
// a newly known host ("Warning: Permanently added ..."), trimmed.
std::optional<std::string> ssh_error_line(std::string_view bytes);

// Whether `target` (already trimmed) may be passed to ssh as a destination:
// not empty, no leading "-" (ssh would read an option), no white space.
bool is_ssh_destination(std::string_view target);

// The host part of an SSH destination: after its last "@", or all of it.
std::string_view host_of(std::string_view destination);

// The Host names of `home`/.ssh/config and the files it includes, in order
// of first appearance, without patterns; at most 16 files are read, so a
// file that includes itself ends.
std::vector<std::string> ssh_hosts(const std::filesystem::path& home);

// The zone name in the target of the /etc/localtime link (after its first
// "zoneinfo/"), when it is made only of ASCII letters, digits and "/_+-".
std::optional<std::string> zone_of_link(std::string_view target);
// zone_of_link of /etc/localtime; none when that is not a link.
std::optional<std::string> local_time_zone();

// Whether two link states are the same: the same variant with the same
// payload (`Connecting` and `NotInstalled` by variant alone).
bool same_link(const Link& a, const Link& b);

}  // namespace machines
