// core/flow/vars.h: variables written into a saved request's text as a name
// between double braces ("{{token}}"), filled in by name.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace flows {

// Each "{{name}}" of a variable replaced by its value, the variables taken in
// the byte order of their names, each working on the text the previous one
// left (so a value may bring in a later variable's placeholder). A name that
// is not a variable, spaces inside the braces or another letter case stay
// as written.
std::string substitute_vars(const std::map<std::string, std::string>& vars, std::string_view text);

}  // namespace flows
