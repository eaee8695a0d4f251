// The self-check's groups for a finished screen recording: the choice of key
// frames and what was said around them, and the report's message and reading.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "desktop-helper/images.h"
#include "desktop-helper/key_frames.h"
#include "desktop-helper/report.h"
#include "desktop-helper/selftest.h"
#include "desktop-helper/selftest_groups.h"

namespace selftest {
namespace {

// "[1.2, 1.5, 6.3]", each number in its shortest form.
std::string listed(const std::vector<double>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    char text[32];
    // Fifteen significant digits drop the noise of binary fractions, so 0.9 + 0.3 prints as 1.2.
    // Sign, point and exponent included, such a text fits well within the 32 bytes.
    std::snprintf(text, sizeof text, "%.15g", values[i]);
    out += (i ? ", " : "") + std::string(text);
  }
  return out + "]";
}

// Indices pass through double to share the formatter above; whole numbers below 2^53 survive that
// exactly.
std::string listed(const std::vector<std::size_t>& values) {
  std::vector<double> d(values.begin(), values.end());
  return listed(d);
}

// Index i stands for 0.25 + 0.5 * i seconds, so the 40 entries end with index 39 at 19.75. These
// quarters are exact in binary, which lets the spacing check in key_frames_group compare without a
// tolerance.
std::vector<double> forty_times() {
  std::vector<double> t;
  for (int k = 0; 0.25 + 0.5 * k < 20; ++k) t.push_back(0.25 + 0.5 * k);
  return t;
}

}  // namespace

void key_frames_group() {
  using key_frames::Word;
  const std::vector<Word> words = {{"Quando", 0.5, 0.3}, {"clico", 0.9, 0.3}, {"aqui,", 1.3, 0.2},
                                   {"o", 4.0, 0.1},      {"botão", 4.2, 0.3}, {"SOME", 6.0, 0.3}};
  const std::vector<double> cues = key_frames::cues(words);
  // The expected cues are the two numbers of each pointing word added up: 0.9 + 0.3, 1.3 + 0.2 and
  // 6.0 + 0.3. The other words, such as "botão", give no cue.
  const std::vector<double> want = {1.2, 1.5, 6.3};
  bool same = cues.size() == want.size();
  // The size comparison comes first and keeps both lists in range; the tolerance absorbs the
  // rounding of those sums.
  for (std::size_t i = 0; same && i < cues.size(); ++i) same = std::abs(cues[i] - want[i]) < 1e-9;
  expect(same, "quadros: palavras de apontar (" + listed(cues) + ")");
  expect(key_frames::fold("Aqui,") == "aqui" && key_frames::fold("Vê") == "ve", "quadros: dobra acento e pontuação");
  const std::string said = key_frames::said(4.4, words);
  expect(said == "o botão", "quadros: o que foi dito perto (" + said + ")");
  const key_frames::Thumbnail a(16, 10), b(16, 250);
  // The single step is (250 - 10) / 255, about 0.94. The first frame has no predecessor and must
  // count as 0.
  const std::vector<double> changes = key_frames::changes({a, a, b, b});
  expect(changes.size() == 4 && changes[0] == 0 && changes[1] == 0 && std::abs(changes[2] - 240.0 / 255) < 1e-9 &&
             changes[3] == 0,
         "quadros: diferença entre miniaturas");

  const std::vector<double> times = forty_times();
  std::vector<double> example(times.size(), 0.001);
  example[0] = 0;
  // The jump is at index 14 (7.25 s), but the check below asks for index 15, half a second later,
  // when the screen has settled.
  example[14] = 0.4;
  const std::vector<std::size_t> chosen = key_frames::select(times, example, {12.0});
  const std::string shown = listed(chosen);
  expect(!chosen.empty() && chosen.front() == 0 && chosen.back() == 39, "quadros: começo e fim (" + shown + ")");
  expect(std::find(chosen.begin(), chosen.end(), 15u) != chosen.end(),
         "quadros: depois da mudança, já assentado (" + shown + ")");
  // Among the half-second frames only index 25 (12.75 s) falls in this range; index 24 is at 12.25
  // s, too close to the cue at 12.0.
  expect(std::any_of(chosen.begin(), chosen.end(), [&](std::size_t i) { return times[i] >= 12.3 && times[i] < 13; }),
         "quadros: o que a palavra apontou (" + shown + ")");
  bool spaced = std::is_sorted(chosen.begin(), chosen.end());
  for (std::size_t i = 1; spaced && i < chosen.size(); ++i) spaced = times[chosen[i]] - times[chosen[i - 1]] >= 1.5;
  expect(spaced, "quadros: em ordem e espaçados");
  const std::vector<std::size_t> still = key_frames::select(times, std::vector<double>(times.size(), 0), {});
  expect(still.size() == 3, "quadros: tela parada ainda dá 3 (" + listed(still) + ")");
  std::vector<double> busy(times.size(), 0.001);
  // Fourteen jumps (0, 3, 6 up to 39) and five cues compete here for six places.
  for (std::size_t i = 0; i < busy.size(); i += 3) busy[i] = 0.3;
  const std::vector<std::size_t> most = key_frames::select(times, busy, {2, 5, 9, 14, 17});
  expect(most.size() == 6, "quadros: no máximo 6 (" + std::to_string(most.size()) + ")");
  // These two frames are 0.5 s apart, closer than the 1.5 s asked for above, yet both must stay:
  // first and last outrank the spacing.
  expect(key_frames::select({0.25, 0.75}, {0, 0.5}, {}) == std::vector<std::size_t>{0, 1},
         "quadros: gravação curtíssima");
  // A cue without frames must not lead to an index into an empty list.
  expect(key_frames::select({}, {}, {1.0}).empty(), "quadros: nada gravado");
  images::Picture white;
  white.w = 64;
  white.h = 36;
  white.stride = 64 * 4;
  white.pixels.assign(std::size_t(white.stride) * 36, 0xff);
  const key_frames::Thumbnail grey = key_frames::thumbnail(white);
  expect(grey.size() == 576 && std::all_of(grey.begin(), grey.end(), [](std::uint8_t v) { return v >= 241; }),
         "quadros: miniatura cinza");
}

