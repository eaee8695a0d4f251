/*
 * Takes a screenshot with protected fields and frames hidden for its duration. masked_capture
 * finds the filled protected fields, installs the mask script in an isolated world with those
 * nodes as arguments, captures, and removes the mask in the same world. The script leaves its
 * state in a global of that world, which is how the removal finds it, so both must run in one
 * context. If the mask cannot be installed, no external page is captured.
 */
#include "cli/daemon/browser/tools/element_mask.h"

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/tools/element_target.h"
#include "cli/daemon/browser/tools/focused_field.h"
#include "core/cdp/connection.h"

namespace guard {
namespace {

using Json = nlohmann::ordered_json;
constexpr auto kLimit = std::chrono::seconds(30);

constexpr const char* kCouldNotHide = "could not hide the protected fields on this page; the capture did not come out";

// The mask installed with the fields' objects; the count of visible frames
// it hid, or none when the attempt failed.
std::optional<std::uint32_t> install(const browser::AgentPage& page, std::int64_t world,
                                     const std::vector<std::int64_t>& fields) {
  Json arguments = Json::array();
  std::vector<std::string> objects;
  for (std::int64_t node : fields) {
    // A field that no longer resolves in this world is left out instead of failing the attempt;
    // the script still walks the document itself.
    if (std::optional<std::string> object = node_object_id(page, node, world)) {
      objects.push_back(*object);
      arguments.push_back(Json{{"objectId", *object}});
    }
  }
  Json call = Json::object();
  call["functionDeclaration"] = kMaskScript;
  call["executionContextId"] = world;
  call["arguments"] = std::move(arguments);
  call["returnByValue"] = true;
  Result<Json> masked = cdp::cdp_request(page.connection, page.session, "Runtime.callFunctionOn", call, kLimit);
  // Released only after the call has returned, because the script needs the objects as arguments.
  // This happens on failure too, so the handles do not pile up in the browser.
  for (const std::string& object : objects) {
    (void)cdp::cdp_send(*page.connection, page.session, "Runtime.releaseObject", Json{{"objectId", object}});
  }
  if (!masked || masked->is_null()) return std::nullopt;
  // A script that throws still gets a successful DevTools reply, so the exception has to be looked
  // for in it.
  if (masked->is_object() && masked->contains("exceptionDetails") && !(*masked)["exceptionDetails"].is_null()) {
    return std::nullopt;
  }
  const Json result = masked->is_object() ? masked->value("result", Json::object()) : Json::object();
  const Json value = result.is_object() ? result.value("value", Json()) : Json();
  // From here the mask counts as installed: a missing or unusable count becomes 0 hidden frames,
  // not a failed attempt.
  return value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFull
             ? static_cast<std::uint32_t>(value.get<std::uint64_t>())
             : 0u;
}

}  // namespace

// One constructed sheet is appended to every style root found. The walk follows el.shadowRoot,
// which is null for closed roots; those are reached through getRootNode of the fields passed in.
// Discs cover text inputs, while a select has its text made transparent. Every frame is hidden,
// but only those larger than 1 pixel both ways are counted: a 1 by 1 frame adds nothing to the
// result.
const char* const kMaskScript =
    "function(...fields) {"
    " const p = ':is(input[type=password i],[autocomplete*=\"cc-\" i],[autocomplete*=\"one-time-code\" i],"
    "[autocomplete*=\"password\" i])';"
    " const sheet = new CSSStyleSheet();"
    " sheet.replaceSync(p + '{-webkit-text-security:disc!important;caret-color:transparent!important}select' + p +"
    " '{color:transparent!important;text-shadow:none!important}iframe,frame{visibility:hidden!important}');"
    " const roots = [];"
    " const add = (r) => { if (r && r.adoptedStyleSheets !== undefined && !roots.includes(r)) roots.push(r); };"
    " const walk = (root) => { add(root); for (const el of root.querySelectorAll('*'))"
    " if (el.shadowRoot) walk(el.shadowRoot); };"
    " walk(document);"
    " for (const f of fields) add(f && f.getRootNode && f.getRootNode());"
    " let frames = 0;"
    " for (const r of roots) { r.adoptedStyleSheets = [...r.adoptedStyleSheets, sheet];"
    " for (const fr of r.querySelectorAll('iframe,frame')) { const b = fr.getBoundingClientRect();"
    " if (b.width > 1 && b.height > 1) frames++; } }"
    " globalThis.__voroMask = { roots, sheet };"
    " return frames; }";

// Removes the sheet by identity, so the page's own adopted sheets stay in place and in order.
// Without a mask it does nothing, which makes a repeated run harmless.
const char* const kUnmaskExpression =
    "(() => { const m = globalThis.__voroMask; if (!m) return; for (const r of m.roots) r.adoptedStyleSheets = "
    "r.adoptedStyleSheets.filter(s => s !== m.sheet); globalThis.__voroMask = null; })()";

// The object id is tied to `context`; pass the world in which the function using it will run.
std::optional<std::string> node_object_id(const browser::AgentPage& page, std::int64_t node, std::int64_t context) {
  Json params = Json::object();
  params["backendNodeId"] = node;
  params["executionContextId"] = context;
  Result<Json> resolved = cdp::cdp_request(page.connection, page.session, "DOM.resolveNode", params, kLimit);
  if (!resolved || !resolved->is_object()) return std::nullopt;
  const Json object = resolved->value("object", Json());
  if (!object.is_object() || !object.contains("objectId") || !object["objectId"].is_string()) return std::nullopt;
  return object["objectId"].get<std::string>();
}

Result<MaskedCapture> masked_capture(const browser::AgentPage& page, const CaptureParams& params) {
  // Comes before anything is asked of the page, so a sealed page gets neither a capture nor a
  // mask.
  if (is_sealed_page(page)) return Error(snapshot::kSealedText);
  auto capture = [&] {
    return page::capture_screenshot(page, params.clip, params.quality, params.beyond_viewport, params.scale);
  };
  if (!is_external_page(page)) {
    Result<std::string> shot = capture();
    if (!shot) return shot.error();
    return MaskedCapture{std::move(*shot), 0};
  }
  Result<snapshot::Capture> nodes = page::ax_nodes(page);
  if (!nodes) return nodes.error();
  const std::vector<std::int64_t> fields = snapshot::protected_fields(page, snapshot::filled_input_ids(*nodes));
  std::optional<std::uint32_t> hidden;
  std::int64_t world = 0;
  // Two attempts, as a remembered world may have gone with its document. A failed install forgets
  // the world so that the second round asks for one again; failing to get a world at all ends it
  // at once.
  for (int attempt = 0; attempt < 2 && !hidden; ++attempt) {
    Result<std::int64_t> made = browser::isolated_world(page);
    if (!made) return Error(kCouldNotHide);
    world = *made;
    hidden = install(page, world, fields);
    if (!hidden) browser::forget_isolated_world(page);
  }
  if (!hidden) return Error(kCouldNotHide);
  // The result is held back until the mask is off, so a failed capture also leaves the page as it
  // was before its error is returned.
  Result<std::string> shot = capture();
  Json unmask = Json::object();
  unmask["expression"] = kUnmaskExpression;
  // Must be the world of the successful install: the global holding the sheet exists only there.
  unmask["contextId"] = world;
  (void)cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", unmask, kLimit);
  if (!shot) return shot.error();
  return MaskedCapture{std::move(*shot), *hidden};
}

}  // namespace guard
