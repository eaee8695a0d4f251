/*
 * Computes what an animation shows at a given media time. `progress` turns the time into a
 * fraction through delay, repeats and reversal, then through a Bézier timing curve or a damped
 * spring; `at` and `path_at` apply that fraction to values or paths. An end that is not given
 * falls back to the model value, so callers set the model to the target and animate from the old
 * look. The functions at the end build the usual kinds.
 */
#include "menubar/island/draw/animation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "menubar/island/draw/animator.h"

namespace island::draw {
namespace {

double cubic(double a, double b, double s) {
  // One coordinate of the cubic from 0 through a and b to 1.
  const double u = 1 - s;
  return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
}

// The derivative of `cubic` with respect to s, which Newton's method divides by.
double bezier_slope(double a, double b, double s) {
  const double u = 1 - s;
  return 3 * u * u * a + 6 * u * s * (b - a) + 3 * s * s * (1 - b);
}

// f is not clamped: a spring that overshoots gives f above 1 and the result passes beyond `to`.
Value mix(const Value& from, const Value& to, double f) {
  Value out = to;
  for (int i = 0; i < to.n; ++i) out.v[static_cast<std::size_t>(i)] = from[i] + (to[i] - from[i]) * f;
  return out;
}

constexpr double kSettled = 0.001;

}  // namespace

double Timing::at(double t) const {
  t = std::clamp(t, 0.0, 1.0);
  if (straight || t == 0 || t == 1) return t;
  // The curve's parameter whose x is t: Newton's steps, bisection when a
  // step would leave the bracket (flat stretches of the curve).
  double lo = 0, hi = 1, s = t;
  for (int i = 0; i < 32; ++i) {
    const double x = cubic(x1, x2, s) - t;
    if (std::abs(x) < 1e-9) break;
    // Keeps the solution between `lo` and `hi`, relying on x rising with s.
    if (x > 0) hi = s;
    else lo = s;
    const double d = bezier_slope(x1, x2, s);
    // A zero slope yields -1, which is always outside the bracket and so forces the bisection
    // below.
    double next = d != 0 ? s - x / d : -1;
    if (next <= lo || next >= hi) next = (lo + hi) / 2;
    s = next;
  }
  return cubic(y1, y2, s);
}

// The share of the travel still to go: 1 at the start, 0 at rest, negative while overshooting. The
// three cases are the under-, critically and overdamped solutions for a start at 1.
double Spring::displacement(double t) const {
  const double m = mass > 0 ? mass : 1;
  const double w0 = std::sqrt(std::max(stiffness, 0.0) / m);
  // Without stiffness nothing pulls, so the value stays at its start.
  if (w0 == 0) return 1;
  const double zeta = damping / (2 * std::sqrt(std::max(stiffness, 0.0) * m));
  const double v0 = initial_velocity;
  if (zeta < 1) {
    const double wd = w0 * std::sqrt(1 - zeta * zeta);
    return std::exp(-zeta * w0 * t) * (std::cos(wd * t) + (zeta * w0 - v0) / wd * std::sin(wd * t));
  }
  if (zeta == 1) return std::exp(-w0 * t) * (1 + (w0 - v0) * t);
  const double root = std::sqrt(zeta * zeta - 1);
  const double r1 = -w0 * (zeta - root), r2 = -w0 * (zeta + root);
  const double a = (-v0 - r2) / (r1 - r2);
  return a * std::exp(r1 * t) + (1 - a) * std::exp(r2 * t);
}

double Spring::settling_duration() const {
  const double m = mass > 0 ? mass : 1;
  const double w0 = std::sqrt(std::max(stiffness, 0.0) / m);
  // A duration of 0 makes `progress` report the end at once, so a spring without stiffness jumps
  // to its target.
  if (w0 == 0) return 0;
  const double zeta = damping / (2 * std::sqrt(std::max(stiffness, 0.0) * m));
  const double v0 = initial_velocity;
  // The first time the motion's envelope falls below the threshold: from
  // then on the displacement cannot rise above it again.
  auto envelope = [&](double t) {
    if (zeta < 1) {
      const double wd = w0 * std::sqrt(1 - zeta * zeta);
      // The hypotenuse is the amplitude of the cosine and sine terms together, so the swing's zero
      // crossings are not taken for rest.
      return std::exp(-zeta * w0 * t) * std::hypot(1.0, (zeta * w0 - v0) / wd);
    }
    if (zeta == 1) return std::exp(-w0 * t) * (1 + std::abs(w0 - v0) * t);
    const double root = std::sqrt(zeta * zeta - 1);
    const double r1 = -w0 * (zeta - root), r2 = -w0 * (zeta + root);
    const double a = (-v0 - r2) / (r1 - r2);
    return std::abs(a) * std::exp(r1 * t) + std::abs(1 - a) * std::exp(r2 * t);
  };
  // Advances in steps of a millisecond and gives up at 60 seconds, which bounds a spring without
  // damping, whose envelope never falls.
  double t = 0;
  while (t < 60 && envelope(t) > kSettled) t += 0.001;
  return t;
}

double Animation::cycle() const { return std::max(duration, 0.0); }

bool Animation::endless() const { return std::isinf(repeat_count) && repeat_count > 0; }

double Animation::active_duration() const {
  if (endless()) return std::numeric_limits<double>::infinity();
  // A repeat count of zero or less means one run. A 0.5 s animation that reverses and repeats
  // three times lasts 3 s.
  const double repeats = repeat_count > 0 ? repeat_count : 1;
  return cycle() * (autoreverses ? 2 : 1) * repeats;
}

bool Animation::finished(double now) const { return !endless() && now >= begin_time + active_duration(); }

std::optional<double> Animation::progress(double now) const {
  const double d = cycle();
  const double local = now - begin_time;
  double phase;  // seconds into one run
  if (local < 0) {
    // Before its begin time an animation shows its first value only when filling backwards;
    // otherwise it has no say and the model shows.
    if (!fill_backwards) return std::nullopt;
    phase = 0;
  } else if (local >= active_duration()) {
    // Strictly later than the end, so a frame exactly on the end still gets the final value.
    if (removed_on_completion && local > active_duration()) return std::nullopt;
    // A reversing animation finishes back where it began.
    phase = autoreverses ? 0 : d;
  } else {
    // The offset moves the starting point within the cycle but does not change when the animation
    // ends.
    const double t = local + time_offset;
    const double period = d * (autoreverses ? 2 : 1);
    phase = period > 0 ? std::fmod(t, period) : 0;
    // On the way back the phase runs down: with d = 1, 1.3 s into the period gives 0.7.
    if (autoreverses && phase > d) phase = period - phase;
  }
  const double p = d > 0 ? phase / d : 1;
  // A spring's last step lands on the end exactly, whatever the threshold left.
  if (kind == Kind::Spring) return p >= 1 ? 1 : 1 - spring.displacement(phase);
  return timing.at(p);
}

std::optional<Value> Animation::at(double now, const Value& model) const {
  const std::optional<double> f = progress(now);
  if (!f) return std::nullopt;
  // A missing end is read from the current model, so a change of the model redirects a running
  // animation.
  if (kind != Kind::Keyframes) return mix(from.value_or(model), to.value_or(model), *f);
  if (values.empty()) return std::nullopt;
  // One value needs no times, and returning here also avoids dividing by n - 1 = 0 below.
  if (values.size() == 1) return Value(values[0]);
  const std::size_t n = values.size();
  // Key times count only when there is one for each value; otherwise the values are spaced evenly.
  // With four values, a fraction of 0.5 lies halfway between the second and third.
  const bool own = key_times.size() == n;
  auto time_of = [&](std::size_t i) { return own ? key_times[i] : static_cast<double>(i) / (n - 1); };
  if (*f <= time_of(0)) return Value(values[0]);
  for (std::size_t i = 1; i < n; ++i) {
    const double t0 = time_of(i - 1), t1 = time_of(i);
    if (*f <= t1) {
      // Two equal key times make a jump to the later value instead of a division by zero.
      const double w = t1 > t0 ? (*f - t0) / (t1 - t0) : 1;
      return Value(values[i - 1] + (values[i] - values[i - 1]) * w);
    }
  }
  // Reached when the fraction lies beyond the last key time, whose value then holds.
  return Value(values[n - 1]);
}

std::optional<Path> Animation::path_at(double now, const Path& model) const {
  if (kind == Kind::Keyframes) return std::nullopt;
  const std::optional<double> f = progress(now);
  if (!f) return std::nullopt;
  const Path& a = from_path ? *from_path : model;
  const Path& b = to_path ? *to_path : model;
  const auto& sa = a.steps();
  const auto& sb = b.steps();
  bool alike = sa.size() == sb.size();
  for (std::size_t i = 0; alike && i < sa.size(); ++i) alike = sa[i].op == sb[i].op;
  // Paths blend point by point, which needs the same operations in the same order; otherwise the
  // target shows at once.
  if (!alike) return b;
  Path out;
  for (std::size_t i = 0; i < sa.size(); ++i) {
    double q[6];
    for (int k = 0; k < 6; ++k) q[k] = sa[i].p[k] + (sb[i].p[k] - sa[i].p[k]) * *f;
    switch (sa[i].op) {
      case Path::Op::Move: out.move_to(q[0], q[1]); break;
      case Path::Op::Line: out.line_to(q[0], q[1]); break;
      case Path::Op::Curve: out.curve_to(q[0], q[1], q[2], q[3], q[4], q[5]); break;
      case Path::Op::Close: out.close(); break;
    }
  }
  return out;
}

Animation tween(std::string key_path, Value from, Value to, double duration, double delay) {
  Animation a;
  a.key_path = std::move(key_path);
  a.from = from;
  a.to = to;
  a.duration = duration;
  a.timing = Timing::house();
  // A delayed tween is pinned to the media time of this call and shows `from` while it waits.
  // Without a delay, the begin time keeps its default.
  if (delay > 0) {
    a.begin_time = Animator::media_time() + delay;
    a.fill_backwards = true;
  }
  return a;
}

Animation tween(std::string key_path, double from, double to, double duration, double delay) {
  return tween(std::move(key_path), Value(from), Value(to), duration, delay);
}

// Sets no `to`, so the spring ends at whatever the model holds; the caller must set that to the
// target.
Animation spring(std::string key_path, Value from, double stiffness, double damping) {
  Animation a;
  a.kind = Animation::Kind::Spring;
  a.key_path = std::move(key_path);
  a.from = from;
  a.spring = Spring{1.0, stiffness, damping, 0};
  // The duration comes from the physics, so stiffer or more damped settings change how long it
  // runs.
  a.duration = a.spring.settling_duration();
  return a;
}

Animation spring(std::string key_path, Path from, double stiffness, double damping) {
  Animation a = spring(std::move(key_path), Value(0), stiffness, damping);
  a.from.reset();
  a.from_path = std::move(from);
  return a;
}

Animation tween(std::string key_path, Path from, Path to, double duration, double delay) {
  Animation a = tween(std::move(key_path), 0.0, 0.0, duration, delay);
  a.from.reset();
  a.to.reset();
  a.from_path = std::move(from);
  a.to_path = std::move(to);
  return a;
}

Animation keyframes(std::string key_path, std::vector<double> values, double duration) {
  Animation a;
  a.kind = Animation::Kind::Keyframes;
  a.key_path = std::move(key_path);
  a.values = std::move(values);
  a.duration = duration;
  return a;
}

// An infinite count means `finished` never turns true, so such an animation does not end by
// itself. The offset lets copies of one animation run out of step.
Animation forever(Animation animation, bool autoreverses, double time_offset) {
  animation.repeat_count = std::numeric_limits<double>::infinity();
  animation.autoreverses = autoreverses;
  animation.time_offset = time_offset;
  animation.removed_on_completion = false;
  return animation;
}

}  // namespace island::draw