void report_group() {
  // The object is wrapped in prose and a code fence, and holds a padded title, a blank step and an
  // empty "actual", one case for each clean-up rule checked below.
  const std::string answer =
      "Claro! ```json\n{\"title\":\" Pagamento não fecha \",\"steps\":[\"Abrir o carrinho\",\" \",\"Clicar em "
      "Pagar\"],\"expected\":\"Confirma o pedido\",\"actual\":\"\"}\n```";
  const std::optional<helper::Json> fields = report::parse(answer);
  // The null default makes a missing key compare unequal, so it fails the check instead of
  // throwing.
  expect(fields && fields->value("title", helper::Json()) == "Pagamento não fecha", "relatório: título");
  expect(fields && fields->value("steps", helper::Json()) == helper::Json::array({"Abrir o carrinho", "Clicar em Pagar"}),
         "relatório: passos sem vazios");
  // An empty field is expected to vanish as a key, not to stay as an empty string.
  expect(fields && fields->value("expected", helper::Json()) == "Confirma o pedido" && !fields->contains("actual"),
         "relatório: esperado e obtido vazio");
  expect(!report::parse("sem json"), "relatório: lixo");
  // Times are shown as minutes and two-digit seconds, 4.2 as 0:04 and 61.0 as 1:01, and a frame
  // with no speech still gets its line.
  const std::string message = report::message("aqui some", {{4.2, "aqui"}, {61.0, ""}});
  expect(message.find("<transcricao>\naqui some\n</transcricao>") != std::string::npos &&
             message.find("- 0:04: aqui") != std::string::npos && message.find("- 1:01: (sem fala)") != std::string::npos,
         "relatório: mensagem");
}

}  // namespace selftest
