// core/cdp/console_args.h: the texts of a page's console error. DevTools hands
// the arguments of console.error (and of a failed console.assert) as remote
// objects; each becomes one text, in order.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace cdp {

// The texts of the "args" of a Runtime.consoleAPICalled event's `params`: a
// string value as it is, any other value as compact JSON, else the
// description when it is a string, else the empty text. None when "args" is
// missing or no array.
std::vector<std::string> console_texts(const nlohmann::ordered_json& params);

}  // namespace cdp
