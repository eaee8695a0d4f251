// core/http/percent_encode.h: percent-encoding of a text for a URL's query or
// a form body, as the sign-in forms send their fields.
#pragma once

#include <string>
#include <string_view>

namespace http_query {

// `text` with every byte other than an ASCII letter, digit or one of - . _ ~
// written as "%" and two upper-case hexadecimal digits (each byte of a
// multi-byte character on its own): "a b" gives "a%20b", "é" "%C3%A9".
std::string percent_encode(std::string_view text);

}  // namespace http_query
