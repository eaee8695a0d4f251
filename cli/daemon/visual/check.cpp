/*
 * Finds what got worse between two sets of page screens and words it for people. visual_check
 * pairs the screens by address and width, lets picture_changed judge the pixels and compare judge
 * the elements, then merges equal problems of different widths into one line. Elements are matched
 * by a key, since their positions in the two lists may differ. The screen results hold indexes
 * into the two screen lists, so those lists must stay unchanged while the results are in use.
 */
#include "cli/daemon/visual/check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include <turbojpeg.h>

#include "core/browser_guard/page_address.h"
#include "core/i18n.h"

namespace vorod::visual {
namespace {

using i18n::tr;

// Joins kind, name and repeat number with a control character that is unlikely in a name. A kind
// of 0, the name Save and the number 1 give "0", "Save" and "1" with that character between them;
// the number keeps elements with the same kind and name apart.
std::string key_of(const Element& e) {
  std::string k;
  k.reserve(e.name.size() + 16);
  k += char('0' + static_cast<int>(e.kind));
  k += '\x1f';
  k += e.name;
  k += '\x1f';
  k += std::to_string(e.dup);
  return k;
}

using Table = std::unordered_map<std::string, const Element*>;

Table table_of(const std::vector<Element>& elements) {
  Table t;
  t.reserve(elements.size());
  // Stores pointers into the list, which must outlive the table. When a key repeats, the first
  // element stays.
  for (const Element& e : elements) t.emplace(key_of(e), &e);
  return t;
}

const Element* find(const Table& t, const std::string& key) {
  auto it = t.find(key);
  return it == t.end() ? nullptr : it->second;
}

bool within(const Element& e, std::uint32_t viewport_width) {
  // Allows 2 pixels on both sides and sums in 64 bits. In a viewport of 390, x 300 with width 92
  // ends at 392 and is inside; width 93 is not. Vertical position does not matter, since pages
  // scroll that way.
  return e.x >= -2 && std::int64_t(e.x) + e.w <= std::int64_t(viewport_width) + 2;
}

// Leaves one pixel for rounding: with a viewport of 390, a scroll width of 391 passes and 392
// overflows.
bool overflows(const Screen& s) { return std::uint64_t(s.viewport_width) + 1 < s.scroll_width; }

// The minimum contrast ratios of WCAG level AA, for large and for normal text.
float threshold(const Element& e) { return e.large ? 3.0f : 4.5f; }

// Adds a problem when the after is worse than the before, so faults a page already had are not
// blamed on the turn.
void compare(const Screen& before, const Screen& after, ScreenResult& out) {
  const Table bt = table_of(before.elements);
  const Table at = table_of(after.elements);
  std::vector<Problem>& ps = out.problems;

  if (overflows(after) && !overflows(before)) ps.push_back(problem::Overflow{after.scroll_width, after.overflow_culprit});

  for (const Element& b : before.elements) {
    // Plain text is left out, so reworded copy does not count as something that is gone.
    if (!b.shown || b.kind == ElementKind::Text) continue;
    const Element* a = find(at, key_of(b));
    if (a && a->shown) {
      // Reported only if the element was inside before; one that was already outside, like a
      // closed side menu, stays quiet.
      if (!within(*a, after.viewport_width) && within(b, before.viewport_width)) {
        ps.push_back(problem::OffScreen{describe(*a)});
      }
    } else if (a || after.complete) {
      ps.push_back(problem::Gone{describe(b)});
    }
  }

  for (const Element& a : after.elements) {
    if (!a.shown) continue;
    const std::string key = key_of(a);
    const Element* b = find(bt, key);
    // An element with no match before counts as new, so it is reported when it is cut.
    if (a.cut && !(b && b->cut)) ps.push_back(problem::CutOff{describe(a)});
    if (a.contrast > 0 && a.contrast < threshold(a)) {
      // A contrast of 0 or less means no measurement. Normal text going from 5.0 to 4.0 is
      // reported; from 4.2 to 2.0 it is not, as it was already too low, and neither is one without
      // an earlier measurement.
      const bool was_low_or_unmeasured = b && (b->contrast <= 0 || b->contrast < threshold(*b));
      if (!was_low_or_unmeasured) ps.push_back(problem::LowContrast{describe(a), a.contrast});
    }
  }

  {
    std::set<std::pair<std::string, std::string>> before_pairs;
    for (auto [i, j] : overlaps(before.elements)) {
      // Remembers pairs by key, because the same element can have another index in the after list.
      before_pairs.emplace(key_of(before.elements[i]), key_of(before.elements[j]));
    }
    for (auto [i, j] : overlaps(after.elements)) {
      const Element& ei = after.elements[i];
      const Element& ej = after.elements[j];
      std::string ki = key_of(ei), kj = key_of(ej);
      // Both elements must have existed before, so an overlap with a newly added element is not
      // reported.
      if (!bt.contains(ki) || !bt.contains(kj)) continue;
      if (before_pairs.contains({ki, kj})) continue;
      ps.push_back(problem::Overlap{describe(ei), describe(ej)});
    }
  }

  // Reports crossing 0.1, not growth: 0.05 to 0.12 counts, 0.15 to 0.30 does not.
  if (after.layout_shift >= 0.1f && before.layout_shift < 0.1f) ps.push_back(problem::LayoutShift{after.layout_shift});

  std::vector<const std::string*> fresh;
  for (const std::string& e : after.console_errors) {
    // Matches the whole text, so an error whose wording varies between loads counts as new.
    // Repeats in the after are counted one by one.
    if (std::find(before.console_errors.begin(), before.console_errors.end(), e) == before.console_errors.end()) {
      fresh.push_back(&e);
    }
  }
  if (!fresh.empty()) {
    ps.push_back(problem::ConsoleErrors{std::uint32_t(fresh.size()), cut_with_ellipsis(*fresh.front(), 120)});
  }
}

// One problem on one page, with a label for each screen width that showed it.
struct Group {
  std::string text;
  std::string suffix;
  std::vector<std::string> labels;
};

std::string join_labels(const std::vector<std::string>& labels) {
  // Two labels get a translated "and"; one stands alone, and three or more are joined with commas.
  if (labels.size() == 2) return tr("%{a} and %{b}", {{"a", labels[0]}, {"b", labels[1]}});
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i) out += ", ";
    out += labels[i];
  }
  return out;
}

}  // namespace

