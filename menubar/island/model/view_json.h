// menubar/island/model/view_json.h: a View and a Place as JSON, for the
// probe, the gallery and test output: the variant's name under "view" and
// its fields under their own names; session ids as hyphenated text, agent
// kinds and risks by name, colours as [r, g, b].
#pragma once

#include <nlohmann/json.hpp>

#include "menubar/island/model/place.h"
#include "menubar/island/model/view.h"

namespace island::model {

nlohmann::ordered_json to_json(const View& view);

}  // namespace island::model

namespace island {

nlohmann::ordered_json to_json(const Place& place);

}  // namespace island
