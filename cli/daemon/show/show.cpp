// cli/daemon/show/show.cpp: masking, picture files, drawing and saving of the
// cards agents show.
#include "cli/daemon/show/show.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/ai/helper.h"
#include "core/base64.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/ids.h"
#include "core/proto/text.h"
#include "core/runner.h"
#include "core/show/store.h"
#include "core/times.h"
#include "core/vault/index.h"
#include "core/versioned.h"

namespace show {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

ShowAnswer refuse(std::string text) { return ShowAnswer{true, std::move(text)}; }

std::string too_big() { return "The image is over 12 MB; shrink it before showing."; }

// The first 12 hexadecimal digits of a random UUID: 48 random bits.
std::string new_card_id() {
  return proto::Uuid::random().hex().substr(0, 12);
}

// Writes `bytes` as `folder/name` through a hidden owner-only temporary, so a
// reader never finds half a picture.
Status write_card_file(const fs::path& folder, const std::string& name, std::string_view bytes) {
  auto temp = versioned::write_atomic_mode(folder, name, bytes);
  if (!temp) return temp.error();
  // The rename gives the finished picture its real name; it stays within one folder, so no copying
  // between file systems is needed.
  return paths::rename_file(*temp, folder / name);
}

// A picture's bytes as they are (text readers would refuse them), `size`
// bytes as its metadata gave.
Result<std::string> read_bytes(const fs::path& file, std::uintmax_t size) {
  std::string bytes;
  bytes.reserve(size);
  Result<bool> read = versioned::read_chunks(file, 0, [&](std::string_view chunk) {
    // `size` was read before the file was opened, so the cut keeps a file that has grown since
    // from going over it. With size 100 and chunks of 64 bytes, the first adds 64, the second 36,
    // and the false returned then stops the reading.
    bytes.append(chunk.substr(0, size - bytes.size()));
    return bytes.size() < size;
  });
  if (!read) return std::move(read).error();
  // A read that succeeds but yields false is reported with the system's text for a missing file.
  if (!*read) return Error(std::strerror(ENOENT));
  return bytes;
}

// Removes the file when it goes out of scope, on every path.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path p) : path_(std::move(p)) {}
  ~RemoveOnExit() {
    // The error is ignored because a destructor must not throw, and the file may never have been
    // written.
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  // A copy would remove the file when it went away, while the first object still stood for it.
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  fs::path path_;
};

// "40 s", or "250 ms" for a limit under whole seconds.
std::string limit_text(std::chrono::milliseconds limit) {
  // 40,000 ms gives "40 s", while 1,500 ms gives "1500 ms" rather than a rounded value.
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

std::string d2_refused(std::string_view why) {
  return "d2 did not understand the diagram: " + std::string(proto::trim(why)) + "\nFix it and call voro_show again.";
}

// D2 code turned into SVG by `d2` on the user's login PATH; the SVG text or
// the agent's answer. Its temporary files never outlive the call.
Result<std::string> d2_to_svg(const vorod::DaemonState& state, const Show& card, const std::string& source,
                              const fs::path& folder, std::chrono::milliseconds limit) {
  // The search uses the PATH of the user's login environment kept in the state, not the one the
  // daemon itself runs with.
  const auto path_var = state.login_env.find("PATH");
  const std::string search = path_var == state.login_env.end() ? std::string() : path_var->second;
  std::optional<fs::path> d2 = paths::find_executable("d2", search);
  if (!d2) return Error(i18n::machine_words("d2 is not installed on this Mac. Send the diagram in Mermaid (language: mermaid)."));

  // The card's id in both names keeps two diagrams drawn at once in one folder apart.
  const fs::path code = folder / ("." + card.id + ".d2");
  const fs::path svg = folder / ("." + card.id + ".svg");
  // Both guards stand before the first write, so every return below, early ones too, removes the
  // files.
  RemoveOnExit remove_code(code);
  RemoveOnExit remove_svg(svg);
  if (Status wrote = versioned::write_atomic(code, source); !wrote) return Error(wrote.error().root_cause());

  runner::Command command;
  command.program = d2->string();
  command.args = {"--pad", "24", code.string(), svg.string()};
  command.env = runner::Env(state.login_env.begin(), state.login_env.end());
  command.timeout = limit;
  Result<runner::Finished> ran = runner::run(command);
  if (!ran) return Error("Could not run d2: " + ran.error().root_cause());
  // Tested before the exit code, so the agent reads about the time limit and not whatever a
  // cancelled run left in its error output.
  if (ran->timed_out) return Error(d2_refused("d2 ran past " + limit_text(limit) + " and was cancelled"));
  Result<std::optional<std::string>> text = versioned::read_file(svg);
  // Success needs both exit code 0 and a readable SVG. Otherwise d2's error output goes to the
  // agent, made valid UTF-8 first because a program may print any bytes.
  if (ran->code != 0 || !text || !*text) return Error(d2_refused(text::lossy_utf8(ran->err)));
  return std::move(**text);
}

}  // namespace

namespace {

// The theme and the background are chosen together from `dark`, so a dark drawing does not end up
// on a white ground.
nlohmann::ordered_json picture_request(std::string_view language, std::string_view source, bool dark,
                                       const fs::path& out) {
  return {{"language", language},
          {"source", source},
          {"out", out.string()},
          {"theme", dark ? "dark" : "default"},
          {"background", dark ? "#1c1c1f" : "#ffffff"}};
}

Result<std::string> run_render(const nlohmann::ordered_json& request, std::chrono::milliseconds limit) {
  // The compact form escapes line breaks inside the source, so the request is exactly one line,
  // ended by the "\n". The replace handler swaps invalid UTF-8 for a replacement character; the
  // default handler would throw.
  const std::string input = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return ai::run_helper({"render"}, input, limit);
}

// The last line of `output` that is JSON; null when none is.
nlohmann::json last_json_line(std::string_view output) {
  // Lines that do not parse are skipped without an exception, so log text before or after the
  // answer does no harm. Any JSON value counts, even a bare number, which is why the callers check
  // for an object.
  nlohmann::json kept;
  std::string_view rest = output;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded()) kept = std::move(value);
  }
  return kept;
}

