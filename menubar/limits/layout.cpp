/*
 * Moves a cursor y down through the providers: a heading line, perhaps a message, a row for each
 * visible window, perhaps the reason why the reading is stale. Elements are placed relative to y,
 * which is then advanced past them, and its final value gives the height. A piece added without
 * advancing y would overlap what follows.
 */
#include "menubar/limits/layout.h"

#include <cmath>

#include "core/times.h"
#include "menubar/app/text.h"

namespace limits {

double walk(const std::vector<proto::ProviderLimits>& providers, std::uint64_t now, const Visitor& visit, double W,
            const Measure& measure) {
  using namespace element;
  using proto::LimitStatus;
  // The same height as the top margin of 2 and the bottom margin of 8 with nothing between; the
  // visitor is not called.
  if (providers.empty()) return 10;
  double y = 2;
  bool first = true;
  for (const proto::ProviderLimits& p : providers) {
    if (!first) y += 12;
    first = false;
    visit(Icon{p.agent, {16, y + 3.5, 13, 13}});
    const std::string name(proto::label(p.agent));
    const double nameW = std::ceil(measure(name, Font::Name));
    visit(Text{Font::Name, Tone::Label, false, 33, y + 10, nameW + 2, name});
    if (p.plan) {
      const double planW = std::ceil(measure(*p.plan, Font::Plan));
      visit(Pill{{33 + nameW + 7, y + 2.5, planW + 12, 15}, *p.plan});
    }
    const auto* stale = p.status.get_if<LimitStatus::Stale>();
    const bool stale_reason = stale && stale->reason;
    // The right end of the heading holds a spinner or the age of the reading, not both. The age
    // appears after ten minutes (600000 ms), unless a stale reason is present, whose own line
    // below carries it. A reading later than now counts as age 0, since the unsigned subtraction
    // would wrap.
    if (p.refreshing) {
      visit(Spinner{{W - 26, y + 4, 12, 12}});
    } else if (p.updated_at && !stale_reason && !p.windows.empty() &&
               (now > *p.updated_at ? now - *p.updated_at : 0) > 600000) {
      visit(Text{Font::Body, Tone::Tertiary, true, 33, y + 10, W - 47, times::ago(*p.updated_at, now)});
    }
    y += 20;

    std::vector<const proto::LimitWindow*> shown;
    for (const proto::LimitWindow& w : p.windows)
      if (visible(w, now)) shown.push_back(&w);
    std::optional<std::string> message;
    // The first case that fits wins. A message does not suppress the rows: a pending provider with
    // visible windows gets both.
    if (p.status.get_if<LimitStatus::Pending>()) message = mac::tr("Reading the limits…");
    else if (const auto* u = p.status.get_if<LimitStatus::Unavailable>()) message = u->reason;
    else if (p.windows.empty()) message = mac::tr("No limits reported");
    else if (shown.empty()) message = mac::tr("No usage in the current windows");
    if (message) {
      visit(Text{Font::Body, Tone::Secondary, false, 33, y + 7, W - 47, *message});
      y += 14;
    }

    for (std::size_t j = 0; j < shown.size(); ++j) {
      const proto::LimitWindow& w = *shown[j];
      // The first provider's heading ends at y 22, so its first row starts at 24 and ends at 45;
      // the next starts at 53.
      const double ry = y + (j == 0 ? 2 : 8);
      const std::string amount_text = amount(w, now);
      const double amountW = std::ceil(measure(amount_text, Font::Amount));
      const double A = W - 47 - amountW - 10;
      const double labelW = measure(w.label, Font::Body);
      std::optional<ResetText> reset = reset_text(w, p.updated_at, now);
      double R = 0, resetW = 0;
      std::string chosen;
      if (reset) {
        // Label and reset text share the width A left of the amount. With W 320 and an amount 30
        // wide, A is 233; a label of 100 and a long text of 130 need 240 with the gap, so the
        // short text is taken.
        chosen = std::ceil(labelW) + 10 + std::ceil(measure(reset->long_text, Font::Body)) <= A ? reset->long_text
                                                                                                : reset->short_text;
        resetW = std::ceil(measure(chosen, Font::Body));
        R = resetW + 10;
      }
      // The label keeps at least 24 points, however wide the reset text is.
      visit(Text{Font::Body, Tone::Secondary, false, 33, ry + 7, std::max(A - R, 24.0), w.label});
      if (reset) visit(Text{Font::Body, Tone::Tertiary, true, 33 + A - resetW, ry + 7, resetW, chosen});
      const Tone tone = row_tone(w, now);
      visit(Text{Font::Amount, tone, true, W - 14 - amountW, ry + 7, amountW, amount_text});
      visit(Bar{tone, 33, ry + 17, W - 47, 4, bar_fraction(w, now)});
      y = ry + 21;
    }

    if (stale_reason && !p.refreshing) {
      std::string text = *stale->reason;
      // The age is added only when there is a reading with windows for it to refer to.
      if (p.updated_at && !p.windows.empty())
        text = mac::tr("%{why} · read %{ago}", {{"why", *stale->reason}, {"ago", times::ago(*p.updated_at, now)}});
      visit(Text{Font::Body, Tone::Tertiary, false, 33, y + 13, W - 47, text});
      y += 20;
    }
  }
  return y + 8;
}

}  // namespace limits
