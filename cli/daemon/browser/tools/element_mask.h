// cli/daemon/browser/tools/element_mask.h: a screenshot of an agent's page
// that shows nothing the user typed into protected fields of an outside
// site and no frame's content. On an outside page one style sheet, installed
// from an isolated world the page's scripts cannot see, shows protected
// values as discs and hides every frame in every style root (the document,
// its open shadow roots and the roots of the filled protected fields, closed
// ones too); the capture is taken and the sheet removed. A page of this
// machine is captured as it is; a sealed page is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/screenshot.h"
#include "core/result.h"

namespace guard {

// What a capture takes: the rectangle, the JPEG quality, whether it reaches
// beyond the viewport, and the scale.
struct CaptureParams {
  page::CaptureClip clip;
  std::uint8_t quality = 70;
  bool beyond_viewport = false;
  double scale = 1.0;
};

struct MaskedCapture {
  std::string jpeg;
  std::uint32_t hidden_frames = 0;  // visible frames the mask hid; 0 without a mask
};

// Fails with the sealed-site text, the accessibility tree's error, "could not
// hide the protected fields on this page; the capture did not come out", or
// the capture's error (after the mask came off).
Result<MaskedCapture> masked_capture(const browser::AgentPage& page, const CaptureParams& params);

// The remote object of a node in an execution context; none when the
// browser does not give one.
std::optional<std::string> node_object_id(const browser::AgentPage& page, std::int64_t node, std::int64_t context);

// The page function that installs the mask, and the expression that
// removes it.
extern const char* const kMaskScript;
extern const char* const kUnmaskExpression;

}  // namespace guard
