/*
 * Reads one JSON request line, renders its source picture into the requested files and emits the
 * list of paths written. run() checks the subcommand and export_images() does the rest: it
 * validates the request, loads the source once, then handles the writes in order. fail() ends the
 * process on the spot, so files from earlier writes stay on disk and no list is emitted. Exit code
 * 64 marks bad usage or a bad request, 1 a job that could not be done.
 */
#include "desktop-helper/image_command.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "desktop-helper/images.h"
#include "desktop-helper/input.h"
#include "desktop-helper/out.h"

namespace image_command {
namespace {

using helper::Json;
namespace out = helper::out;

[[noreturn]] void fail(const std::string& message, int code) {
  out::error(message);
  helper::finish(code);
}

// The pointer reaches into `object`, so it is good only while that JSON value is neither changed
// nor destroyed.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing key and a value of another type both give "", which the callers treat as not given.
std::string text(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// [width, height] pairs as numbers, fractions dropped toward zero.
std::vector<std::pair<double, double>> sizes(const Json& write) {
  std::vector<std::pair<double, double>> out;
  const Json* list = member(write, "sizes");
  if (!list || !list->is_array()) return out;
  for (const Json& pair : *list) {
    // A malformed pair is dropped alone; when none is left, the caller falls back to the source's
    // own size.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number()) continue;
    out.emplace_back(std::trunc(pair[0].get<double>()), std::trunc(pair[1].get<double>()));
  }
  return out;
}

std::optional<std::string> read_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

[[noreturn]] void export_images() {
  std::optional<std::string> line = input::read_line();
  std::optional<Json> request = line ? helper::json_text::object(*line) : std::nullopt;
  const char* bad = "Entrada inválida: esperava {source, writes}.";
  if (!request || !member(*request, "source") || !(*request)["source"].is_string()) fail(bad, 64);
  const Json* writes = member(*request, "writes");
  if (!writes || !writes->is_array()) fail(bad, 64);
  // Checked for the whole list up front, so that a malformed entry is refused before any file is
  // written.
  for (const Json& w : *writes) {
    if (!w.is_object()) fail(bad, 64);
  }
  const std::string source_path = (*request)["source"].get<std::string>();
  std::optional<images::Picture> source = images::load(source_path);
  if (!source) fail("Não consegui ler a imagem " + source_path + ".", 1);
  const Json* cutout = member(*request, "cutout");
  // This desktop has no background remover.
  if (cutout && cutout->is_boolean() && cutout->get<bool>()) fail("Não deu para separar o fundo desta imagem.", 1);
  Json files = Json::array();
  for (const Json& write : *writes) {
    const std::string path = text(write, "path");
    const Json* format_value = member(write, "format");
    // Such an entry is passed over without an error; the caller can tell only by its absence from
    // the emitted list.
    if (path.empty() || !format_value || !format_value->is_string()) continue;
    const std::string format = format_value->get<std::string>();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (format == "svg") {
      const std::string svg = text(*request, "svg");
      std::optional<std::string> bytes = svg.empty() ? std::nullopt : read_file(svg);
      if (!bytes) continue;
      if (!images::write_atomically(path, *bytes)) fail("Não consegui gravar " + path + ".", 1);
      files.push_back(path);
      continue;
    }
    std::vector<std::pair<double, double>> pairs = sizes(write);
    if (pairs.empty()) pairs.emplace_back(source->w, source->h);
    const bool squircle = text(write, "mask") == "squircle";
    const Json* opaque_value = member(write, "opaque");
    // JPEG cannot hold alpha, so it is drawn opaque whatever the request says.
    const bool opaque = format == "jpeg" || (opaque_value && opaque_value->is_boolean() && opaque_value->get<bool>());
    // Drawn from the largest down, each from the smallest picture already
    // drawn that has its shape and is at least twice its size each way (else
    // from the source): the filter then reads about four pixels for each it
    // writes, where from the source it would read the whole source for
    // every size.
    std::vector<std::size_t> order(pairs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return pairs[a].first * pairs[a].second > pairs[b].first * pairs[b].second;
    });
    std::vector<std::optional<images::Picture>> drawn(pairs.size());
    for (const std::size_t k : order) {
      const auto [w, h] = pairs[k];
      // A size out of range leaves its slot in `drawn` empty while the others go on. If no slot is
      // filled, images::write gets an empty list and the export fails.
      if (w < 1 || h < 1 || w > 16384 || h > 16384) continue;
      const images::Picture* from = &*source;
      for (const std::optional<images::Picture>& d : drawn) {
        // Masked pictures come from the source each time, because render() would inset and clip an
        // already masked one again. Otherwise, with 1024, 512 and 16 squares wanted, 512 is drawn
        // from 1024 and 16 from 512.
        if (squircle || !d || d->opaque != opaque || d->w < 2 * w || d->h < 2 * h) continue;
        // Cross-multiplied as integers, so shapes compare exactly: 1024 by 512 against 256 by 128
        // gives 131072 on both sides.
        if (static_cast<long long>(d->w) * static_cast<long long>(h) != static_cast<long long>(d->h) * static_cast<long long>(w))
          continue;
        if (from == &*source || d->w < from->w) from = &*d;
      }
      // Stored under its index in the request, not in drawing order: images::write takes the first
      // picture for PNG and JPEG.
      drawn[k] = images::render(*from, int(w), int(h), squircle, opaque);
    }
    std::vector<images::Picture> pictures;
    for (std::optional<images::Picture>& d : drawn) {
      if (d) pictures.push_back(std::move(*d));
    }
    if (!images::write(pictures, path, format)) fail("Não consegui gravar " + path + ".", 1);
    files.push_back(path);
  }
  out::emit("exported", {{"files", files}});
  helper::finish(0);
}

}  // namespace

void run(const std::vector<std::string>& args) {
  if (args.empty() || args.front() != "export") fail("Uso: voro-ai image export", 64);
  export_images();
}

}  // namespace image_command
