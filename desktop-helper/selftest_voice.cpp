// The self-check's groups for the output lines, PCM, the live voice events
// and client, text splitting, resampling, the level meter, the WAV header
// and the recorder.
#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "desktop-helper/audio.h"
#include "desktop-helper/live_api.h"
#include "desktop-helper/out.h"
#include "desktop-helper/selftest.h"
#include "desktop-helper/selftest_groups.h"
#include "desktop-helper/text.h"

namespace selftest {
namespace {

using helper::Json;

// Reads four bytes with the lowest first, so 00 7d 00 00 gives 32000. The cast to an unsigned byte
// stops a value above 0x7f from being sign-extended over the others. The caller must make sure
// that four bytes exist.
std::uint32_t u32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | std::uint8_t(b[at + std::size_t(i)]);
  return v;
}
std::uint16_t u16(const std::string& b, std::size_t at) {
  return std::uint16_t(std::uint8_t(b[at]) | (std::uint8_t(b[at + 1]) << 8));
}
std::string ascii(const std::string& b, std::size_t from, std::size_t to) { return b.substr(from, to - from); }

std::string num(double v) { return helper::json_text::encode(Json(v)); }

// The result points into the object passed in, so that object must outlive it. A missing key or a
// non-object gives nullptr, while a key holding JSON null gives a valid pointer; the checks rely
// on that difference.
const Json* at(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Accepts nullptr, so it can wrap a lookup with at directly.
bool text_is(const Json* value, std::string_view want) {
  return value != nullptr && value->is_string() && value->get<std::string>() == want;
}

}  // namespace

void json_lines() {
  namespace out = helper::out;
  // Whole lines are compared, so the order of the keys, with "t" first, and the absence of spaces
  // are part of the contract.
  expect(out::line("state", {{"state", "listening"}}) == R"({"t":"state","state":"listening"})", "json: ordem e formato");
  expect(out::line("you", {{"text", "a\"b\\c\nd\x01\xC3\xA9"}, {"ms", Json()}}) ==
             "{\"t\":\"you\",\"text\":\"a\\\"b\\\\c\\nd\\u0001\xC3\xA9\",\"ms\":null}",
         "json: escape de string e null");
  // A whole floating-point number keeps its fraction, 1.0 and not 1, whereas the integer in the
  // next check stays bare.
  expect(out::line("level", {{"in", 0.25}, {"out", 1.0}}) == R"({"t":"level","in":0.25,"out":1.0})", "json: números");
  expect(out::line("key", {{"has_key", false}, {"n", 3}}) == R"({"t":"key","has_key":false,"n":3})", "json: bool e int");
  std::optional<Json> back = helper::json_text::object(out::line("selftest", {{"failures", Json::array({"x", "y"})}}));
  expect(back && at(*back, "failures") && *at(*back, "failures") == Json::array({"x", "y"}), "json: array legível de volta");
}

void pcm() {
  // 2 and -2 lie outside the valid range and NaN has no integer value; converting them unchecked
  // would be undefined behaviour in C++.
  const float samples[] = {0, 0.5f, -0.5f, 1, -1, 2, -2, std::numeric_limits<float>::quiet_NaN()};
  std::string bytes = audio::pcm::int16le(samples, 8);
  std::vector<int> values;
  std::string shown;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    values.push_back(std::int16_t(u16(bytes, i)));
    shown += (i ? "," : "") + std::to_string(values.back());
  }
  // The scale is 32767 on both sides, so -1 gives -32767 and -32768 does not occur. 0.5 gives
  // 16383.5, rounded to 16384; out-of-range input is clamped and NaN becomes silence.
  expect(values == std::vector<int>{0, 16384, -16384, 32767, -32767, 32767, -32767, 0},
         "pcm: float→int16 com clipping (" + shown + ")");
  // The second sample is 16384, or 0x4000, so its low byte 00 comes before 40.
  expect(bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0x40, "pcm: little-endian");
  Result<std::string> round = base64::decode(base64::encode(bytes));
  expect(round && *round == bytes, "base64: ida e volta");
  // The added byte makes 17 in all: eight whole samples and half of one, which must be dropped
  // without failing the conversion.
  std::optional<audio::Buffer> buffer = audio::pcm::buffer(bytes + '\x07', audio::pcm::kRate);
  if (!buffer || buffer->channels.empty()) return expect(false, "pcm: int16→buffer");
  expect(buffer->frames() == 8, "pcm: byte ímpar descartado");
  // The round trip returns the clamped values, not the inputs: 2 comes back as 1 and NaN as 0. The
  // tolerance covers the step of 16-bit rounding.
  const float want[] = {0, 0.5f, -0.5f, 1, -1, 1, -1, 0};
  bool close = buffer->frames() == 8;
  for (std::size_t i = 0; close && i < 8; ++i) close = std::fabs(buffer->channels[0][i] - want[i]) <= 0.001f;
  expect(close, "pcm: int16→float");
}

