/*
 * Turns each thing the platform shows or launches into one JSON value and appends it to the file
 * of its kind. The menu and the launches are written at every call, while the status item and the
 * quick panel are first compared with a kept copy of the last one. The descriptors start out
 * closed and act as the on switch, so callers need not know whether a dump was opened.
 */
#include "menubar/platform/dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

Json item_json(const MenuItem& item) {
  Json out = Json::object();
  switch (item.kind) {
    // A separator ends here with its kind alone. A header goes on to its title, subtitle and
    // submenu, but has no tag or state.
    case MenuItem::Kind::Separator: out["kind"] = "separator"; return out;
    case MenuItem::Kind::Header: out["kind"] = "header"; break;
    case MenuItem::Kind::Item: out["kind"] = "item"; break;
  }
  out["title"] = item.title;
  if (!item.subtitle.empty()) out["subtitle"] = item.subtitle;
  if (item.kind == MenuItem::Kind::Item) {
    out["tag"] = item.tag;
    if (!item.symbol.empty()) out["symbol"] = item.symbol;
    if (item.coral) out["coral"] = true;
    out["checked"] = item.checked;
    out["enabled"] = item.enabled;
  }
  if (!item.submenu.empty()) {
    Json sub = Json::array();
    for (const MenuItem& row : item.submenu) sub.push_back(item_json(row));
    out["submenu"] = std::move(sub);
  }
  return out;
}

void write_line(const UniqueFd& fd, const Json& value) {
  if (fd.get() < 0) return;
  // By default dump() throws on text that is not UTF-8; `replace` puts a substitute character
  // there instead. Without an indent the value stays on one line, and breaks inside strings are
  // escaped, so the newline added here is the one that ends the record.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  (void)!::write(fd.get(), text.data(), text.size());
}

// Lines of an earlier run are kept, as the file is appended to and not emptied. Close-on-exec
// keeps the descriptor out of launched programs, and 0600 takes effect only when the file is
// created. On failure `into` stays as it was.
Status open_file(const fs::path& path, UniqueFd& into) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (fd.get() < 0) return errno_error(path.string(), errno);
  into = std::move(fd);
  return {};
}

}  // namespace

Status Dump::open(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(dir.string() + ": " + ec.message());
  VORO_TRY_STATUS(open_file(dir / "menu.jsonl", menu_));
  VORO_TRY_STATUS(open_file(dir / "status.jsonl", status_));
  VORO_TRY_STATUS(open_file(dir / "launched.jsonl", launched_));
  return open_file(dir / "quick.jsonl", quick_);
}

void Dump::menu(const Menu& menu, const std::optional<DrawnLimits>& drawn) {
  if (menu_.get() < 0) return;
  Json rows = Json::array();
  for (const MenuItem& item : menu) rows.push_back(item_json(item));
  Json line{{"menu", std::move(rows)}};
  if (drawn) line["limits"] = Json{{"height", drawn->height}, {"text", drawn->text}, {"spinners", drawn->spinners}};
  write_line(menu_, line);
}

void Dump::status(const StatusItem& status) {
  // The descriptor is tested first, so without a dump no copy is kept. `shown_` starts empty,
  // which lets the first status through whatever it holds.
  if (status_.get() < 0 || (shown_ && *shown_ == status)) return;
  shown_ = status;
  Json out = Json::object();
  out["visible"] = status.visible;
  out["title"] = status.title;
  // The key is written as null without a badge, so a reader finds the same keys on every status
  // line.
  out["badge"] = status.badge ? Json(*status.badge) : Json(nullptr);
  out["glyph"] = status.glyph;
  out["rolling"] = status.rolling;
  out["dot"] = status.dot;
  write_line(status_, out);
}

void Dump::launched(const Launch& launch, bool started) {
  write_line(launched_, Json{{"what", launch.what}, {"argv", launch.argv}, {"started", started}});
}

void Dump::quick(const QuickView& view) {
  // Same rule as in status(): a panel equal to the last one adds no line, while a change of its
  // frame alone does.
  if (quick_.get() < 0 || (quick_shown_ && *quick_shown_ == view)) return;
  quick_shown_ = view;
  Json out = Json::object();
  out["visible"] = view.visible;
  out["text"] = view.text;
  out["placeholder"] = view.placeholder;
  out["context"] = view.context_line;
  out["hint"] = view.hint;
  out["frame"] = Json::array({view.x, view.y, view.width, view.height});
  write_line(quick_, out);
}

Status open_dump_from_environment(Dump& dump) {
  const char* dir = std::getenv("VORO_MENUBAR_DUMP");
  if (!dir || !*dir) return {};
  return dump.open(dir).context("VORO_MENUBAR_DUMP");
}

}  // namespace platform
