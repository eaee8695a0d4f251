// cli/daemon/percent_encode.h: percent-encoding of a text for a URL's query,
// as the dev services place a JSON filter into the Docker engine's container
// list query.
#pragma once

#include <string>
#include <string_view>

namespace services {

// `text` with every byte other than an ASCII letter, digit or one of - . _ ~
// written as "%" and two upper-case hexadecimal digits (each byte of a
// multi-byte character on its own): "a b" gives "a%20b", "é" "%C3%A9".
std::string percent_encode(std::string_view text);

}  // namespace services
