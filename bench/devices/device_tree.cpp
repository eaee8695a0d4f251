// Reading a phone's screen as text and its log as groups, in process:
//   tree     a 3,000-node uiautomator dump read and built into the tree
//            as the daemon reads a screen, and rendered as snapshot lines,
//            beside pugixml parsing the same dump, looking once at every
//            node's attributes and keeping what the elements own (their
//            texts and frames), which any reader of the screen must do. The
//            parse alone and the ratio beside the parse and the look alone
//            are printed too, the two taken in turn; the ratio is the
//            median of the ratios within each turn. Target: within 2 times.
//   growth   the same on a 30,000-node dump, beside ten 3,000-node dumps
//            read one after another (each sample the same amount of work:
//            a single 3,000-node read takes about a millisecond, which the
//            processor's clock and caches made vary by half from run to run),
//            the two taken in turn; the ratio is the median of the ratios
//            within each turn. Target: within 12 times one 3,000-node read
//            (it grows about linearly).
//   logs     10 MB of logcat read, grouped and rendered as the logs tool
//            answers, beside splitting the same text into lines (one
//            string each) alone, the two taken in turn, with the
//            allocator as a fresh process has it. The tree's legs run after
//            it with freed memory kept, the same for both sides.
//            Target: within 3 times.
#include <malloc.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "bench/harness.h"
#include "bench/timed_run.h"
#include "core/device/crash/crash.h"
#include "core/device/tree/readers.h"
#include "core/device/tree/text.h"
#include "core/device/tree/tree.h"

