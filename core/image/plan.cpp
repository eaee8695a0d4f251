/*
 * Works out which files an icon or picture request should produce in a project, without writing
 * any of them. install_project_icons tries the known project layouts in a fixed order and the
 * first match decides; its rows become targets once project_path has accepted them. An Xcode
 * catalog takes its own route, where the slots of Contents.json yield the targets and the updated
 * JSON becomes an edit. The finished plan holds targets, edits, notes and wiring advice, which
 * written_files and choice_message turn into text for the user.
 */
#include "core/image/plan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/versioned.h"

namespace image {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A file that cannot be read counts as empty, so searches in it find nothing and parsing it as
// JSON fails, with no separate error path.
std::string read_text_file(const fs::path& path) {
  return versioned::read_bytes_or_none(path).value_or("");
}

// stat follows links, so a linked folder still identifies a project type. Writing below it is
// another matter: project_path then refuses the row and the whole plan fails.
bool is_dir_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_file_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A name with an extension `ext` and at least one character before its dot.
bool has_extension(const std::string& name, std::string_view ext) {
  const std::string tail = "." + std::string(ext);
  return name.size() > tail.size() && name.ends_with(tail);
}

// One square per side, in the order given: {16, 32} yields 16x16 and 32x32.
std::vector<PixelSize> squares(std::initializer_list<std::uint32_t> sides) {
  std::vector<PixelSize> out;
  for (std::uint32_t s : sides) out.push_back({s, s});
  return out;
}

// A target whose path is still relative to the project and unchecked. Empty sizes mean that none
// is prescribed, as for an SVG.
struct Row {
  std::string path;
  ImageFormat format;
  std::vector<PixelSize> sizes;
  Mask mask = Mask::None;
  bool opaque = false;
};

// Stops at the first refused path, leaving the earlier rows in the plan; callers must return the
// error and drop that plan.
Status add_rows(const fs::path& project, const std::vector<Row>& rows, IconPlan& plan) {
  for (const Row& row : rows) {
    Result<fs::path> path = project_path(project, row.path);
    if (!path) return std::move(path).error();
    plan.targets.push_back({*path, row.sizes, row.mask, row.opaque, row.format});
  }
  return {};
}

// The entries of one folder, links and all, in no particular order.
std::vector<std::pair<std::string, bool>> folder_entries(const fs::path& folder) {
  std::vector<std::pair<std::string, bool>> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // lstat reports a link to a folder as no folder, which keeps find_catalogs from leaving the
    // project or running in circles through links.
    const bool is_dir = ::lstat((folder / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out.emplace_back(name, is_dir);
  }
  ::closedir(dir);
  return out;
}

// Depth-first search for app icon sets. Hidden folders and those that hold dependencies or build
// products are skipped, since a catalog there would be a copy or someone else's.
void find_catalogs(const fs::path& folder, int depth, std::vector<fs::path>& found) {
  const std::string own = folder.filename().string();
  for (const auto& [name, is_dir] : folder_entries(folder)) {
    if (!is_dir) continue;
    if (name.starts_with(".") || name == "Pods" || name == "dist" || name == "build" || name == "target" ||
        name == "DerivedData" || name == "node_modules") {
      continue;
    }
    // An icon set counts only directly inside an .xcassets folder, and is not searched further
    // once found.
    if (name == "AppIcon.appiconset" && has_extension(own, "xcassets")) {
      found.push_back(folder / name);
      continue;
    }
    // The project folder is depth 0 and folders at depth 6 are still listed, so a catalog is found
    // at most seven levels below the project.
    if (depth < 6) find_catalogs(folder / name, depth + 1, found);
  }
}

// --- Contents.json as Xcode prints it ---

void print_value(const Json& value, int level, std::string& out) {
  // The caller has already placed the opening position, so only inner lines and the closing
  // bracket are indented. At level 1 the members get four spaces and the bracket two.
  const std::string pad(static_cast<std::size_t>(level + 1) * 2, ' ');
  const std::string close_pad(static_cast<std::size_t>(level) * 2, ' ');
  if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      // Wrapping the key in a JSON value gets it quoted and escaped. The replace handler swaps
      // invalid UTF-8 for a substitute character, where the default would throw.
      out += pad + Json(it.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + " : ";
      print_value(it.value(), level + 1, out);
    }
    out += "\n" + close_pad + "}";
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const Json& item : value) {
      if (!first) out += ",\n";
      first = false;
      out += pad;
      print_value(item, level + 1, out);
    }
    out += "\n" + close_pad + "]";
  } else {
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

bool macos_project(const fs::path& project, const fs::path& catalog) {
  // From the folder holding the .xcassets folder up to the project folder.
  fs::path at = catalog.parent_path().parent_path();
  const fs::path top = project.lexically_normal();
  for (;;) {
    std::vector<std::pair<std::string, bool>> entries = folder_entries(at);
    // The directory gives its entries in no fixed order; sorting makes the same .xcodeproj decide
    // on every run when a folder holds several.
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, is_dir] : entries) {
      if (!has_extension(name, "xcodeproj")) continue;
      const std::string text = read_text_file(at / name / "project.pbxproj");
      // The nearest Xcode project settles the question, whatever lies further up. One that names
      // both SDKs counts as not macOS and gets the single iOS slot.
      return text.find("SDKROOT = macosx") != std::string::npos &&
             text.find("SDKROOT = iphoneos") == std::string::npos;
    }
    // Tested after the listing, so the project folder itself is examined too. The other two
    // conditions end the climb at the root if that folder is never met.
    if (at.lexically_normal() == top || !at.has_relative_path() || at == at.parent_path()) break;
    at = at.parent_path();
  }
  return false;
}