std::string comma_decimal(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s = buf;
  // Writes the decimal point as a comma: 4.5 with one decimal becomes "4,5".
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

std::string cut_with_ellipsis(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  // Steps back while the first byte to be dropped is a UTF-8 continuation byte, so no character is
  // split: "aé" cut at 2 bytes gives "a…". The ellipsis adds 3 bytes beyond the limit.
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

std::string describe(const Element& e) {
  const std::string name = cut_with_ellipsis(e.name, 40);
  switch (e.kind) {
    case ElementKind::Button: return tr("the button “%{name}”", {{"name", name}});
    case ElementKind::Link: return tr("the link “%{name}”", {{"name", name}});
    case ElementKind::Field: return tr("the field “%{name}”", {{"name", name}});
    case ElementKind::Title: return tr("the heading “%{name}”", {{"name", name}});
    case ElementKind::Image:
      return name.empty() ? tr("an image") : tr("the image “%{name}”", {{"name", name}});
    // Text leaves the switch for the wording at the end.
    case ElementKind::Text: break;
  }
  return tr("the text “%{name}”", {{"name", name}});
}

std::string device_label(std::uint32_t width) { return width >= 1000 ? tr("on the computer") : tr("on the phone"); }

std::string page_label(std::string_view url) {
  std::string shown = tools::display_url(url);
  // Keeps the path when there is one: "localhost:3000/shop" gives "/shop". A bare
  // "localhost:3000/" has nothing after its slash, so it loses the slash and shows the host.
  const std::size_t slash = shown.find('/');
  if (slash != std::string::npos && slash + 1 < shown.size()) return shown.substr(slash);
  while (!shown.empty() && shown.back() == '/') shown.pop_back();
  return shown;
}

// Picks the sentence by the problem's type at compile time. A new problem type needs its own
// branch here, because nothing after the last one returns a text.
std::string problem_text(const Problem& p) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, problem::Gone>) return tr("%{what} is gone", {{"what", v.what}});
        if constexpr (std::is_same_v<T, problem::OffScreen>) return tr("%{what} went off screen", {{"what", v.what}});
        if constexpr (std::is_same_v<T, problem::Overflow>) {
          return tr("the page now scrolls horizontally (width %{width})%{who}",
                    {{"width", v.width}, {"who", v.culprit ? ": " + *v.culprit : std::string()}});
        }
        if constexpr (std::is_same_v<T, problem::CutOff>) return tr("%{what} got cut off", {{"what", v.what}});
        if constexpr (std::is_same_v<T, problem::Overlap>) return tr("%{a} and %{b} overlap", {{"a", v.a}, {"b", v.b}});
        if constexpr (std::is_same_v<T, problem::LayoutShift>) {
          return tr("the layout jumps while loading (CLS %{cls})", {{"cls", comma_decimal(v.cls, 2)}});
        }
        if constexpr (std::is_same_v<T, problem::ConsoleErrors>) {
          if (v.n == 1) return tr("1 new console error: %{first}", {{"first", v.first}});
          return tr("%{n} new console errors: %{first}", {{"n", v.n}, {"first", v.first}});
        }
        if constexpr (std::is_same_v<T, problem::LowContrast>) {
          return tr("%{what} has low contrast (%{ratio}:1)", {{"what", v.what}, {"ratio", comma_decimal(v.ratio, 1)}});
        }
      },
      p);
}