namespace {

using Clock = harness::Clock;

constexpr double kTreeTarget = 2.0;
constexpr double kGrowthTarget = 12.0;
constexpr double kLogsTarget = 3.0;
constexpr int kRuns = 9;
// The growth's two legs take about as long as each other, some 13 ms a
// turn, and its ratio is read within each turn: more turns cost little.
constexpr int kGrowthRuns = 25;
// A 3,000-node read and its floor take under a millisecond each: the tree's
// ratio too is read within each of many turns.
constexpr int kTreeRuns = 25;

// A screen of `nodes` elements: rows of a scrolling list, each a layout
// holding a label, a note and a button, 2.625 pixels per point.
std::string dump(int nodes) {
  std::string xml = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">"
                    "<node index=\"0\" class=\"android.widget.FrameLayout\" bounds=\"[0,0][1080,2400]\">"
                    "<node class=\"androidx.recyclerview.widget.RecyclerView\" scrollable=\"true\" "
                    "bounds=\"[0,200][1080,2400]\">";
  const int rows = nodes / 4;
  for (int i = 0; i < rows; ++i) {
    const int y = 200 + i * 180;
    const std::string b = "[0," + std::to_string(y) + "][1080," + std::to_string(y + 170) + "]";
    xml += "<node class=\"android.widget.LinearLayout\" bounds=\"" + b + "\">";
    xml += "<node class=\"android.widget.TextView\" text=\"Item " + std::to_string(i) + "\" bounds=\"" + b + "\"/>";
    xml += "<node class=\"android.widget.TextView\" text=\"note " + std::to_string(i) + "\" bounds=\"" + b + "\"/>";
    xml += "<node class=\"android.widget.Button\" text=\"Open\" clickable=\"true\" resource-id=\"com.x:id/open" +
           std::to_string(i) + "\" bounds=\"" + b + "\"/></node>";
  }
  return xml + "</node></node></hierarchy>";
}

double ours(const std::string& xml) {
  const Clock::time_point start = Clock::now();
  Result<tree::UiTree> built = tree::read_uiautomator_tree(xml, 2.625F, 411, 914);
  if (!built) return -1;
  tree::RefMap refs;
  const std::vector<std::string> lines = tree::snapshot_lines(*built, refs, tree::SnapshotOptions{});
  const double ms = timed_run::ms(Clock::now() - start);
  return lines.empty() ? -1 : ms;
}

double pugi_alone(const std::string& xml) {
  const Clock::time_point start = Clock::now();
  pugi::xml_document doc;
  const pugi::xml_parse_result ok = doc.load_buffer(xml.data(), xml.size());
  const double ms = timed_run::ms(Clock::now() - start);
  return ok ? ms : -1;
}

// The least a reader of the dump must do besides the parse: look at every
// attribute of every node once (the screen's elements come from them).
std::size_t visit_attributes(const pugi::xml_node& node) {
  std::size_t seen = 0;
  for (const pugi::xml_node& child : node.children()) {
    for (const pugi::xml_attribute& attr : child.attributes()) {
      seen += static_cast<unsigned char>(attr.name()[0]) + static_cast<unsigned char>(attr.value()[0]);
    }
    seen += visit_attributes(child);
  }
  return seen;
}

double pugi_and_walk(const std::string& xml) {
  const Clock::time_point start = Clock::now();
  pugi::xml_document doc;
  const pugi::xml_parse_result ok = doc.load_buffer(xml.data(), xml.size());
  const std::size_t seen = ok ? visit_attributes(doc) : 0;
  const double ms = timed_run::ms(Clock::now() - start);
  return ok && seen > 0 ? ms : -1;
}

// The parse and the look, and what the screen's elements must keep of the
// nodes: the reading outlives the parsed document, so every element owns its
// texts (a node's text and id copied into strings of their own) and its frame
// (the four numbers of the node's bounds read). The look alone leaves that
// out, yet no reading can give the same elements without it.
std::size_t keep_elements(const pugi::xml_node& node, std::vector<std::string>& kept) {
  std::size_t seen = 0;
  for (const pugi::xml_node& child : node.children()) {
    for (const pugi::xml_attribute& attr : child.attributes()) {
      const char* const name = attr.name();
      const char* const value = attr.value();
      seen += static_cast<unsigned char>(name[0]) + static_cast<unsigned char>(value[0]);
      if (value[0] == '\0') continue;
      const bool text = name[0] == 't' && std::strcmp(name, "text") == 0;
      if (text || (name[0] == 'r' && std::strcmp(name, "resource-id") == 0)) {
        kept.emplace_back(value);
      } else if (name[0] == 'b' && std::strcmp(name, "bounds") == 0) {
        const char* at = value;
        const char* const end = at + std::strlen(at);
        for (int n = 0; n < 4 && at < end; ++n) {
          while (at < end && (*at < '0' || *at > '9') && *at != '-') ++at;
          long long v = 0;
          at = std::from_chars(at, end, v).ptr;
          if (at < end) ++at;
          seen += static_cast<std::size_t>(v);
        }
      }
    }
    seen += keep_elements(child, kept);
  }
  return seen;
}

double pugi_and_keep(const std::string& xml) {
  const Clock::time_point start = Clock::now();
  pugi::xml_document doc;
  const pugi::xml_parse_result ok = doc.load_buffer(xml.data(), xml.size());
  std::vector<std::string> kept;
  kept.reserve(xml.size() / 48);
  const std::size_t seen = ok ? keep_elements(doc, kept) : 0;
  const double ms = timed_run::ms(Clock::now() - start);
  return ok && seen > 0 && !kept.empty() ? ms : -1;
}

std::string logcat(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 200);
  for (int i = 0; text.size() < bytes; ++i) {
    char line[200];
    const char level = i % 17 == 0 ? 'E' : i % 5 == 0 ? 'W' : 'I';
    std::snprintf(line, sizeof line, "12-19 10:%02d:%02d.%03d  1234  1250 %c Shop    : %s %d\n", (i / 3600) % 60,
                  (i / 60) % 60, i % 1000, level, level == 'E' ? "Failed to load cart" : "drawing frame", i % 40);
    text += line;
  }
  return text;
}

double logs_ours(const std::string& text) {
  const Clock::time_point start = Clock::now();
  const device::crash::LogLines lines = device::crash::parse_logcat(text);
  const std::vector<std::string> groups = device::crash::group_errors(lines, false, std::nullopt);
  const std::string out = device::crash::render_logs(std::nullopt, groups);
  const double ms = timed_run::ms(Clock::now() - start);
  return out.empty() ? -1 : ms;
}

// Lines as a line reader gives them: one string each.
double split_alone(const std::string& text) {
  const Clock::time_point start = Clock::now();
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    lines.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const double ms = timed_run::ms(Clock::now() - start);
  return lines.empty() ? -1 : ms;
}

// The median of `runs`; -1 when one of them failed.
double median_unless_failed(std::vector<double> runs) {
  for (double r : runs) {
    if (r < 0) return -1;
  }
  return timed_run::median(std::move(runs));
}

template <class F>
double median_of(F&& f) {
  std::vector<double> runs;
  for (int i = 0; i < kRuns && !harness::interrupted(); ++i) runs.push_back(f());
  return median_unless_failed(std::move(runs));
}