// Builds slots in the shape of an existing catalog, so that write_app_icon_catalog handles both
// alike. macOS gets ten, five sides at two scales each; otherwise there is one of 1024x1024.
Json fresh_catalog(bool macos) {
  Json doc = Json::object();
  Json images = Json::array();
  if (macos) {
    for (int side : {16, 32, 128, 256, 512}) {
      for (const char* scale : {"1x", "2x"}) {
        Json slot = Json::object();
        slot["idiom"] = "mac";
        slot["scale"] = scale;
        // The size is in points and the scale is applied later: "16x16" at "2x" asks for 32
        // pixels.
        slot["size"] = std::to_string(side) + "x" + std::to_string(side);
        images.push_back(std::move(slot));
      }
    }
  } else {
    Json slot = Json::object();
    slot["idiom"] = "universal";
    slot["platform"] = "ios";
    slot["size"] = "1024x1024";
    images.push_back(std::move(slot));
  }
  doc["images"] = std::move(images);
  doc["info"] = Json{{"author", "xcode"}, {"version", 1}};
  return doc;
}

// Accepts digits with at most one dot, so "83.5" reads while "-1", "1e3" and "." give none. The
// check comes first because strtod alone would also take signs, exponents and words such as "inf".
std::optional<double> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t digits = 0, dots = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++dots;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || dots > 1) return std::nullopt;
  return std::strtod(std::string(text).c_str(), nullptr);
}