// One picture's outcome in an answer object: its size, or its error.
std::variant<Drawn, RenderError> read_outcome(const nlohmann::json& kept, bool rendered) {
  // Each field is checked for presence and type before it is read, because the helper's output is
  // outside data and a wrong type would make get throw.
  const auto text_at = [&](const char* key) -> std::optional<std::string> {
    if (!kept.is_object() || !kept.contains(key) || !kept[key].is_string()) return std::nullopt;
    return kept[key].get<std::string>();
  };
  const auto pixels = [&](const char* key) -> std::uint32_t {
    if (!kept.contains(key) || !kept[key].is_number_integer()) return 0;
    const auto n = kept[key].get<std::int64_t>();
    // Keeps the value within 32 bits: -5 becomes 0, and 5,000,000,000 becomes 4,294,967,295
    // instead of wrapping to a small size.
    return n < 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(n, UINT32_MAX));
  };
  // Only the code "syntax" marks a mistake in the diagram itself; draw_diagram refuses the card
  // for that, and keeps it as code for other errors.
  if (!rendered) return RenderError{text_at("code") == "syntax", text_at("message").value_or("failed")};
  return Drawn{pixels("width"), pixels("height")};
}

}  // namespace

std::variant<Drawn, RenderError> render_diagram(std::string_view language, std::string_view source, bool dark,
                                                const fs::path& out, std::chrono::milliseconds limit) {
  // Checked first so that a missing helper gets its own message instead of a failed run.
  if (!ai::helper_path()) return RenderError{false, tr("voro-ai, which draws the diagrams, is not installed")};
  Result<std::string> answer = run_render(picture_request(language, source, dark, out), limit);
  if (!answer) return RenderError{false, answer.error().text()};
  return read_render_answer(*answer);
}