void events() {
  using namespace server_event;
  // A text that does not parse compares as false, so a missing event and a wrong one fail alike.
  auto is = [](std::string_view text, const Event& want) {
    std::optional<Event> got = parse(text);
    return got && *got == want;
  };
  // The explicit length is needed because the second byte is zero; without it the string would end
  // after one byte.
  const std::string four("\x01\x00\xff\xff", 4);
  expect(is(R"({"type":"session.output_audio.delta","delta":")" + base64::encode(four) + R"(","start_ms":120,"end_ms":160})",
            Audio{four}),
         "evento: output_audio.delta");
  expect(is(R"({"type":"session.delegation.created","delegation":{"id":"item_42","type":"delegation","target":"client"}})",
            Delegation{"item_42"}),
         "evento: delegation.created");
  // The flag tells the two transcripts apart, true for input and false for output. The leading
  // space of the output delta below must survive, since deltas are pieces of running text.
  expect(is(R"({"type":"session.input_transcript.delta","delta":"olá","start_ms":5,"end_ms":9})",
            Transcript{true, "olá", 5}),
         "evento: input_transcript.delta");
  expect(is(R"({"type":"session.output_transcript.delta","delta":" tudo","start_ms":10,"end_ms":30})",
            Transcript{false, " tudo", 10}),
         "evento: output_transcript.delta");
  expect(is(R"({"type":"session.started","session":{"id":"sess_1","model":"gpt-live-1"}})", Started{}),
         "evento: session.started");
  expect(is(R"({"type":"session.usage.updated","usage":{"seconds":12.5}})", Usage{12.5}), "evento: usage.updated");
  // The 30 is an integer in the JSON and still has to arrive as the number 30.0.
  expect(is(R"({"type":"session.closed","reason":"client_closed","usage":{"seconds":30}})",
            Closed{std::string("client_closed"), 30.0}),
         "evento: session.closed");
  expect(is(R"({"type":"error","error":{"type":"invalid_request_error","code":"unknown_field","message":"bad","param":"session.x","client_event_id":"evt_1"}})",
            server_event::Error{"bad", std::string("unknown_field")}),
         "evento: error");
  // An unknown type is not an error: it comes back as Other with its name. An empty result is kept
  // for a known type without its data and for text that is not JSON, as the next two checks show.
  expect(is(R"({"type":"session.commentary.appended","event_id":"evt_2"})", Other{"session.commentary.appended"}),
         "evento: ack ignorado");
  expect(!parse(R"({"type":"session.output_audio.delta"})"), "evento: delta sem áudio");
  expect(!parse("não é json"), "evento: lixo");
}