std::vector<std::pair<std::size_t, std::size_t>> overlaps(const std::vector<Element>& elements) {
  std::vector<std::size_t> c;
  // Looks at no more than the first 120 visible interactive elements, which bounds the pair loop
  // below at 7140 comparisons.
  for (std::size_t i = 0; i < elements.size() && c.size() < 120; ++i) {
    if (elements[i].shown && interactive(elements[i].kind)) c.push_back(i);
  }
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t p = 0; p < c.size(); ++p) {
    const Element& a = elements[c[p]];
    for (std::size_t q = p + 1; q < c.size(); ++q) {
      const Element& b = elements[c[q]];
      const std::int64_t ox = std::min<std::int64_t>(std::int64_t(a.x) + a.w, std::int64_t(b.x) + b.w) -
                              std::max<std::int64_t>(a.x, b.x);
      const std::int64_t oy = std::min<std::int64_t>(std::int64_t(a.y) + a.h, std::int64_t(b.y) + b.h) -
                              std::max<std::int64_t>(a.y, b.y);
      // A zero or negative extent means the boxes only touch or lie apart.
      if (ox <= 0 || oy <= 0) continue;
      const float area = float(ox) * float(oy);
      // Measured against the smaller box; the floor of 1 keeps the limit above zero for boxes
      // without an area.
      const float m = std::max(1.0f, std::min(float(a.w) * float(a.h), float(b.w) * float(b.h)));
      // Two 100 × 40 buttons shifted by 60 share 1600 of 4000, over the 1200 limit, and count;
      // shifted by 80 they share 800 and do not. A box wholly inside another shares its full area
      // and is left out, like an icon button in a field.
      if (area < m && area > 0.3f * m) out.emplace_back(c[p], c[q]);
    }
  }
  return out;
}

bool pixels_changed(const pixels::Image& before, const pixels::Image& after) {
  const std::uint32_t w = after.width, h = after.height;
  // Pictures of different size have no matching pixels, so they count as changed, as do empty
  // ones.
  if (w == 0 || h == 0 || before.width != w || before.height != h) return true;
  const std::size_t bytes = std::size_t(w) * h * 3;
  if (before.rgb.size() != bytes || after.rgb.size() != bytes) return true;
  const auto* pa = reinterpret_cast<const unsigned char*>(before.rgb.data());
  const auto* pb = reinterpret_cast<const unsigned char*>(after.rgb.data());
  // Rounded up, so the edge gets smaller blocks: a width of 10 gives two columns, 8 and 2 pixels
  // wide.
  const std::uint32_t cols = (w + 7) / 8, rows = (h + 7) / 8;
  // One running sum per block column of the current block row.
  std::vector<std::uint64_t> sums(cols);
  std::uint64_t changed = 0;
  const float blocks = float(std::uint64_t(cols) * rows);
  // More than 0.3 % of the blocks must differ. An 800 × 600 picture has 100 × 75 = 7500 blocks, so
  // 22 are still the same picture and 23 are a change.
  const auto enough = [&] { return float(changed) / blocks > 0.003f; };
  for (std::uint32_t by = 0; by < rows; ++by) {
    std::fill(sums.begin(), sums.end(), 0);
    const std::uint32_t y0 = by * 8, y1 = std::min(h, y0 + 8);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t row = std::size_t(y) * w * 3;
      for (std::uint32_t bx = 0; bx < cols; ++bx) {
        const std::uint32_t x0 = bx * 8, x1 = std::min(w, x0 + 8);
        std::uint32_t s = 0;
        for (std::size_t i = row + std::size_t(x0) * 3, end = row + std::size_t(x1) * 3; i < end; ++i) {
          const int d = int(pb[i]) - int(pa[i]);
          s += static_cast<std::uint32_t>(d < 0 ? -d : d);
        }
        sums[bx] += s;
      }
    }
    for (std::uint32_t bx = 0; bx < cols; ++bx) {
      // The real number of pixels in the block, so small edge blocks are judged by the same
      // average as full ones.
      const std::uint64_t n = std::uint64_t(std::min(w, bx * 8 + 8) - bx * 8) * (y1 - y0);
      // 36 per pixel over three channels is an average difference of 12 each, which lets slight
      // JPEG noise pass. A full block of 64 pixels must exceed 2304.
      if (sums[bx] > 36 * n) ++changed;
    }
    // The share only grows: once over the line, the rest cannot undo it.
    if (enough()) return true;
  }
  return enough();
}