std::uint32_t pixels(double v) {
  const double r = std::round(v);
  // Written as a negation so that NaN, for which every comparison is false, also ends as 0.
  if (!(r > 0)) return 0;
  // Converting a double beyond the range of the integer type is undefined, so large values stop at
  // its maximum.
  if (r > 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

std::string relative_to(const fs::path& path, const fs::path& base) {
  const std::string p = path.string();
  std::string b = base.string();
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  // Compares text only. The slash test keeps "/p/app2/x" from counting as inside "/p/app"; an
  // empty result means the path is not below the base.
  if (p.size() > b.size() && p.compare(0, b.size(), b) == 0 && p[b.size()] == '/') return p.substr(b.size() + 1);
  return {};
}

}  // namespace

Result<IconPlan> write_app_icon_catalog(const fs::path& project, const std::vector<fs::path>& catalogs) {
  IconPlan plan;
  plan.kind = "Xcode";
  std::error_code ec;
  const fs::path canonical = fs::canonical(project, ec);
  for (const fs::path& catalog : catalogs) {
    Json doc = Json::object();
    // Text that does not parse, or is not an object, leaves doc an empty object, which the next
    // step replaces with a fresh catalog. The error's wording is never shown.
    if (Result<Json> parsed = [&]() -> Result<Json> {
          Json v = Json::parse(read_text_file(catalog / "Contents.json"), nullptr, false);
          if (v.is_discarded() || !v.is_object()) return Error("unreadable");
          return v;
        }()) {
      doc = std::move(*parsed);
    }
    auto images = doc.find("images");
    // Replaces the whole document, not just the list, so other keys of a catalog without images
    // are not kept.
    if (images == doc.end() || !images->is_array() || images->empty()) doc = fresh_catalog(macos_project(project, catalog));
    bool variants = false;
    // Catalog paths carry whichever form of the project path the caller used, so both forms are
    // tried. If neither fits, the full path goes on and project_path judges it.
    std::string folder = relative_to(catalog, canonical.empty() ? project : canonical);
    if (folder.empty()) folder = relative_to(catalog, project);
    if (folder.empty()) folder = catalog.string();
    for (Json& slot : doc["images"]) {
      if (!slot.is_object()) continue;
      // Slots for other appearances keep their entry and file untouched; the note added further
      // down tells the user.
      if (slot.contains("appearances")) {
        variants = true;
        continue;
      }
      auto size = slot.find("size");
      if (size == slot.end() || !size->is_string()) continue;
      const std::string size_text = size->get<std::string>();
      const std::size_t x = size_text.find('x');
      if (x == std::string::npos) continue;
      std::optional<double> w = decimal(std::string_view(size_text).substr(0, x));
      std::optional<double> h = decimal(std::string_view(size_text).substr(x + 1));
      if (!w || !h) continue;
      // A missing or unreadable scale counts as 1; "2x" loses its letter and reads as 2.
      double scale = 1;
      if (auto s = slot.find("scale"); s != slot.end() && s->is_string()) {
        std::string text = s->get<std::string>();
        while (!text.empty() && text.back() == 'x') text.pop_back();
        if (std::optional<double> n = decimal(text)) scale = *n;
      }
      auto idiom = slot.find("idiom");
      const bool mac = idiom != slot.end() && idiom->is_string() && idiom->get<std::string>() == "mac";
      // Points times scale, rounded: "83.5x83.5" at "2x" gives 167x167 pixels.
      const PixelSize px{pixels(*w * scale), pixels(*h * scale)};
      std::string name;
      if (auto f = slot.find("filename"); f != slot.end() && f->is_string()) {
        const std::string given = f->get<std::string>();
        // An existing file name is kept so the picture is replaced in place, but only a PNG
        // without a slash, which puts it directly in the catalog folder.
        if (given.ends_with(".png") && given.find('/') == std::string::npos) name = given;
      }
      if (name.empty()) {
        if (mac) {
          name = "icon_" + std::to_string(static_cast<std::uint64_t>(*w)) + "x" +
                 std::to_string(static_cast<std::uint64_t>(*h)) +
                 (scale > 1 ? "@" + std::to_string(static_cast<std::uint64_t>(scale)) + "x" : "") + ".png";
        } else {
          name = "icon-" + std::to_string(px.width) + ".png";
        }
      }
      // slot refers into doc, so this puts the name into the JSON printed below; a slot without a
      // file name would leave its picture unused.
      slot["filename"] = name;
      Result<fs::path> path = project_path(project, fs::path(folder) / name);
      if (!path) return std::move(path).error();
      // Slots may share a file: 20x20 at 2x and 40x40 at 1x both become "icon-40.png". It is
      // planned once, with the size of the first slot.
      const bool known = std::any_of(plan.targets.begin(), plan.targets.end(),
                                     [&](const ImageTarget& t) { return t.path == *path; });
      // Mac icons get the rounded mask and may be transparent; the others stay unmasked and
      // opaque.
      if (!known) plan.targets.push_back({*path, {px}, mac ? Mask::Squircle : Mask::None, !mac, ImageFormat::Png});
    }
    Result<fs::path> contents = project_path(project, fs::path(folder) / "Contents.json");
    if (!contents) return std::move(contents).error();
    std::string text;
    print_value(doc, 0, text);
    text += "\n";
    plan.edits.push_back({*contents, std::move(text)});
    if (variants) plan.notes.push_back("The dark and tinted variations of the icon were left as they were.");
    // Looks beside the .xcassets folder, not inside it. One match is enough for the note.
    for (const auto& [name, is_dir] : folder_entries(catalog.parent_path().parent_path())) {
      if (has_extension(name, "icon")) {
        plan.notes.push_back(
            "There is an Icon Composer icon (.icon) in the project; when it is in the target, Xcode uses the .icon "
            "and not the AppIcon.");
        break;
      }
    }
  }
  plan.wire = "Nothing to wire: Xcode reads the AppIcon from the catalog.";
  return plan;
}

Result<IconPlan> install_project_icons(const fs::path& project, Purpose purpose, bool vector,
                                       const std::optional<std::string>& path) {
  IconPlan plan;
  // A free picture goes where the caller says, so the project type is never examined. JPEG has no
  // transparency, which is why that format makes the target opaque.
  if (purpose == Purpose::Image) {
    if (!path) return Error("With purpose image, say in path where to write.");
    Result<ImageFormat> format = output_format(*path);
    if (!format) return std::move(format).error();
    Result<fs::path> at = project_path(project, *path);
    if (!at) return std::move(at).error();
    plan.targets.push_back({*at, {}, Mask::None, *format == ImageFormat::Jpeg, *format});
    return plan;
  }
  const std::string package = read_text_file(project / "package.json");
  const bool icon = purpose == Purpose::Icon;
  const bool og = purpose == Purpose::Og;

  // Both icon and favicon requests go to a catalog when there is one, ahead of every other layout;
  // only the og picture passes it by.
  if (!og) {
    std::vector<fs::path> catalogs;
    find_catalogs(project, 0, catalogs);
    if (!catalogs.empty()) {
      // Directory order is arbitrary; sorting keeps targets and edits in the same order from run
      // to run.
      std::sort(catalogs.begin(), catalogs.end());
      return write_app_icon_catalog(project, catalogs);
    }
  }
  // Either sign of Tauri is enough, so a project whose icons folder does not exist yet is still
  // recognized.
  if (icon && (is_dir_at(project / "src-tauri/icons") || is_file_at(project / "src-tauri/tauri.conf.json"))) {
    plan.kind = "Tauri";
    // Rows with several sides describe one file that holds several pictures; only the icns gets
    // the rounded mask.
    Status added = add_rows(project,
                            {{"src-tauri/icons/icon.icns", ImageFormat::Icns, squares({16, 32, 64, 128, 256, 512, 1024}),
                              Mask::Squircle},
                             {"src-tauri/icons/icon.ico", ImageFormat::Ico, squares({16, 24, 32, 48, 64, 256})},
                             {"src-tauri/icons/32x32.png", ImageFormat::Png, squares({32})},
                             {"src-tauri/icons/128x128.png", ImageFormat::Png, squares({128})},
                             {"src-tauri/icons/128x128@2x.png", ImageFormat::Png, squares({256})},
                             {"src-tauri/icons/icon.png", ImageFormat::Png, squares({512})}},
                            plan);
    if (!added) return std::move(added).error();
    plan.wire = "Nothing to wire: Tauri reads src-tauri/icons.";
    return plan;
  }
  // The quotes are part of the search, so a dependency such as "electron-builder" does not match
  // by itself.
  if (icon && package.find("\"electron\"") != std::string::npos) {
    plan.kind = "Electron";
    Status added = add_rows(project,
                            {{"build/icon.png", ImageFormat::Png, squares({1024}), Mask::Squircle},
                             {"build/icon.icns", ImageFormat::Icns, squares({16, 32, 64, 128, 256, 512, 1024}),
                              Mask::Squircle}},
                            plan);
    if (!added) return std::move(added).error();
    plan.wire = "electron-builder reads build/icon.icns on its own; in Electron Forge, point packagerConfig.icon to "
                "build/icon.";
    return plan;
  }
  std::string next_base;
  // A top-level app folder wins over src/app. The folder alone proves nothing, so the package must
  // also name next; otherwise the checks go on.
  if (is_dir_at(project / "app")) {
    next_base = "app/";
  } else if (is_dir_at(project / "src/app")) {
    next_base = "src/app/";
  }
  if (!next_base.empty() && package.find("\"next\"") != std::string::npos) {
    plan.kind = "Next";
    std::vector<Row> rows;
    if (og) {
      rows.push_back({next_base + "opengraph-image.png", ImageFormat::Png, {{1200, 630}}, Mask::None, true});
    } else {
      rows.push_back({next_base + "favicon.ico", ImageFormat::Ico, squares({16, 32, 48})});
      rows.push_back({next_base + "icon.png", ImageFormat::Png, squares({512})});
      rows.push_back({next_base + "apple-icon.png", ImageFormat::Png, squares({180}), Mask::None, true});
      if (vector) rows.push_back({next_base + "icon.svg", ImageFormat::Svg, {}});
    }
    if (Status added = add_rows(project, rows, plan); !added) return std::move(added).error();
    plan.wire = "Nothing to wire: Next reads it on its own.";
    return plan;
  }
  // Rests only on a page at the top and a public folder; neither package.json nor a Vite
  // configuration is consulted.
  if (is_file_at(project / "index.html") && is_dir_at(project / "public")) {
    plan.kind = "Vite";
    std::vector<Row> rows;
    // The file names the page must mention, with their tags, in the order they are considered.
    std::vector<std::pair<std::string, std::string>> tags;
    if (og) {
      rows.push_back({"public/og.png", ImageFormat::Png, {{1200, 630}}, Mask::None, true});
      tags.emplace_back("og.png", "<meta property=\"og:image\" content=\"https://YOUR-SITE/og.png\">");
    } else {
      rows.push_back({"public/favicon.ico", ImageFormat::Ico, squares({16, 32, 48})});
      rows.push_back({"public/apple-touch-icon.png", ImageFormat::Png, squares({180}), Mask::None, true});
      rows.push_back({"public/icon-192.png", ImageFormat::Png, squares({192})});
      rows.push_back({"public/icon-512.png", ImageFormat::Png, squares({512})});
      if (vector) rows.push_back({"public/favicon.svg", ImageFormat::Svg, {}});
      tags.emplace_back("favicon.ico", "<link rel=\"icon\" href=\"/favicon.ico\" sizes=\"48x48\">");
      if (vector) tags.emplace_back("favicon.svg", "<link rel=\"icon\" href=\"/favicon.svg\" type=\"image/svg+xml\">");
      tags.emplace_back("apple-touch-icon.png", "<link rel=\"apple-touch-icon\" href=\"/apple-touch-icon.png\">");
    }
    if (Status added = add_rows(project, rows, plan); !added) return std::move(added).error();
    const std::string page = read_text_file(project / "index.html");
    std::string missing;
    for (const auto& [name, tag] : tags) {
      // A plain text search: the file name anywhere in the page counts as a mention, whatever tag
      // or folder surrounds it.
      if (page.find(name) != std::string::npos) continue;
      if (!missing.empty()) missing += " ";
      missing += tag;
    }
    if (missing.empty()) {
      plan.wire = "Nothing to wire: index.html already points to these files.";
    } else if (og) {
      plan.wire = "Still to wire in the <head> of index.html: " + missing + " (use the site's full address).";
    } else {
      plan.wire = "Still to wire in the <head> of index.html: " + missing;
    }
    return plan;
  }
  // The fallback when no layout matched. It sets no wire text; the note below tells the user that
  // the code must still be pointed at the files.
  plan.kind = i18n::translate("Assets folder");
  std::vector<Row> rows;
  switch (purpose) {
    case Purpose::Icon: rows.push_back({"assets/icon.png", ImageFormat::Png, squares({1024})}); break;
    case Purpose::Favicon:
      rows.push_back({"assets/favicon.ico", ImageFormat::Ico, squares({16, 32, 48})});
      rows.push_back({"assets/icon-192.png", ImageFormat::Png, squares({192})});
      rows.push_back({"assets/icon-512.png", ImageFormat::Png, squares({512})});
      break;
    case Purpose::Og: rows.push_back({"assets/og.png", ImageFormat::Png, {{1200, 630}}, Mask::None, true}); break;
    // Already answered at the top of the function; the case keeps the switch complete.
    case Purpose::Image: break;
  }
  if (Status added = add_rows(project, rows, plan); !added) return std::move(added).error();
  plan.notes.push_back("I did not recognize the project type; I wrote to assets/ and the code still needs to point "
                       "there.");
  return plan;
}

std::vector<std::string> written_files(const IconPlan& plan, const fs::path& project) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(project, ec);
  std::vector<std::string> out;
  auto shown = [&](const fs::path& p) {
    std::string rel;
    // Targets are built on the canonical folder, so that form is tried first, then the caller's
    // own. A path below neither is shown in full.
    if (!ec) rel = relative_to(p, canonical);
    if (rel.empty()) rel = relative_to(p, project);
    return rel.empty() ? p.string() : rel;
  };
  // Pictures come before edits, so the three names choice_message lists are pictures whenever the
  // plan has that many.
  for (const ImageTarget& t : plan.targets) out.push_back(shown(t.path));
  for (const FileEdit& e : plan.edits) out.push_back(shown(e.path));
  return out;
}

std::string file_count(std::size_t n) { return n == 1 ? "1 file" : std::to_string(n) + " files"; }

std::string choice_message(std::size_t index, std::size_t count, const std::vector<std::string>& written,
                           const IconPlan& plan) {
  std::string list;
  for (std::size_t i = 0; i < written.size() && i < 3; ++i) {
    if (i > 0) list += ", ";
    list += written[i];
  }
  std::string text = "Variation " + std::to_string(index + 1) + " of " + std::to_string(count) + " chosen. I wrote " +
                     file_count(written.size()) + ": " + list + (written.size() < 4 ? "." : "…");
  if (plan.wire) text += " " + *plan.wire;
  for (const std::string& note : plan.notes) text += " " + note;
  return text;
}

}  // namespace image
