// menubar/island/draw/emitter.h: the particles an emitter layer shows at a
// media time. Births follow the cells' rates times the layer's presented
// birth rate, on a fixed grid of time steps from the emitter's begin time;
// each particle's spread (lifetime, speed, direction, scale, spin) comes
// from a generator seeded by the emitter's seed, the cell and its birth
// step, so a time always gives the same sample.
#pragma once

#include <cstddef>
#include <vector>

#include "menubar/island/draw/layer.h"

namespace island::draw {

struct Particle {
  std::size_t cell = 0;
  double x = 0, y = 0;  // in the emitter layer's coordinates
  double scale = 1, rotation = 0, alpha = 1;
  double age = 0;
};

// The living particles of `layer`'s emitter at `now`, oldest first per
// cell; none when the layer has no emitter.
std::vector<Particle> sample(const Layer& layer, double now);

}  // namespace island::draw