Pictures render_pictures(std::string_view language, std::string_view source, const fs::path& light,
                         const std::optional<fs::path>& dark, std::chrono::milliseconds limit) {
  // When nothing could be run, both pictures carry the same error, but the dark one only if it was
  // asked for.
  const auto failed = [&](RenderError e) {
    Pictures p{e, std::nullopt};
    if (dark) p.dark = e;
    return p;
  };
  if (!ai::helper_path()) return failed(RenderError{false, tr("voro-ai, which draws the diagrams, is not installed")});
  nlohmann::ordered_json request = picture_request(language, source, false, light);
  if (dark) {
    nlohmann::ordered_json other = picture_request(language, source, true, *dark);
    // Only the output path, theme and background differ for the second picture; language and
    // source are taken from the main request.
    request["also"] = nlohmann::ordered_json::array(
        {{{"out", other["out"]}, {"theme", other["theme"]}, {"background", other["background"]}}});
  }
  Result<std::string> answer = run_render(request, limit);
  if (!answer) return failed(RenderError{false, answer.error().text()});
  return read_pictures_answer(*answer, dark.has_value());
}

std::variant<Drawn, RenderError> read_render_answer(std::string_view output) {
  return read_pictures_answer(output, false).light;
}

Pictures read_pictures_answer(std::string_view output, bool with_dark) {
  const nlohmann::json kept = last_json_line(output);
  // `t` points into `kept`, and is null unless the answer is an object with a text "t"; both tests
  // below rely on that.
  const nlohmann::json* t = kept.is_object() && kept.contains("t") && kept["t"].is_string() ? &kept["t"] : nullptr;
  Pictures pictures;
  if (t && *t == "error") {
    pictures.light = read_outcome(kept, false);
  } else if (t && *t == "rendered") {
    pictures.light = read_outcome(kept, true);
  } else {
    pictures.light = RenderError{false, tr("voro-ai did not answer")};
  }
  if (!with_dark) return pictures;
  // The dark picture is looked up only after the light one was drawn, which also proves that
  // `kept` is an object. Only the first entry of "also" is read, as render_pictures asks for one.
  const nlohmann::json* also = std::holds_alternative<Drawn>(pictures.light) && kept.contains("also") &&
                                       kept["also"].is_array() && !kept["also"].empty()
                                   ? &kept["also"][0]
                                   : nullptr;
  if (also && also->is_object()) {
    // An entry in the list has no "t" of its own; a "code" field marks it as an error.
    pictures.dark = read_outcome(*also, !also->contains("code"));
  } else {
    // If the light picture failed, the dark one repeats its error. If the light one was drawn but
    // the list is missing or empty, only the dark one fails.
    pictures.dark = std::holds_alternative<RenderError>(pictures.light) ? pictures.light
                                                                         : RenderError{false, tr("voro-ai did not answer")};
  }
  return pictures;
}

Pictures draw_pictures(std::string_view language, std::string_view source, const fs::path& folder,
                       const std::string& light_name, const std::string& dark_name, const Render& render) {
  // Only Mermaid has a dark theme of its own.
  std::optional<fs::path> dark;
  // D2 diagrams arrive here as "svg", so they get the light picture alone.
  if (language == "mermaid") dark = folder / dark_name;
  return render(language, source, folder / light_name, dark);
}

