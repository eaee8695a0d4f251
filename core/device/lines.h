// core/device/lines.h: reading the developer tools' text output.
#pragma once

#include <string_view>
#include <vector>

namespace device {

// The lines of `text` without their "\n" (and a "\r" before it); a text
// that ends with "\n" has no empty last line.
std::vector<std::string_view> lines_of(std::string_view text);

// `s` without ASCII white space at either end.
std::string_view trim_ascii(std::string_view s);

}  // namespace device
