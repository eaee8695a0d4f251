// cli/daemon/browser/snapshot/capture.h: one capture of an agent's page,
// its whole accessibility tree, with the fields that hold protected data
// (passwords, card numbers, one-time codes) masked, so that no reading of
// the page ever shows what the user typed there. A page of a site sealed for
// the agent is not captured at all.
//
// Runs on the thread of the agent's tool call and blocks on each DevTools
// reply; the registry's lock is taken only to read the tab's record.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/snapshot/nodes.h"
#include "core/result.h"

namespace page {
// The tab's accessibility nodes (Accessibility.getFullAXTree, 30 s); an
// empty list when the reply has none. A failed call is its error.
Result<snapshot::Capture> ax_nodes(const browser::AgentPage& page);
}  // namespace page

namespace guard {
// Whether the site of the tab's page is sealed for the agent; false without
// a record of the agent or the tab.
bool is_sealed_page(const browser::AgentPage& page);
// Whether a capture of the tab must look for protected fields: for now
// always, so every filled field is looked at.
bool page_has_protected_fields(const browser::AgentPage& page);
}  // namespace guard

namespace snapshot {

// The answer to any reading of a sealed page.
extern const char* const kSealedText;

// The capture with protected fields masked. Fails with kSealedText (no
// DevTools call made) or the error of page::ax_nodes.
Result<Capture> capture_tree(const browser::AgentPage& page);

// The backend ids of the filled text fields (textbox, combobox, searchbox,
// spinbutton, slider with a value), in node order.
std::vector<std::int64_t> filled_input_ids(const Capture& capture);

// The candidates whose DOM field is protected, in order. A field the
// browser does not describe within 3 s counts as protected.
std::vector<std::int64_t> protected_fields(const browser::AgentPage& page, const std::vector<std::int64_t>& ids);

// Masks the fields of `ids`: each keeps its label and shows as hidden, and
// everything below it loses its name, its value and its children.
void mask_fields(Capture& capture, const std::vector<std::int64_t>& ids);

}  // namespace snapshot
