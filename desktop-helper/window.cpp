#include "desktop-helper/window.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "desktop-helper/input.h"
#include "desktop-helper/out.h"
#include "desktop-helper/pixels.h"
#include "desktop-helper/platform/screen.h"
#include "desktop-helper/text.h"

namespace window_command {
namespace {

using helper::Json;

constexpr const char* kUsage =
    "uso: voro-ai window status | list | tree|act --pid P --window W | shot --window W --out F | stream --window W "
    "--max-w N --max-h N";
constexpr std::size_t kTextMax = 400;
constexpr int kShotWidth = 1600;

[[noreturn]] void usage(const char* text) {
  std::fputs(text, stderr);
  std::fputs("\n", stderr);
  helper::finish(64);
}

std::optional<std::string> option(const std::string& name, const Args& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
  }
  return std::nullopt;
}

template <typename T>
std::optional<T> integer_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> decimal(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

Json access() {
  const bool screen = screen::screen_access();
  return {{"accessibility", screen && screen::ax_access()}, {"screen", screen}};
}

[[noreturn]] void list() {
  std::vector<std::int32_t> excluded = {std::int32_t(::getpid()), std::int32_t(::getppid())};
  Json entries = Json::array();
  for (const screen::Listed& w : screen::windows(excluded)) {
    entries.push_back({{"app", w.app}, {"bundle", w.bundle}, {"h", w.frame.h}, {"id", w.id}, {"pid", w.pid},
                       {"title", w.title}, {"w", w.frame.w}, {"x", w.frame.x}, {"y", w.frame.y}});
  }
  Json payload = access();
  payload["windows"] = std::move(entries);
  emit("windows", payload);
  helper::finish(0);
}

Target checked_target(const Args& args) {
  std::optional<Target> t = target(args);
  if (!t) usage("uso: --pid P --window W");
  return *t;
}

[[noreturn]] void tree(const Args& args) {
  Target t = checked_target(args);
  if (!access()["accessibility"].get<bool>()) denied("acessibilidade");
  Json payload;
  if (!screen::tree(t.pid, t.window, payload)) fail("gone", "A janela não existe mais.");
  emit("tree", payload);
  helper::finish(0);
}

[[noreturn]] void act(const Args& args) {
  Target t = checked_target(args);
  std::optional<std::string> text = input::read_line();
  std::optional<Json> request = text ? helper::json_text::object(*text) : std::nullopt;
  if (!request || !request->contains("do") || !(*request)["do"].is_string()) fail("input", "Comando inválido.");
  if (!access()["accessibility"].get<bool>()) denied("acessibilidade");
  std::optional<screen::Acted> acted = screen::act(t.pid, t.window, *request);
  if (!acted) fail("gone", "A janela não existe mais.");
  if (!acted->code.empty()) fail(acted->code, acted->message);
  emit("acted", {{"how", acted->how}});
  helper::finish(0);
}

std::optional<std::uint32_t> window_option(const Args& args) {
  std::optional<std::string> text = option("--window", args);
  return text ? uint32_text(*text) : std::nullopt;
}

[[noreturn]] void shot(const Args& args) {
  const char* use = "uso: voro-ai window shot --window W --out <arquivo.jpg> [--max N]";
  std::optional<std::uint32_t> id = window_option(args);
  std::optional<std::string> out = option("--out", args);
  if (!id || !out) usage(use);
  std::optional<std::string> max_text = option("--max", args);
  std::optional<std::int64_t> max = max_text ? integer_text<std::int64_t>(*max_text) : std::nullopt;
  const std::int64_t limit = max.value_or(kShotWidth);
  if (!screen::screen_access()) denied("tela");
  screen::Image image;
  switch (screen::shot(*id, image)) {
    case screen::Capture::Gone: fail("gone", "A janela não está na tela.");
    case screen::Capture::Failed: fail("capture", "Não consegui capturar a janela.");
    case screen::Capture::Ok: break;
  }
  if (image.w > limit && limit > 0) {
    const double scale = double(limit) / image.w;
    if (std::optional<screen::Image> smaller = pixels::scaled(image, int(limit), std::max(1, int(std::lround(image.h * scale))))) {
      image = std::move(*smaller);
    }
  }
  std::optional<std::string> jpeg = pixels::jpeg(image, 70);
  if (!jpeg || !pixels::write_file(*out, *jpeg)) fail("write", "Não consegui salvar a captura.");
  emit("shot", {{"h", image.h}, {"path", *out}, {"w", image.w}});
  helper::finish(0);
}

[[noreturn]] void stream(const Args& args) {
  std::optional<std::uint32_t> id = window_option(args);
  if (!id) usage("uso: voro-ai window stream --window W --max-w N --max-h N [--fps N]");
  const double max_w = decimal(option("--max-w", args)).value_or(0);
  const double max_h = decimal(option("--max-h", args)).value_or(0);
  const int rate = fps(option("--fps", args));
  if (!screen::screen_access()) denied("tela");
  if (!screen::frame(*id)) fail("gone", "A janela não está na tela.");
  std::string why = screen::stream(*id, max_w, max_h, rate);
  fail("capture", "Não consegui acompanhar a janela: " + why);
}

}  // namespace

std::string line(std::string_view kind, const Json& payload) {
  std::string text = "{\"t\":" + helper::json_text::quote(kind);
  if (payload.is_object()) {
    for (auto it = payload.begin(); it != payload.end(); ++it) {
      text += "," + helper::json_text::quote(it.key()) + ":" + helper::json_text::encode(it.value());
    }
  }
  return text + "}";
}

void emit(std::string_view kind, const Json& payload) { helper::out::raw(line(kind, payload)); }

void fail(std::string_view code, std::string_view message) {
  emit("error", {{"code", code}, {"message", message}});
  helper::finish(1);
}

void denied(std::string_view what) {
  emit("state", {{"state", "denied"}, {"what", what}});
  helper::finish(2);
}

std::optional<std::int32_t> int32_text(std::string_view text) { return integer_text<std::int32_t>(text); }
std::optional<std::uint32_t> uint32_text(std::string_view text) {
  if (!text.empty() && text.front() == '-') return std::nullopt;
  return integer_text<std::uint32_t>(text);
}

std::optional<Target> target(const Args& args) {
  std::optional<std::string> pid = option("--pid", args);
  std::optional<std::string> window = option("--window", args);
  if (!pid || !window) return std::nullopt;
  std::optional<std::int32_t> p = int32_text(*pid);
  std::optional<std::uint32_t> w = uint32_text(*window);
  if (!p || !w) return std::nullopt;
  return Target{*p, *w};
}

double round1(double value) { return std::round(value * 10.0) / 10.0; }

double number(const Json* value) {
  if (value == nullptr) return 0;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_number()) return value->get<double>();
  return 0;
}

