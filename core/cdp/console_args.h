// core/cdp/console_args.h: the text of a page's console call. DevTools hands
// the arguments of console.log, console.error and the others as remote
// objects and leaves the formatting to its front end; this is that front
// end's part, so what an agent reads is what the user's console shows.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace cdp {

// One argument as text: its string value, its unserialisable value
// (NaN, -0, 5n), the compact JSON of any other value, an object's preview
// ("{k: 1}", "[1, 2]"), its description, its type, else "?".
std::string console_arg_text(const nlohmann::ordered_json& argument);

// The line of a Runtime.consoleAPICalled event's `params`. When the first of
// several arguments is a string, its format specifiers take the arguments
// after it as the console API does: %s as text, %d and %i as a whole number,
// %f as a number, %o and %O as the object, %c (a style) as nothing, and %%
// as one %; a specifier with no argument left stays as written. The
// arguments left over follow, one space apart. Empty when "args" is missing
// or no array.
std::string console_line(const nlohmann::ordered_json& params);

}  // namespace cdp
