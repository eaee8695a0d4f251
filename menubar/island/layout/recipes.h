// menubar/island/layout/recipes.h: one recipe per view, shared by layout()
// and nothing else. Each starts a fresh Builder, sets the island's size and
// ends with the hit over the whole island.
#pragma once

#include "menubar/island/layout/builder.h"
#include "menubar/island/layout/records.h"
#include "menubar/island/model/place.h"
#include "menubar/island/model/view.h"

namespace island::layout::recipe {

using View = model::View;

// The island exactly the housing: Rest, and Dots without room.
Layout housing(const Place& place);
Layout dots(const View::Dots& view, const Place& place, const Measure& measure);
Layout arrived(const View::Arrived& view, const Place& place, const Measure& measure);
Layout note(const View::Note& view, const Place& place, const Measure& measure);

Layout card(const model::Card& view, const Place& place, const Measure& measure);
Layout asked(const View::Asked& view, const Place& place, const Measure& measure);
Layout access(const View::Access& view, const Place& place, const Measure& measure);
Layout look(const View::Look& view, const Place& place, const Measure& measure);
Layout recording(const View::Recording& view, const Place& place, const Measure& measure);
Layout voice(const View::Voice& view, const Place& place, const Measure& measure);

Layout list(const View::List& view, const Place& place, const Measure& measure);
Layout drop(const View::Drop& view, const Place& place, const Measure& measure);

// The width a Builder::button of this label and key takes, to place it
// right-aligned before appending it.
double button_width(std::string_view label, std::optional<std::string_view> key, const Measure& measure);

}  // namespace island::layout::recipe
