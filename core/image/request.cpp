/*
 * Checks an agent's loose JSON arguments once and turns them into a Request, from which the
 * generator's job is then built. parse_request stops at the first argument it must refuse and
 * returns a sentence for it, while optional arguments of the wrong type fall back to defaults.
 * generation_job takes the finished request and gets its text from style_prompt and its model from
 * model_for, without checking the fields again. The one lasting state is the tool definition,
 * built on first use.
 */
#include "core/image/request.h"

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/image/paths.h"
#include "core/image/reference.h"
#include "core/proto/codec.h"
#include "core/proto/text.h"

VORO_CODEC(image::Request);

namespace image {
namespace {

using Json = nlohmann::ordered_json;

// The trimmed text of a string argument that is not blank.
std::optional<std::string> text_argument(const Json& arguments, const char* key) {
  auto found = arguments.find(key);
  // A value of another type counts as missing, so a number under "prompt" is treated like no
  // prompt at all.
  if (found == arguments.end() || !found->is_string()) return std::nullopt;
  std::string_view text = proto::trim(found->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  // Copied out so that the request owns its text and does not depend on the argument JSON staying
  // alive.
  return std::string(text);
}

// True only for a JSON true; the string "true", the number 1 and a missing key all give false.
bool flag_argument(const Json& arguments, const char* key) {
  auto found = arguments.find(key);
  return found != arguments.end() && found->is_boolean() && found->get<bool>();
}

// Matches whole words, case included, so "Icon" is refused. It takes more spellings than the enum
// in the tool definition offers.
std::optional<Purpose> purpose_named(std::string_view text) {
  if (text == "icon" || text == "icone" || text == "ícone") return Purpose::Icon;
  if (text == "favicon") return Purpose::Favicon;
  if (text == "og" || text == "share" || text == "opengraph") return Purpose::Og;
  if (text == "image" || text == "imagem") return Purpose::Image;
  return std::nullopt;
}

// Clamps a whole number to 1 through 4: 0 gives 1 and 9 gives 4. A missing, negative, fractional
// or non-numeric count is not clamped but replaced by the default at the end.
std::uint32_t count_of(const Json& arguments, Purpose purpose, bool vector) {
  auto found = arguments.find("count");
  if (found != arguments.end() && (found->is_number_unsigned() || found->is_number_integer()) &&
      !found->is_number_float()) {
    // The unsigned case is tested first because a value above the int64 range would not survive
    // being read as signed.
    if (found->is_number_unsigned() || found->get<std::int64_t>() >= 0) {
      const std::uint64_t n = found->is_number_unsigned() ? found->get<std::uint64_t>()
                                                          : static_cast<std::uint64_t>(found->get<std::int64_t>());
      if (n == 0) return 1;
      // Compared at 64 bits before narrowing; 4294967297 cut to 32 bits first would become 1
      // instead of 4.
      return n > 4 ? 4 : static_cast<std::uint32_t>(n);
    }
  }
  // A raster icon gets four variations by default, everything else two.
  return purpose == Purpose::Icon && !vector ? 4 : 2;
}

}  // namespace

namespace {

// The schema can mark only purpose as required. The rules that depend on other arguments, such as
// a path for purpose image, are enforced in parse_request.
Json build_tool_definition() {
  Json properties = Json::object();
  properties["purpose"] = Json{{"type", "string"}, {"enum", {"icon", "favicon", "og", "image"}}};
  properties["prompt"] = Json{{"type", "string"}, {"description", "What to draw, in a sentence or two"}};
  properties["path"] =
      Json{{"type", "string"}, {"description", "image: where to write, relative to the project (.png or .jpg)"}};
  properties["from"] =
      Json{{"type", "string"}, {"description", "Reference image, or the source when there is no prompt"}};
  properties["count"] = Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 4}};
  properties["transparent"] = Json{{"type", "boolean"}};
  properties["vector"] =
      Json{{"type", "boolean"}, {"description", "Vector line art (SVG), good for logos and favicons"}};
  properties["aspect"] =
      Json{{"type", "string"}, {"enum", {"1:1", "3:2", "2:3"}}, {"description", "image: aspect ratio"}};
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  // Json::array spells out that this is a list even though it holds one name.
  schema["required"] = Json::array({"purpose"});
  Json definition = Json::object();
  definition["name"] = "voro_image";
  definition["description"] =
      "Generates images for the project and writes them in the right place: app icon (all the sizes for Xcode, Tauri "
      "or Electron), favicon, sharing image (OG) or an image at path. The user picks among the variations on an Voro "
      "card; you receive only the files written and what is left to wire in the code. With from and no prompt, it "
      "only prepares an existing image (sizes, crop, background), at no cost. Do not call again while a choice is "
      "pending.";
  definition["inputSchema"] = std::move(schema);
  return definition;
}

}  // namespace

Json tool_definition() {
  // Built once: the tool list of every session carries it.
  static const Json definition = build_tool_definition();
  // Returns a copy, so a caller can change its own without touching the shared one.
  return definition;
}

