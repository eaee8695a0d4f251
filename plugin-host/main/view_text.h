// plugin-host/main/view_text.h: a rendered view as plain text for an
// extension's author in a terminal: whole lines, no colour, no wrapping.
#pragma once

#include <string>

#include "core/proto/plugin.h"

namespace host_main {

// Lists as "• title · detail [badge]", cards as their title, subtitle and
// indented fields, tables in padded columns, charts one series after the
// other, the empty view as "(empty)". Every line ends with a line feed.
std::string text(const plugin::View& view);

// A chart value: the shortest decimal that reads back the same, never with
// an exponent; "NaN", "inf", "-inf".
std::string number_text(double value);

}  // namespace host_main