// Ends in one of three ways: drawn, with an empty note; refused, with an error the agent can act
// on; or kept as code, with a note for the agent. The last is a success, so show_card still saves
// the card.
Result<std::string> draw_diagram(const vorod::DaemonState& state, Show& card, const fs::path& folder,
                                 const DrawLimits& limits) {
  auto* diagram = card.body.get_if<Body::Diagram>();
  if (!diagram) return std::string();

  std::string language = "mermaid";
  std::string source = diagram->source;
  // D2 takes two steps: d2 makes an SVG, then the helper turns that into a PNG, each under its own
  // limit. Every other language is drawn as Mermaid. Only the local copies change, so the card
  // keeps the D2 code as its source.
  if (diagram->language == "d2") {
    Result<std::string> svg = d2_to_svg(state, card, diagram->source, folder, limits.d2);
    if (!svg) return svg.error();
    language = "svg";
    source = std::move(*svg);
  }

  const std::string light_name = card.id + ".png";
  const std::string dark_name = card.id + "-dark.png";
  const auto render = [&](std::string_view lang, std::string_view text, const fs::path& light,
                          const std::optional<fs::path>& dark) {
    return render_pictures(lang, text, light, dark, limits.helper);
  };
  auto [light, dark] = draw_pictures(language, source, folder, light_name, dark_name, render);

  // The light picture decides the outcome. A failed dark one only leaves `image_dark` empty.
  if (const Drawn* drawn = std::get_if<Drawn>(&light)) {
    diagram->image = light_name;
    diagram->image_dark = dark && std::holds_alternative<Drawn>(*dark) ? std::optional(dark_name) : std::nullopt;
    diagram->width = drawn->width;
    diagram->height = drawn->height;
    return std::string();
  }
  const RenderError& failed = std::get<RenderError>(light);
  if (failed.syntax)
    return Error("Mermaid did not understand the diagram: " + failed.message + "\nFix it and call voro_show again.");
  // The reason is kept in the card as well as told to the agent. The note starts with a space
  // because show_card appends it to its closing sentence.
  diagram->error = failed.message;
  return " The diagram stayed as code because it could not be drawn now (" + failed.message + ").";
}

// The format is judged by the bytes, never by a file name or a declared type. The card's body is
// replaced only after the picture has been written, so a failure leaves the card as it was.
Result<void> store_image(Show& card, const fs::path& folder, std::string_view bytes, const DrawLimits& limits) {
  // Looks for the tag in the first 512 bytes only, which leaves room for an XML declaration or a
  // comment before it, and in lower case, so "<SVG" matches too.
  std::string head = text::lossy_utf8(bytes.substr(0, 512));
  // The unsigned char parameter matters: tolower is undefined for the negative values that bytes
  // above 127 can have as plain char.
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  if (head.find("<svg") != std::string::npos) {
    const std::string name = card.id + ".png";
    auto drawn = render_diagram("svg", text::lossy_utf8(bytes), false, folder / name, limits.helper);
    if (const RenderError* failed = std::get_if<RenderError>(&drawn)) return Error(failed->message);
    card.body = Body::Image{name, std::get<Drawn>(drawn).width, std::get<Drawn>(drawn).height};
    return {};
  }
  std::optional<ImageSize> size = image_size(bytes);
  if (!size) return Error("Unsupported image format: use PNG, JPEG, GIF, WebP or SVG.");
  // The ending comes from the detected format, so a JPEG that was named ".png" is stored under the
  // ending image_size gives.
  const std::string name = card.id + "." + size->ext;
  if (Status wrote = write_card_file(folder, name, bytes); !wrote)
    return Error("Could not save the image: " + wrote.error().text());
  card.body = Body::Image{name, size->width, size->height};
  return {};
}

fs::path resolve_image_path(const fs::path& cwd, std::string_view text) {
  const fs::path given(text);
  auto first = given.begin();
  // Only a first component that is exactly "~" means the home folder: "~/a/b.png" becomes a/b.png
  // under home, while "~bob/x.png" is taken as a relative path under `cwd`.
  if (first != given.end() && *first == "~") {
    fs::path rest;
    for (auto part = std::next(first); part != given.end(); ++part) rest /= *part;
    return paths::home_dir() / rest;
  }
  if (text.empty() || text.front() != '/') return cwd / given;
  return given;
}

std::optional<std::string_view> strip_data_prefix(std::string_view text) {
  const std::size_t at = text.find("base64,");
  if (at == std::string_view::npos) return std::nullopt;
  // Seven is the length of "base64,". In "data:image/png;base64,QUJD" it is found at 15, so the
  // result starts at 22 and is "QUJD".
  return text.substr(at + 7);
}