namespace {

// One decoder and two pixel buffers per thread, kept between calls: the
// audit thread compares screens one pair after another.
struct Decoder {
  tjhandle handle = tjInitDecompress();
  ~Decoder() {
    if (handle) tjDestroy(handle);
  }
  // The picture as packed RGB into `out`; false when it is no JPEG.
  bool decode(std::string_view jpeg, pixels::Image& out) {
    int w = 0, h = 0, sub = 0, space = 0;
    const auto* src = reinterpret_cast<const unsigned char*>(jpeg.data());
    const auto size = static_cast<unsigned long>(jpeg.size());
    // The size is checked from the header, before the buffer grows: at most 67,108,864 pixels, or
    // about 201 MB of RGB.
    if (!handle || tjDecompressHeader3(handle, src, size, &w, &h, &sub, &space) != 0 || w <= 0 || h <= 0 ||
        std::uint64_t(w) * std::uint64_t(h) > (std::uint64_t(1) << 26)) {
      return false;
    }
    out.width = std::uint32_t(w);
    out.height = std::uint32_t(h);
    out.rgb.resize(std::size_t(w) * std::size_t(h) * 3);
    // A pitch of 0 means rows without padding, the layout pixels_changed expects. Both pictures
    // use the same fast transform, so it adds no difference between equal ones.
    return tjDecompress2(handle, src, size, reinterpret_cast<unsigned char*>(out.rgb.data()), w, 0, h, TJPF_RGB,
                         TJFLAG_FASTDCT) == 0;
  }
};

}  // namespace

bool picture_changed(std::string_view before_jpeg, std::string_view after_jpeg) {
  // Equal bytes need no decoding, which is the cheap way out for a page that did not change.
  if (before_jpeg == after_jpeg) return false;
  thread_local Decoder decoder;
  thread_local pixels::Image a, b;
  // A picture that cannot be decoded counts as changed, so a failure shows up on the card and does
  // not pass as equal.
  if (!decoder.decode(before_jpeg, a) || !decoder.decode(after_jpeg, b)) return true;
  return pixels_changed(a, b);
}

CheckResult visual_check(const std::vector<Screen>& before, const Snapshot& after) {
  CheckResult result;
  for (std::size_t ai = 0; ai < after.screens.size(); ++ai) {
    const Screen& a = after.screens[ai];
    auto it = std::find_if(before.begin(), before.end(),
                           [&](const Screen& b) { return b.url == a.url && b.width == a.width; });
    // A screen without a counterpart before has nothing to be compared with, so it gives no result
    // and is not counted.
    if (it == before.end()) continue;
    ScreenResult r;
    r.before = std::size_t(it - before.begin());
    r.after = ai;
    r.changed = picture_changed(it->jpeg, a.jpeg);
    compare(*it, a, r);
    if (r.changed) ++result.changed;
    result.screens.push_back(std::move(r));
  }

  std::vector<Group> groups;
  for (const ScreenResult& r : result.screens) {
    const Screen& a = after.screens[r.after];
    // The page is named only when there are several; with one page it would be the same on every
    // line.
    const std::string suffix = after.pages.size() >= 2 ? " (" + page_label(a.url) + ")" : std::string();
    const std::string label = device_label(a.width);
    for (const Problem& p : r.problems) {
      std::string text = problem_text(p);
      // The same problem on the same page gets another label instead of another line, such as "the
      // button “Buy” is gone on the computer and on the phone (/shop)".
      auto g = std::find_if(groups.begin(), groups.end(),
                            [&](const Group& x) { return x.text == text && x.suffix == suffix; });
      if (g != groups.end()) {
        g->labels.push_back(label);
      } else {
        groups.push_back(Group{std::move(text), suffix, {label}});
      }
    }
  }
  // Groups are in the order they were first seen; those past the limit are dropped. audit_turn
  // takes its problem count from these lines, so a merged problem counts once.
  for (std::size_t i = 0; i < groups.size() && i < kMaxLines; ++i) {
    result.lines.push_back(groups[i].text + " " + join_labels(groups[i].labels) + groups[i].suffix);
  }
  return result;
}

}  // namespace vorod::visual