std::string clip(std::string_view text) {
  if (helper_text::graphemes(text) <= kTextMax) return std::string(text);
  return helper_text::first_graphemes(text, kTextMax) + "…";
}

Size fit(double w, double h, double box_w, double box_h) {
  if (!(w > 0) || !(h > 0)) return {2, 2};
  double scale = 1;
  if (box_w > 0 && box_h > 0) scale = std::min({box_h / h, box_w / w, 1.0});
  auto even = [](double side) {
    long v = 2 * std::lround(side / 2);
    return v <= 0 ? 2 : int(v);
  };
  return {even(w * scale), even(h * scale)};
}

int fps(const std::optional<std::string>& given) {
  std::optional<std::int64_t> value = given ? integer_text<std::int64_t>(*given) : std::nullopt;
  return int(std::clamp<std::int64_t>(value.value_or(8), 1, 30));
}

std::uint64_t flags(const Json* mods) {
  std::uint64_t out = 0;
  if (mods == nullptr || !mods->is_array()) return 0;
  for (const Json& m : *mods) {
    if (!m.is_string()) return 0;
  }
  for (const Json& m : *mods) {
    const std::string& name = m.get_ref<const std::string&>();
    if (name == "cmd") out |= kCmd;
    if (name == "ctrl") out |= kCtrl;
    if (name == "shift") out |= kShift;
    if (name == "alt") out |= kAlt;
  }
  return out;
}

void run(const Args& args) {
  const std::string verb = args.empty() ? std::string() : args.front();
  const Args rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  if (verb == "status") {
    emit("access", access());
    helper::finish(0);
  }
  if (verb == "list") list();
  if (verb == "tree") tree(rest);
  if (verb == "act") act(rest);
  if (verb == "shot") shot(rest);
  if (verb == "stream") stream(rest);
  usage(kUsage);
}

}  // namespace window_command
