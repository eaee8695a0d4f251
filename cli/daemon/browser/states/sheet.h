// cli/daemon/browser/states/sheet.h: labelled captures as one picture, laid
// out and encoded by the browser: the capture tab's document becomes a grid
// page of the captures under their labels, which is captured as one JPEG.
#pragma once

#include <string>
#include <vector>

#include "cli/daemon/browser/registry.h"
#include "core/result.h"

namespace states {

inline constexpr double kCellHeight = 330;
inline constexpr double kSheetWidth = 1568;

// One capture and its label; captures are kCellHeight pixels high.
struct SheetCell {
  std::string label;
  std::string jpeg;
  double width = 0;
};

// The grid page's text and its height for `rows`.
struct SheetPage {
  std::string html;
  std::uint32_t height = 0;
};
SheetPage sheet_page(const std::vector<std::vector<SheetCell>>& rows);

// The rows as one JPEG, composed on `tab` (its document is replaced).
Result<std::string> compose_sheet(const browser::AgentPage& tab, const std::string& frame_id,
                                  const std::vector<std::vector<SheetCell>>& rows);

// The tab's main frame id; "" when it cannot be read.
std::string main_frame_id(const browser::AgentPage& tab);

}  // namespace states