void live_client() {
  const Json s = live_api::start(std::string("Seja breve."), std::nullopt);
  const Json v = live_api::start(std::nullopt, std::string("marin"));
  const Json c = live_api::context("session.thinking.append", std::nullopt, "x", "evt_1");
  expect(text_is(at(s, "type"), "session.start"), "cliente: tipo do start");
  const Json* session = at(s, "session");
  // With no voice chosen the "audio" key has to be absent, not null or empty.
  expect(session && session->is_object() && !at(*session, "audio") && text_is(at(*session, "instructions"), "Seja breve."),
         "cliente: start sem voz omite audio");
  const Json* delegation = session ? at(*session, "delegation") : nullptr;
  expect(delegation && delegation->is_object() && text_is(at(*delegation, "type"), "client"), "cliente: delegação client");
  const Json* vs = at(v, "session");
  // Stays null when a level on the way down is missing or not an object, and the comparison below
  // then simply fails.
  const Json* voice = nullptr;
  if (vs && vs->is_object()) {
    if (const Json* a = at(*vs, "audio"); a && a->is_object()) {
      if (const Json* o = at(*a, "output"); o && o->is_object()) voice = at(*o, "voice");
    }
  }
  // The order protects the dereference: voice can only be set when vs exists, so a missing session
  // stops at the first condition.
  expect(text_is(voice, "marin") && !at(*vs, "instructions"), "cliente: start com voz");
  std::optional<std::string> data = helper::json_text::data(c);
  // The null has to be sent in writing; leaving the key out would fail this check.
  expect(data && data->find("\"delegation_id\":null") != std::string::npos, "cliente: delegation_id null explícito");
  expect(helper::json_text::data(s).has_value(), "cliente: start serializável");
}

void splitting() {
  std::string long_text;
  // The 300 sentences each end in a full stop and are parted by exactly one space, and both checks
  // below depend on that.
  for (int n = 1; n <= 300; ++n) long_text += (n > 1 ? " " : "") + ("Frase número " + std::to_string(n)) + " com algumas palavras.";
  const std::vector<std::string> parts = live_api::split(long_text);
  bool sized = parts.size() > 1;
  bool stops = true;
  std::string joined;
  for (const std::string& p : parts) {
    // The limit counts visible characters, not bytes: the ú of "número" takes two bytes but counts
    // once.
    sized = sized && !p.empty() && helper_text::graphemes(p) <= live_api::kContentLimit;
    stops = stops && !p.empty() && p.back() == '.';
    // A cut consumes the single space between two sentences, so joining the parts with one space
    // must give back the input exactly.
    joined += (joined.empty() ? "" : " ") + p;
  }
  expect(sized, "split: limite");
  expect(stops, "split: corta em fim de frase");
  expect(joined == long_text, "split: nada se perde");
  const std::vector<std::string> xs = live_api::split(std::string(4000, 'x'));
  // Without a space or full stop to cut at, 4000 letters fall into 1500, 1500 and the remaining
  // 1000.
  expect(xs.size() == 3 && xs[0].size() == 1500 && xs[1].size() == 1500 && xs[2].size() == 1000,
         "split: sem espaços corta no limite");
  expect(live_api::split("  curto \n") == std::vector<std::string>{"curto"}, "split: texto curto");
  expect(live_api::split(" \n ").empty(), "split: vazio");
}

void resampling() {
  std::unique_ptr<audio::Resampler> resampler = audio::Resampler::make(48000);
  if (!resampler) return expect(false, "resample: conversor");
  std::vector<float> out;
  double phase = 0;
  // One resampler takes all 20 blocks and the phase runs on between them, so the tone has no jump
  // at the seams. 20 * 1024 = 20480 frames should give about 10240.
  for (int b = 0; b < 20; ++b) {
    audio::Buffer buffer;
    buffer.rate = 48000;
    buffer.channels.assign(2, std::vector<float>(1024));
    for (std::size_t f = 0; f < 1024; ++f) {
      buffer.channels[0][f] = float(0.5 * std::sin(phase));
      // The constant 0.9 on the second channel is a tracer: averaged into the first it would shift
      // the mean to about 0.45, which the last check would notice.
      buffer.channels[1][f] = 0.9f;
      phase += 0.05759586531581288;
    }
    std::optional<audio::Buffer> got = resampler->process(buffer);
    if (!got || got->channels.empty()) return expect(false, "resample: process");
    out.insert(out.end(), got->channels[0].begin(), got->channels[0].end());
  }
  const std::size_t n = out.size();
  // The cast to a signed type comes before the subtraction, because an unsigned count below 10240
  // would wrap around. The margin of 128 leaves room for samples held back by the filter.
  expect(std::abs(std::int64_t(n) - 10240) <= 128, "resample: 48k→24k gera metade das amostras (" + std::to_string(n) + ")");
  // Leaves out the start, where the filter is still settling; the minimum keeps the range valid
  // when the output is short.
  const std::size_t skip = std::min<std::size_t>(n, 1000);
  const float level = audio::pcm::rms(out.data() + skip, std::ptrdiff_t(n - skip));
  // A sine of amplitude 0.5 has an effective level of 0.5 / √2, about 0.3536.
  expect(std::fabs(level - 0.3536f) <= 0.03f, "resample: amplitude preservada (" + num(level) + ")");
  double sum = 0;
  for (std::size_t i = skip; i < n; ++i) sum += out[i];
  const double mean = n > skip ? sum / double(n - skip) : 0;
  expect(std::fabs(mean) <= 0.02, "resample: só o canal 0 (" + num(mean) + ")");
}

