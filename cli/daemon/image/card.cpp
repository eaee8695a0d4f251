// The gallery card of a generation, and the export of a chosen picture
// through the desktop helper.

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/daemon/image/image.h"
#include "cli/daemon/runtime/log.h"
#include "core/ai/helper.h"
#include "core/i18n.h"
#include "core/image/paths.h"
#include "core/json.h"
#include "core/proto/text.h"
#include "core/show/store.h"
#include "core/times.h"
#include "core/versioned.h"

namespace image {
namespace {

// Applies to both captions: the prompt on a gallery card and the error on a failed one.
constexpr std::size_t kCaptionLimit = 300;
constexpr std::chrono::seconds kExportLimit{60};

// A missing or unreadable file becomes empty text, so callers cannot tell it from an empty file.
std::string read_whole(const std::filesystem::path& path) {
  return versioned::read_bytes_or_none(path).value_or("");
}

// A card is rewritten as its job moves on, and this keeps the time of its first save. The current
// time is used only when no stored card can be loaded.
std::uint64_t stored_at(const proto::SessionId& session, const std::string& card) {
  if (std::optional<show::Show> old = show::load_card(session.text(), card)) return old->at;
  return times::now_ms();
}

// Writes `bytes` over `path` without following a link at its last step.
Status write_edit(const std::filesystem::path& path, std::string_view bytes) {
  // With O_NOFOLLOW the open fails if the last component is a symbolic link, while links in parent
  // folders are still followed. The mode 0644 applies only to a newly created file, less the
  // umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Error(write_failed(path, std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same range is tried
      // again.
      if (errno == EINTR) continue;
      // close may overwrite errno, so the cause of the failed write is kept first.
      const int err = errno;
      ::close(fd);
      return Error(write_failed(path, std::strerror(err)));
    }
    // write may take fewer bytes than asked, and the loop continues from where it stopped.
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return Error(write_failed(path, std::strerror(errno)));
  return {};
}

}  // namespace

double estimate_usd(const Request& request, std::string_view quality) {
  // The price of one picture at medium quality, which also applies to any quality text not named
  // below.
  double each = 0.0084;
  if (request.vector) {
    each = 0.08;
  } else if (quality == "low") {
    each = 0.0022;
  } else if (quality == "high") {
    each = 0.034;
  }
  // Only raster pictures cost more when not square; a vector has one price whatever its quality
  // and aspect. Three high-quality pictures at 16:9 come to 0.034 × 1.5 × 3 = 0.153 dollars.
  if (!request.vector && request.aspect != "1:1") each *= 1.5;
  return each * request.count;
}

