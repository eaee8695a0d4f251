/*
 * Rebuilds the particles of an emitter from nothing for a given time, keeping no state between
 * calls. For each cell it walks the birth steps recent enough to matter, turns the rate into whole
 * births, seeds a generator per birth and computes position, size and opacity in closed form from
 * the particle's age. Calls may therefore come in any order of time.
 */
#include "menubar/island/draw/emitter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace island::draw {
namespace {

// Births are counted on this grid (seconds).
constexpr double kStep = 1.0 / 240;

// splitmix64: small, fast, and the same on every machine.
struct Draw {
  std::uint64_t state;
  double unit() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // The top 53 bits over 2^53 give a double from 0 up to, but not including, 1.
    return static_cast<double>(z >> 11) / 9007199254740992.0;
  }
  // A value spread evenly over `mid` ± `range`.
  double around(double mid, double range) { return mid + range * (2 * unit() - 1); }
};

}  // namespace

std::vector<Particle> sample(const Layer& layer, double now) {
  std::vector<Particle> out;
  if (!layer.emitter) return out;
  const Emitter& e = *layer.emitter;
  const double since = now - e.begin_time;
  if (since < 0) return out;
  for (std::size_t ci = 0; ci < e.cells.size(); ++ci) {
    const EmitterCell& cell = e.cells[ci];
    if (cell.birth_rate <= 0) continue;
    const double longest = cell.lifetime + std::abs(cell.lifetime_range);
    if (longest <= 0) continue;
    // Only steps whose particles may still live are walked; the carry of
    // fractional births restarts there, which keeps the sample a function
    // of the time alone.
    const auto last = static_cast<std::int64_t>(std::floor(since / kStep));
    const auto first = std::max<std::int64_t>(0, last - static_cast<std::int64_t>(std::ceil(longest / kStep)));
    double owed = 0;
    for (std::int64_t step = first; step <= last; ++step) {
      const double born = e.begin_time + static_cast<double>(step) * kStep;
      const double rate = cell.birth_rate * std::max(0.0, layer.presented_at(born).birth_rate);
      // A rate of 600 a second owes 2.5 births a step: two are made now, with j 0 and 1, and the
      // half is carried to the next step.
      owed += rate * kStep;
      for (int j = 0; owed >= 1; ++j, owed -= 1) {
        Draw d{(static_cast<std::uint64_t>(e.seed) << 40) ^ (static_cast<std::uint64_t>(ci) << 32) ^
               (static_cast<std::uint64_t>(step) << 4) ^ static_cast<std::uint64_t>(j)};
        // The order of the draws is part of the result: swapping or inserting one changes the look
        // of each particle drawn after it. Leaving early is harmless, as no other particle shares
        // this generator.
        const double life = d.around(cell.lifetime, cell.lifetime_range);
        const double age = now - born;
        if (age < 0 || age > life) continue;
        const double speed = d.around(cell.velocity, cell.velocity_range) * e.scale;
        // The emission range is the full width of the cone, so half of it goes to each side.
        const double angle = d.around(cell.emission_longitude, cell.emission_range / 2);
        Particle p;
        p.cell = ci;
        p.age = age;
        p.x = e.position.x + speed * std::cos(angle) * age + 0.5 * cell.x_acceleration * e.scale * age * age;
        p.y = e.position.y + speed * std::sin(angle) * age + 0.5 * cell.y_acceleration * e.scale * age * age;
        p.scale = std::max(0.0, d.around(cell.scale, cell.scale_range) + cell.scale_speed * age) * e.scale;
        p.rotation = d.around(cell.spin, cell.spin_range) * age;
        p.alpha = std::clamp(cell.colour.a + cell.alpha_speed * age, 0.0, 1.0);
        if (p.alpha > 0 && p.scale > 0) out.push_back(p);
      }
    }
  }
  return out;
}

}  // namespace island::draw