void level() {
  audio::LevelMeter meter;
  std::vector<float> zeros(512, 0.0f), halves(512, 0.5f);
  meter.feed(zeros.data(), 512);
  expect(meter.take() == 0, "nível: silêncio");
  meter.feed(halves.data(), 512);
  const double up = meter.take();
  expect(up > 0.4 && up <= 1, "nível: sobe rápido (" + num(up) + ")");
  // Nothing is fed in between, so taking a reading must itself lower the next one. That makes the
  // order of the calls in this group significant.
  expect(meter.take() < up, "nível: cai devagar");
}

void wav() {
  const std::string h = audio::wav::header(32000);
  expect(h.size() == 44, "wav: cabeçalho de 44 bytes");
  // The reads below use fixed offsets up to byte 35 and beyond, so a header of another length must
  // stop here.
  if (h.size() != 44) return;
  expect(ascii(h, 0, 4) == "RIFF" && ascii(h, 8, 16) == "WAVEfmt " && ascii(h, 36, 40) == "data", "wav: marcadores");
  // The first size covers what follows it, the data plus 36 of the 44 header bytes, hence 32036;
  // the second is the data alone.
  expect(u32(h, 4) == 32036 && u32(h, 40) == 32000, "wav: tamanhos");
  expect(u32(h, 16) == 16 && u16(h, 20) == 1 && u16(h, 22) == 1, "wav: PCM mono");
  // The fields must agree with each other: 16000 samples of 2 bytes make 32000 bytes a second, so
  // this header describes exactly one second.
  expect(u32(h, 24) == 16000 && u32(h, 28) == 32000 && u16(h, 32) == 2 && u16(h, 34) == 16, "wav: 16 kHz, 16 bits");
}

void recorder() {
  std::unique_ptr<audio::Recorder> recorder = audio::Recorder::make(48000);
  if (!recorder) return expect(false, "gravador: conversor");
  // Without audio there must be no file at all, not a bare header.
  expect(!recorder->wav(), "gravador: vazio sem áudio");
  audio::Buffer buffer;
  buffer.rate = 48000;
  buffer.channels.assign(2, std::vector<float>(1000, 0.0f));
  for (std::size_t i = 0; i < 1000; ++i) buffer.channels[0][i] = float(0.3 * std::sin(0.1 * double(i)));
  // 48 blocks of 1000 frames at 48000 Hz make one second.
  for (int b = 0; b < 48; ++b) recorder->append(buffer);
  std::optional<std::string> w = recorder->wav();
  if (!w) return expect(false, "gravador: wav");
  // The length test comes first because the size is unsigned and subtracting 44 from less would
  // wrap. The expected header is rebuilt from the bytes really present.
  expect(w->size() >= 44 && w->substr(0, 44) == audio::wav::header(std::uint32_t(w->size() - 44)),
         "gravador: cabeçalho confere com os dados");
  // One second at 16000 samples of 2 bytes, plus the 44 header bytes, is 32044. The margin of 512
  // bytes equals 256 samples.
  expect(std::abs(std::int64_t(w->size()) - 32044) <= 512,
         "gravador: 1 s vira 16 mil amostras (" + std::to_string((w->size() - 44) / 2) + ")");
}

}  // namespace selftest
