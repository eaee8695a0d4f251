// bench/duels_inspect/mirror_leg.h: a click mirrored by a duel, from the
// user's input on one screen to the other screen's page, beside the same
// click sent straight to that page on the same connection.
#pragma once

namespace mirror_leg {

// Runs the leg `runs` times and prints its line; false when the duel or its
// pages did not open.
bool run(int runs);

}  // namespace mirror_leg