ShowAnswer handle_show_tool(vorod::DaemonState& state, const std::optional<proto::SessionId>& session,
                            const nlohmann::ordered_json& arguments, const DrawLimits& limits) {
  if (!session) return refuse("voro_show only works inside an Voro agent.");
  fs::path cwd;
  {
    // The folder is copied out and the handle let go at the end of this block, before the drawing,
    // which may take as long as its limits allow.
    vorod::SessionHandle s = vorod::session(state, *session);
    if (!s) return refuse("This session no longer exists in Voro.");
    cwd = s->info().cwd;
  }
  Result<Built> built = from_args(arguments);
  if (!built) return refuse(built.error().text());
  return show_card(state, *session, cwd, std::move(built->card), built->work, limits);
}

ShowAnswer show_card(vorod::DaemonState& state, const proto::SessionId& session, const fs::path& cwd, Show card,
                     const ImageSource& source, const DrawLimits& limits) {
  // Masked before anything is drawn or written, so a value an agent put in a
  // card never reaches `shows/`, a drawing program or the phone.
  if (std::shared_ptr<const vault::SecretIndex> secrets = vault::current_index()) {
    // A card that cannot be masked is refused here, before its folder or a picture is made.
    if (Status masked = mask_card(*secrets, card); !masked)
      return refuse("Could not save the card: " + masked.error().text());
  }
  // The id must be set before any drawing, because the picture and temporary file names are built
  // from it.
  card.id = new_card_id();
  card.at = times::now_ms();

  const fs::path folder = paths::session_dir(session.text()) / "shows";
  if (Status made = paths::ensure_private_dir(folder); !made)
    return refuse("Could not save the card: " + made.error().text());

  std::string note;
  switch (source.kind) {
    case ImageSource::Kind::None:
      break;
    case ImageSource::Kind::Path: {
      const fs::path file = resolve_image_path(cwd, source.text);
      std::error_code err;
      // The size is tested before the file is read, so a huge one is never loaded. The error_code
      // form turns a missing file into an answer instead of an exception.
      const std::uintmax_t bytes = fs::file_size(file, err);
      if (err) return refuse("Image not found at " + file.string() + ".");
      // Exactly 12,582,912 bytes still pass. The same number then caps read_bytes, so a file that
      // grows in between stays within the limit.
      if (bytes > kMaxImageBytes) return refuse(too_big());
      Result<std::string> read = read_bytes(file, bytes);
      if (!read) return refuse("Could not read " + file.string() + ": " + read.error().root_cause());
      if (Status stored = store_image(card, folder, *read, limits); !stored) return refuse(stored.error().text());
      break;
    }
    case ImageSource::Kind::Data: {
      // Accepts both a whole data URL and bare base64. `data` is a view into `source.text`, not a
      // copy.
      std::string_view data = strip_data_prefix(source.text).value_or(source.text);
      Result<std::string> bytes = base64::decode(proto::trim(data));
      if (!bytes) return refuse("data is not valid base64.");
      // The limit applies to the decoded bytes; base64 is about a third longer, so some 16 MiB of
      // text make a 12 MiB picture.
      if (bytes->size() > kMaxImageBytes) return refuse(too_big());
      if (Status stored = store_image(card, folder, *bytes, limits); !stored) return refuse(stored.error().text());
      break;
    }
    case ImageSource::Kind::Diagram: {
      Result<std::string> drawn = draw_diagram(state, card, folder, limits);
      if (!drawn) return refuse(drawn.error().text());
      // Empty when the diagram was drawn, otherwise the sentence that it stayed as code.
      note = std::move(*drawn);
      break;
    }
  }

  // Saved after the drawing, because the body now holds the picture's name and size, and before
  // the activity entry, so that clients hear only of a card that is already stored.
  if (Status saved = save_card(session.text(), card); !saved)
    return refuse("Could not save the card: " + saved.error().text());

  // Looked up anew because the session may have ended during the drawing; the card is then kept
  // without an entry and still reported as shown.
  if (vorod::SessionHandle s = vorod::session(state, session)) {
    {
      // The inner block lets go of the session's lock before save_soon is called.
      vorod::Session::Guard core = s->lock();
      vorod::push_activity(*core, state, proto::ActivityKind::Show{card.id, card.title});
    }
    vorod::save_soon(state);
  }
  return ShowAnswer{false, "Shown in Voro: \"" + card.title + "\" (card " + card.id + ")." + note};
}

}  // namespace show
