// core/window/tree.h: what an element action aims at, one grammar for the
// device tools ("@dN") and the window tools ("@wN").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace tree {

struct Ref {  // an element number from the latest snapshot
  std::uint32_t number = 0;
  friend bool operator==(const Ref&, const Ref&) = default;
};
struct Text {  // visible text to look for
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Id {  // an accessibility identifier
  std::string id;
  friend bool operator==(const Id&, const Id&) = default;
};
struct Point {  // in window points
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
using Target = std::variant<Ref, Text, Id, Point>;

// Reads "@<letter>N" (or upper case), "id:xyz", "x,y" or a visible text.
// Fails with "empty target: use @<letter>N, visible text, id:xyz or x,y in
// points" or "<text> is not a ref; use @<letter>N from a snapshot".
Result<Target> refers_to(std::string_view text, char letter);

// One strict decimal reader for points: an optional sign, digits with an
// optional fraction, an optional exponent; no hex, inf or nan, nothing
// around it, and within a 32-bit float's range.
std::optional<float> decimal_float(std::string_view text);

}  // namespace tree
