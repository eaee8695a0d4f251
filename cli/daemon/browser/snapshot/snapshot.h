// cli/daemon/browser/snapshot/snapshot.h: the page snapshot, the reading of
// a page that agents use most. It captures the tab's accessibility tree,
// works out which part of the page is near the viewport, walks the tree into
// indented lines, numbers the elements, and stores the numbers, the title
// and an index of the page's elements on the tab's record.
//
// Runs on the thread of the agent's tool call. The registry's lock is held
// only for two short looks (copying the tab's numbers out, writing them
// back), never across a DevTools call; the numbers are written back only
// when the tab has not navigated meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/snapshot/walk.h"
#include "core/result.h"

namespace snapshot {

struct PageSnapshot {
  std::string header;  // "{title} — {address}"
  std::vector<std::string> lines;
  std::uint32_t offscreen_elements = 0;
  std::uint32_t offscreen_text_blocks = 0;
  bool text_cut = false;
};

// The tab a page handle names; none when the agent or the tab has gone.
// Lock held.
browser::TabRecord* tab_of(browser::Registry& reg, const browser::AgentPage& page);

// The tab's reference table, emptied first (its next number kept) when the
// tab navigated since its numbers were given. Lock held.
RefTable& refs_of(browser::TabRecord& tab);

// The snapshot of the page, or of the subtree of the node `scope` (a
// backend id; one that names no node gives the whole page). With
// `viewport_only`, what lies beyond half a screen from the visible part is
// only counted. Fails with the capture's or a DevTools error, or "the tab
// closed".
Result<PageSnapshot> build(const browser::AgentPage& page, const SnapshotLimits& limits,
                           std::optional<std::int64_t> scope, bool viewport_only);

// Cuts `lines` to `budget` bytes (each line one more for its line break),
// ending them with "(cut; use scope=@eN to see a part)" when cut.
void cut_lines(std::vector<std::string>& lines, std::uint64_t budget);

// The snapshot as an agent reads it: header, lines and notes. `scope` is a
// reference text ("@e12"); an unknown number fails with "could not find
// @e{} on this page: take another snapshot".
Result<std::string> render_text(const browser::AgentPage& page, bool full, const std::optional<std::string>& scope);

// The notes after the lines: what was left off screen, and a cut text.
std::vector<std::string> snapshot_notes(const PageSnapshot& snap, bool full);

}  // namespace snapshot