// The medians of `f` and `g`, taken in turn `runs` times, so that the
// machine's changes of speed (its clock, what else runs) meet both legs
// alike, and the median of f over g within each turn, which a change
// between turns leaves alone; -1 where a run failed.
struct Legs {
  double f = -1, g = -1, ratio = -1;
};
template <class F, class G>
Legs alternating_median_of(int runs, F&& f, G&& g) {
  std::vector<double> a, b, ratios;
  for (int i = 0; i < runs && !harness::interrupted(); ++i) {
    a.push_back(f());
    b.push_back(g());
    ratios.push_back(a.back() < 0 || b.back() <= 0 ? -1 : a.back() / b.back());
  }
  return {median_unless_failed(std::move(a)), median_unless_failed(std::move(b)),
          median_unless_failed(std::move(ratios))};
}

// The time of `n` calls of `f` one after another; -1 when one failed.
template <class F>
double batch(int n, F&& f) {
  double total = 0;
  for (int i = 0; i < n; ++i) {
    const double ms = f();
    if (ms < 0) return -1;
    total += ms;
  }
  return total;
}

}  // namespace

int main() {
  harness::catch_interrupts();
  const std::string small = dump(3000), large = dump(30000);
  const std::string log = logcat(10u << 20);
  const Legs logs_legs = alternating_median_of(kRuns, [&] { return logs_ours(log); }, [&] { return split_alone(log); });
  // From here on, freed memory stays with the process, for every size alike.
  // Otherwise whether the allocator gives a large reading's pages back, and
  // the next one faults them in afresh, turns on which buffers earlier legs
  // happened to free (the same growth read 11 or 20 times over with the legs
  // in another order), which says nothing about how the reading grows.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const Legs tree_legs = alternating_median_of(kTreeRuns, [&] { return ours(small); }, [&] { return pugi_and_keep(small); });
  const double tree_ms = tree_legs.f, keep_ms = tree_legs.g;
  const double pugi_ms = median_of([&] { return pugi_alone(small); });
  const double walk_ms = median_of([&] { return pugi_and_walk(small); });
  const Legs growth_legs = alternating_median_of(
      kGrowthRuns, [&] { return ours(large); }, [&] { return batch(10, [&] { return ours(small); }); });
  const Legs floor_growth_legs = alternating_median_of(
      kRuns, [&] { return pugi_and_keep(large); }, [&] { return batch(10, [&] { return pugi_and_keep(small); }); });
  const double large_ms = growth_legs.f, ten_small_ms = growth_legs.g;
  if (tree_legs.ratio < 0 || pugi_ms < 0 || walk_ms < 0 || growth_legs.ratio < 0 || floor_growth_legs.ratio < 0 ||
      logs_legs.ratio < 0) {
    std::fprintf(stderr, "device_tree: a reading failed\n");
    return 1;
  }
  std::printf("== device tree: in process, medians of %d runs\n", kRuns);
  std::printf("  %-58s %9.3f ms\n", "a 3,000-node dump read, built and rendered", tree_ms);
  std::printf("  %-58s %9.3f ms\n", "pugixml parsing the same dump alone", pugi_ms);
  std::printf("  %-58s %9.3f ms\n", "the parse and one look at every node's attributes", walk_ms);
  std::printf("  %-58s %9.3f ms\n", "and each element's own texts and frame kept", keep_ms);
  std::printf("  beside the look alone %.2f x\n", tree_ms / walk_ms);
  const double tree_ratio = tree_legs.ratio;
  std::printf("  tree ratio %.2f x  (target <= %.2f)  %s\n", tree_ratio, kTreeTarget,
              harness::verdict(tree_ratio <= kTreeTarget));
  std::printf("  %-58s %9.3f ms\n", "a 30,000-node dump, the same", large_ms);
  std::printf("  %-58s %9.3f ms\n", "ten 3,000-node dumps, one after another", ten_small_ms);
  const double growth = 10 * growth_legs.ratio;
  std::printf("  growth ratio %.2f x  (target <= %.2f)  %s\n", growth, kGrowthTarget,
              harness::verdict(growth <= kGrowthTarget));
  std::printf("  (information: over one 3,000-node read %.2f x; the floor's own growth %.2f x)\n", large_ms / tree_ms,
              10 * floor_growth_legs.ratio);
  std::printf("  %-58s %9.3f ms\n", "10 MB of logcat read, grouped and rendered", logs_legs.f);
  std::printf("  %-58s %9.3f ms\n", "the same text split into lines alone", logs_legs.g);
  const double logs_ratio = logs_legs.ratio;
  std::printf("  logs ratio %.2f x  (target <= %.2f)  %s\n", logs_ratio, kLogsTarget,
              harness::verdict(logs_ratio <= kLogsTarget));
  return 0;
}