Result<Request> parse_request(const Json& arguments) {
  static const Json empty = Json::object();
  // Arguments that are not an object are read as an empty one and so end in the missing purpose
  // refusal. The empty object is static, which lets args be a reference in both cases without a
  // copy.
  const Json& args = arguments.is_object() ? arguments : empty;
  Request request;
  std::optional<std::string> purpose_text = text_argument(args, "purpose");
  if (!purpose_text) return Error("purpose is missing: icon, favicon, og or image.");
  std::optional<Purpose> purpose = purpose_named(*purpose_text);
  if (!purpose) return Error("purpose \"" + *purpose_text + "\" does not exist; use icon, favicon, og or image.");
  request.purpose = *purpose;
  if (std::optional<std::string> prompt = text_argument(args, "prompt")) {
    request.prompt = proto::truncate(*prompt, 1000);
  }
  request.from = text_argument(args, "from");
  // A blank prompt was already dropped by text_argument, so spaces alone do not satisfy this
  // check.
  if (!request.prompt && !request.from) return Error("Say what to draw in prompt, or pass in from the image to prepare.");
  // Kept for every purpose, but required and checked only for image.
  request.path = text_argument(args, "path");
  if (request.purpose == Purpose::Image) {
    if (!request.path) return Error("With purpose image, say in path where to write (.png or .jpg).");
    // Called only for its refusal; the format it finds is not stored in the request.
    if (Result<ImageFormat> format = output_format(*request.path); !format) return std::move(format).error();
  }
  request.vector = flag_argument(args, "vector");
  // Must come after purpose and vector are set, since the default count depends on both.
  request.count = count_of(args, request.purpose, request.vector);
  // Only purpose image reads the aspect argument. For the others the shape is fixed and whatever
  // was passed is ignored, even a value that image would refuse.
  switch (request.purpose) {
    case Purpose::Og: request.aspect = "3:2"; break;
    case Purpose::Icon:
    case Purpose::Favicon: request.aspect = "1:1"; break;
    case Purpose::Image: {
      request.aspect = "1:1";
      if (std::optional<std::string> aspect = text_argument(args, "aspect")) {
        if (*aspect != "1:1" && *aspect != "3:2" && *aspect != "2:3") {
          return Error("aspect \"" + *aspect + "\" does not exist; use 1:1, 3:2 or 2:3.");
        }
        request.aspect = *aspect;
      }
      break;
    }
  }
  request.transparent = flag_argument(args, "transparent");
  return request;
}

std::string purpose_label(Purpose purpose) {
  switch (purpose) {
    case Purpose::Favicon: return i18n::translate("Favicon");
    case Purpose::Og: return i18n::translate("Sharing image");
    case Purpose::Image: return i18n::translate("Image");
    // Icon leaves the switch for the shared return below, which also gives the function a result
    // for a value outside the enum.
    case Purpose::Icon: break;
  }
  return i18n::translate("App icon");
}

std::string style_prompt(const Request& request, const std::optional<std::string>& changes) {
  std::string text;
  // With only a source picture there is no prompt, so the text is the style line alone, or empty
  // for purpose image.
  const std::string prompt = request.prompt.value_or("");
  switch (request.purpose) {
    case Purpose::Icon:
      text = "App icon. One centered subject, bold simple shapes, no text, no border, fills the square.\n" + prompt;
      break;
    case Purpose::Favicon:
      text = "Website favicon. A single bold mark that still reads at 16 pixels, no text, no fine detail.\n" + prompt;
      break;
    case Purpose::Og:
      text = "Social share image (Open Graph). Leave the main subject inside the center; no small text.\n" + prompt;
      break;
    case Purpose::Image: text = prompt; break;
  }
  if (changes) {
    std::string_view trimmed = proto::trim(*changes);
    // Blank changes add nothing. Otherwise they go on a line of their own after the prompt, so
    // "bluer" extends the original request and does not replace it.
    if (!trimmed.empty()) text += "\nChanges asked after the previous options: " + std::string(trimmed);
  }
  return text;
}

std::string_view model_for(const Request& request) { return request.vector ? kVectorModel : kRasterModel; }

// Does not read request.from; a picture named there reaches the job only if the caller lists it in
// references.
Json generation_job(const Request& request, const std::optional<std::string>& changes,
                    const std::vector<std::filesystem::path>& references, std::string_view quality,
                    const std::filesystem::path& out_dir, std::string_view prefix) {
  Json job = Json::object();
  job["model"] = std::string(model_for(request));
  job["prompt"] = style_prompt(request, changes);
  job["n"] = request.count;
  job["aspect_ratio"] = request.aspect;
  job["quality"] = std::string(quality);
  // The model gets each usable picture inline; a path it could not open
  // would mean nothing to it.
  Json refs = Json::array();
  for (const std::filesystem::path& p : references) {
    if (std::optional<Json> part = reference_image(Json(p.string()))) refs.push_back(std::move(*part));
  }
  // Set even when no picture was usable, so the key is present with an empty list.
  job["references"] = std::move(refs);
  job["out_dir"] = out_dir.string();
  job["prefix"] = std::string(prefix);
  // Vector wins over transparent: a vector job never carries the background key, and a raster job
  // never carries output_format.
  if (!request.vector && request.transparent) job["background"] = "transparent";
  if (request.vector) job["output_format"] = "svg";
  return job;
}

}  // namespace image

namespace graphics {

std::string image_choice_question(image::Purpose purpose) {
  switch (purpose) {
    case image::Purpose::Favicon: return i18n::translate("Which favicon to use?");
    case image::Purpose::Og: return i18n::translate("Which sharing image to use?");
    case image::Purpose::Image: return i18n::translate("Which image to use?");
    case image::Purpose::Icon: break;
  }
  return i18n::translate("Which icon to use?");
}

}  // namespace graphics
