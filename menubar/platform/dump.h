// menubar/platform/dump.h: what a platform was asked to show, written as
// JSON lines into a folder (VORO_MENUBAR_DUMP) for the tests and for anyone
// who wants to see what the app shows: menu.jsonl (the tree at every
// rebuild, with the drawn limits section when there is one), status.jsonl
// (the status item at every change), launched.jsonl (every launch) and
// quick.jsonl (the quick-task panel at every change).
// Each line is one write() on an O_APPEND descriptor, so a reader never
// sees half a line. A dump that was never opened writes nothing.
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"
#include "core/unique_fd.h"
#include "menubar/platform/platform.h"

namespace platform {

class Dump {
 public:
  // Creates `dir` when missing and opens the files (0600).
  Status open(const std::filesystem::path& dir);
  void menu(const Menu& menu, const std::optional<DrawnLimits>& drawn);
  // Written only when the item differs from the last one written.
  void status(const StatusItem& status);
  void launched(const Launch& launch, bool started);
  // Written only when the panel differs from the last one written.
  void quick(const QuickView& view);

 private:
  UniqueFd menu_, status_, launched_, quick_;
  std::optional<StatusItem> shown_;
  std::optional<QuickView> quick_shown_;
};

// Opens the dump that VORO_MENUBAR_DUMP names into `dump`; nothing when the
// variable is unset or empty.
Status open_dump_from_environment(Dump& dump);

}  // namespace platform