std::int64_t credits_of(double usd) {
  // Part of a credit counts as a whole one: 0.0084 dollars is 6.3504 credits and gives 7.
  const double credits = std::ceil(usd * 756.0);
  // NaN compares false with both limits below and would reach the cast, which is undefined for it.
  if (std::isnan(credits)) return 0;
  // As a double this limit rounds up to 2^63, the first value that no longer fits, so >= is needed
  // to keep it from the cast.
  if (credits >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (credits <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(credits);
}

std::vector<show::GalleryItem> placeholder_items(std::uint32_t count) {
  // Parentheses matter here: they ask for count copies of one item, each with an empty file name
  // and a square size until the real pictures exist.
  return std::vector<show::GalleryItem>(count, show::GalleryItem{"", 1024, 1024});
}

std::vector<show::GalleryItem> gallery_items(const proto::SessionId& session, const std::vector<JobFile>& files) {
  std::vector<show::GalleryItem> items;
  const std::filesystem::path folder = show::shows_dir(session.text());
  for (const JobFile& f : files) {
    // The square size stays when the file cannot be measured or is neither png nor webp.
    show::GalleryItem item{f.first, 1024, 1024};
    const std::string bytes = read_whole(folder / f.first);
    if (std::optional<show::ImageSize> size = show::image_size(bytes);
        size && (size->ext == "png" || size->ext == "webp")) {
      item.width = size->width;
      item.height = size->height;
    }
    items.push_back(std::move(item));
  }
  return items;
}

show::Show gallery_show(const Job& job, bool signed_in, std::optional<std::uint64_t> picked,
                        const std::vector<std::string>& written) {
  show::Body::Gallery body;
  body.purpose = job.request.purpose;
  body.picked = picked;
  body.model = std::string(model_for(job.request));
  body.rounds = job.round;
  body.written = written;
  // While the round runs, the card shows an estimate, with credits only for a signed-in user.
  // Afterwards the price and credits come from the job itself.
  if (job.stage == JobStage::Generating) {
    body.items = placeholder_items(job.request.count);
    const double usd = estimate_usd(job.request, quality());
    body.usd = usd;
    if (signed_in) body.credits = credits_of(usd);
  } else {
    body.items = gallery_items(job.session, job.files);
    body.usd = job.usd;
    body.credits = job.credits;
  }
  show::Show card;
  card.id = job.show;
  card.at = stored_at(job.session, job.show);
  card.title = purpose_label(job.request.purpose);
  if (job.request.prompt) card.caption = proto::truncate(*job.request.prompt, kCaptionLimit);
  card.body = std::move(body);
  return card;
}

void gallery_card(const Job& job, bool signed_in, std::optional<std::uint64_t> picked,
                  const std::vector<std::string>& written) {
  const show::Show card = gallery_show(job, signed_in, picked, written);
  if (Status saved = show::save_card(job.session.text(), card); !saved) {
    vorod::log("images: could not save the card: " + saved.error().text());
  }
}

void save_failed_card(const Job& job, const std::string& error) {
  // The item list is left empty, so a failed round shows no pictures or placeholders.
  show::Body::Gallery body;
  body.purpose = job.request.purpose;
  body.model = std::string(model_for(job.request));
  body.usd = job.usd;
  body.credits = job.credits;
  body.rounds = job.round;
  show::Show card;
  card.id = job.show;
  card.at = stored_at(job.session, job.show);
  card.title = purpose_label(job.request.purpose);
  card.caption = proto::truncate(error, kCaptionLimit);
  card.body = std::move(body);
  (void)show::save_card(job.session.text(), card);
}

std::string write_failed(const std::filesystem::path& path, std::string_view error) {
  return i18n::translate("Could not write %{path}: %{error}", {{"path", path.string()}, {"error", std::string(error)}});
}

Result<nlohmann::ordered_json> export_request(const IconPlan& plan, const std::filesystem::path& source,
                                              const std::optional<std::filesystem::path>& svg, bool cutout) {
  using Json = nlohmann::ordered_json;
  Json writes = Json::array();
  for (const ImageTarget& t : plan.targets) {
    // An SVG target can only be written from an SVG source; without one it is left out and the
    // other formats are still exported.
    if (t.format == ImageFormat::Svg && !svg) continue;
    Json sizes = Json::array();
    // Each size goes out as a [width, height] pair.
    for (const PixelSize& s : t.sizes) sizes.push_back(Json::array({s.width, s.height}));
    writes.push_back(Json{{"path", t.path.string()},
                          {"format", std::string(format_name(t.format))},
                          {"sizes", std::move(sizes)},
                          {"mask", t.mask == Mask::Squircle ? "squircle" : "none"},
                          {"opaque", t.opaque}});
  }
  Json request{{"source", source.string()},
               {"svg", svg ? Json(svg->string()) : Json(nullptr)},
               {"writes", std::move(writes)},
               {"cutout", cutout}};
  // A path the helper cannot be sent as JSON text is refused here.
  try {
    (void)request.dump();
  } catch (const nlohmann::json::exception&) {
    // dump throws on text that is not valid UTF-8, which a file path may hold. Trying it here
    // turns that into an ordinary error, before export_plan dumps the same request for the helper.
    return Error(i18n::translate("could not write the images") + ": a path is not valid UTF-8");
  }
  return request;
}

std::optional<std::string> read_export_answer(std::string_view output) {
  nlohmann::json kept;
  std::string_view rest = output;
  // The last line that parses as JSON decides. Output of "loading" followed by {"t":"exported"}
  // counts as success, since the first line is not JSON and is skipped.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // The false argument makes a bad line come back as a discarded value instead of an exception.
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded()) kept = std::move(value);
  }
  // If no line parsed, kept is still null, fails this test and falls through to the general
  // message.
  if (kept.is_object()) {
    auto t = kept.find("t");
    if (t != kept.end() && t->is_string() && t->get<std::string>() == "exported") return std::nullopt;
    auto message = kept.find("message");
    if (message != kept.end() && message->is_string()) return message->get<std::string>();
  }
  return i18n::translate("could not write the images");
}

Status export_plan(const std::filesystem::path& project, const IconPlan& plan, const std::filesystem::path& source,
                   const std::optional<std::filesystem::path>& svg, bool cutout) {
  // The project may have changed since the plan was made: every file is
  // checked again, links included.
  for (const ImageTarget& t : plan.targets) {
    // All targets and edits are checked before the helper starts, so one bad path stops the export
    // with nothing written.
    if (Result<std::filesystem::path> checked = project_path(project, t.path); !checked) return std::move(checked).error();
  }
  for (const FileEdit& e : plan.edits) {
    if (Result<std::filesystem::path> checked = project_path(project, e.path); !checked) return std::move(checked).error();
  }
  Result<nlohmann::ordered_json> request = export_request(plan, source, svg, cutout);
  if (!request) return std::move(request).error();
  Result<std::string> output =
      ai::run_helper({"image", "export"}, json::dump(*request, json::Layout::Compact), kExportLimit);
  if (!output) return Error(output.error().text());
  if (std::optional<std::string> failure = read_export_answer(*output)) return Error(*failure);
  // Text edits wait until the helper has reported success, so project files are not changed to
  // refer to pictures that were never made. The first edit that fails ends the loop, and earlier
  // ones stay written.
  for (const FileEdit& edit : plan.edits) {
    if (Status written = write_edit(edit.path, edit.text); !written) return written;
  }
  return {};
}

}  // namespace image
