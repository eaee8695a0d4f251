/*
 * Drives fixed cases through the helper's credential, storage, drawing, geometry and export
 * functions and reports the outcomes through expect, which only counts, so a group carries on
 * after a failed check. Where later checks need a value that is absent, the group records the
 * failure and returns early. The secret and image groups work in a temporary folder that they must
 * remove on their own way out. Source pictures are built in memory; the image group then takes
 * them through render, write and load, and also reads the written bytes directly. Labels often
 * carry the actual value, so the summary alone can explain a failure.
 */
#include "desktop-helper/selftest_groups.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "desktop-helper/annotate.h"
#include "desktop-helper/captures.h"
#include "desktop-helper/credential.h"
#include "desktop-helper/geometry.h"
#include "desktop-helper/images.h"
#include "desktop-helper/legacy.h"
#include "desktop-helper/openrouter.h"
#include "desktop-helper/platform/keychain.h"
#include "desktop-helper/secrets.h"
#include "desktop-helper/selftest.h"
#include "desktop-helper/window.h"

namespace selftest {
namespace {

using helper::Json;
namespace fs = std::filesystem;

// Quoting each entry as JSON keeps an empty name, a comma or a control character visible in a
// failure label.
std::string texts(std::vector<std::string> list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + helper::json_text::quote(list[i]);
  return out + "]";
}

std::string number(double v) { return helper::json_text::encode(Json(v)); }

// A folder of this run's own, removed by the caller; empty when none.
fs::path scratch(const char* prefix) {
  // mkdtemp overwrites the six X in place, so the template must be a writable string of this
  // function's own and is the folder's path afterwards.
  std::string templ = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) return {};
  return templ;
}

void clean(const fs::path& folder) {
  // The error code overload keeps a failed removal from throwing out of the self-check. An empty
  // path means that scratch created nothing.
  std::error_code ec;
  if (!folder.empty()) fs::remove_all(folder, ec);
}

int permissions(const fs::path& path) {
  struct stat st {};
  // lstat reports on a link itself, not on its target. The mask drops the file type and keeps the
  // permission, setuid, setgid and sticky bits; -1 can equal no such mode.
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return int(st.st_mode & 07777);
}

// Keeps only the failure half of a parsed reply. It is empty when the body was accepted as an
// answer, which is why callers test it before reading the code.
std::optional<openrouter::Failure> failure_of(const std::string& text, int status) {
  openrouter::Try<openrouter::Reply> r = openrouter::chat_reply(text, status);
  return r.failure;
}

// A picture of one opaque colour with another over the columns 0..strip.
images::Picture painted(int w, int h, std::array<double, 3> base, int strip, std::array<double, 3> over) {
  images::Picture p;
  p.w = w;
  p.h = h;
  // Rows are packed without padding, so a pixel's offset is y * stride + x * 4.
  p.stride = w * 4;
  p.opaque = true;
  p.pixels.resize(std::size_t(p.stride) * std::size_t(h));
  // Packs a colour as 0xAARRGGBB with full alpha: {1, 0.8, 0} gives 255, 204 and 0, so 0xffffcc00.
  // Components must lie in 0..1, since a larger one would spill into the neighbouring channel.
  auto word = [](std::array<double, 3> c) {
    auto b = [](double v) { return std::uint32_t(std::lround(v * 255)); };
    return 0xff000000u | (b(c[0]) << 16) | (b(c[1]) << 8) | b(c[2]);
  };
  const std::uint32_t a = word(base), s = word(over);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = x < strip ? s : a;
      // Copying the word avoids treating the byte buffer as 32-bit integers. The bytes land in
      // native order, so a little-endian machine stores blue first and alpha last.
      std::memcpy(p.pixels.data() + std::size_t(y) * std::size_t(p.stride) + std::size_t(x) * 4, &v, 4);
    }
  }
  return p;
}

}  // namespace

void cloud() {
  const std::string base = "http://127.0.0.1:8080/";
  // The valid message from which the refused variants below are copied, with as little changed as
  // possible, so that a refusal points at one rule.
  const Json c = {{"t", "auth"}, {"mode", "cloud"}, {"base", base}, {"token", "voro_at_q"}, {"client", "mac/0.1.0"}};
  std::optional<Credential> read = credentials::parse(c);
  expect(read && *read == Credential(credential::Cloud{base, "voro_at_q", "mac/0.1.0"}), "nuvem: credencial lida");
  std::optional<Credential> own = credentials::parse(Json{{"t", "auth"}, {"mode", "own"}});
  expect(own && std::holds_alternative<credential::Own>(*own), "nuvem: chave própria");
  std::optional<Credential> none = credentials::parse(Json{{"t", "auth"}, {"mode", "none"}});
  // This mode parses successfully and yet yields no endpoint, so callers have to treat "valid" and
  // "has a service to call" as separate questions.
  expect(none && std::holds_alternative<credential::DeviceOnly>(*none) && !credentials::endpoint(*none),
         i18n::machine_words("nuvem: só o reconhecimento do Mac", i18n::Lang::PtBr));
  expect(!credentials::parse(Json{{"mode", "own"}}) && !credentials::parse(std::nullopt), "nuvem: sem t=auth é inválida");
  Json plain = c;
  plain["base"] = "http://example.com/";
  expect(!credentials::parse(plain), "nuvem: http fora do loopback recusado");
  Json empty_token = c;
  // The base moves to https so that the address rule cannot be what refuses the empty token.
  empty_token["base"] = "https://example.com/";
  empty_token["token"] = "";
  expect(!credentials::parse(empty_token), "nuvem: token vazio recusado");
  std::optional<AIEndpoint> endpoint = read ? credentials::endpoint(*read) : std::nullopt;
  expect(endpoint.has_value(), "nuvem: endpoint");
  // The request and its headers are built from this endpoint, so nothing below could run without
  // it.
  if (!endpoint) return;
  expect(endpoint->cloud() && endpoint->base == base + "v1/ai/", "nuvem: base do proxy (" + endpoint->base + ")");
  openrouter::Try<network::Request> request =
      openrouter::request("chat/completions", Json{{"model", "x"}}, *endpoint, "summary");
  expect(bool(request), "nuvem: pedido");
  if (!request) return;
  expect(request.value->url == base + "v1/ai/chat/completions", "nuvem: rota do chat");
  // Copied into a map for lookup by name; if a name were listed twice, the map would keep the
  // first. Indexing a missing header inserts an empty string, which fails the comparison, while
  // count leaves the map unchanged.
  std::map<std::string, std::string> headers(request.value->headers.begin(), request.value->headers.end());
  expect(headers["Authorization"] == "Bearer voro_at_q" && headers["X-Voro-Feature"] == "summary" &&
             headers["X-Voro-Client"] == "mac/0.1.0" && !headers.count("X-Title"),
         "nuvem: cabeçalhos do Cloud");
  // The mirror image of the case above: a user's own key must carry the title header and neither
  // of the two Cloud headers, so the feature name stays out of a direct call.
  std::map<std::string, std::string> own_headers = AIEndpoint::open_router("sk-or-x").headers("summary");
  expect(!own_headers.count("X-Voro-Feature") && !own_headers.count("X-Voro-Client") &&
             own_headers["X-Title"] == "Voro" && own_headers["Authorization"] == "Bearer sk-or-x",
         "nuvem: chave própria sem cabeçalhos do Cloud");
  expect(AIEndpoint::open_router("k").base == openrouter::base(), "nuvem: OpenRouter direto");
  // The server's message must come through word for word, and a 401 must not be retried, as the
  // same token would be refused again.
  auto f401 = failure_of(R"({"error":{"code":"unauthorized","message":"Sua sessão expirou. Entre de novo."}})", 401);
  expect(f401 && f401->code == openrouter::Code::Auth && f401->message == "Sua sessão expirou. Entre de novo." &&
             !f401->retryable(),
         "nuvem: 401 vira auth");
  auto f402 = failure_of(
      R"({"error":{"code":"insufficient_credits","message":"Sem créditos.","needed":5,"balance":1}})", 402);
  expect(f402 && f402->code == openrouter::Code::Credits && f402->api_code == "insufficient_credits",
         "nuvem: 402 vira credits");
  // The status alone does not decide about a retry: this case and the next are both 429, and only
  // the code in the body separates a spending cap, which waiting does not lift, from a rate limit.
  auto cap = failure_of(R"({"error":{"code":"spend_cap","message":"Limite."}})", 429);
  expect(cap && cap->code == openrouter::Code::Http && !cap->retryable(), "nuvem: teto de gasto não repete");
  auto rate = failure_of(R"({"error":{"code":"rate_limited","message":"Calma."}})", 429);
  expect(rate && rate->retryable(), "nuvem: rate_limited repete");
  // A 503 would normally suggest trying again; the body's code overrides that here too.
  auto paused = failure_of(R"({"error":{"code":"catalog_paused","message":"Pausada."}})", 503);
  expect(paused && !paused->retryable(), "nuvem: catálogo pausado não repete");
}

void secrets() {
  const fs::path home = "/Users/ana";
  const std::string id = "com.voro.app.ai";
  // Environment, identifier and home are all passed as arguments, so the expected paths do not
  // depend on who runs the check.
  const fs::path voro = voro_home::resolve({}, id, home);
  expect(voro == home / ".voro" && voro_home::is_real(voro, id, home), "segredos: pasta do Voro");
  const std::string dev = "com.voro.app.dev.ai";
  // An empty VORO_HOME counts as unset, so the identifier still picks the folder, .voro-dev for
  // the dev one.
  const fs::path voro_dev = voro_home::resolve({{"VORO_HOME", ""}}, dev, home);
  expect(voro_dev == home / ".voro-dev" && voro_home::is_real(voro_dev, dev, home), "segredos: pasta do Voro Dev");
  // A non-empty VORO_HOME wins over the identifier, and the result must not pass for the real
  // folder.
  const fs::path test_home = voro_home::resolve({{"VORO_HOME", "/tmp/teste"}}, id, home);
  expect(test_home == "/tmp/teste" && !voro_home::is_real(test_home, id, home),
         "segredos: VORO_HOME de teste nunca é a pasta real");
  // The trailing slash makes this path differ as text from the real folder; it must still be
  // recognised as the same place, even without an identifier.
  const fs::path same = voro_home::resolve({{"VORO_HOME", (home / ".voro/").string()}}, std::nullopt, home);
  expect(voro_home::is_real(same, std::nullopt, home), "segredos: VORO_HOME igual à pasta real");
  const fs::path other = voro_home::resolve({}, id, "/tmp/outra");
  // Two ways of not being real: a folder resolved under another home, and the usual path when the
  // home is unknown.
  expect(!voro_home::is_real(other, id, home) && !voro_home::is_real(home / ".voro", id, std::nullopt),
         "segredos: HOME trocado nunca é a pasta real");
  for (const char* name : {"openai", "openrouter-coding", "cloud.0199a1b2-c3d4", "vault.loja-00ff"}) {
    expect(SecretFiles::valid(name), std::string("segredos: nome ") + name);
  }
  // Each entry breaks a naming rule: empty, dot names, a step upwards, a separator, a leading dot
  // or hyphen, capitals, a non-ASCII letter, and 161 characters as too long.
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("../x"), std::string("a/b"),
        std::string(".oculto"), std::string("-x"), std::string("OpenAI"), std::string("é"), std::string(161, 'a')}) {
    expect(!SecretFiles::valid(name), "segredos: nome recusado " + name);
  }

  const fs::path t = scratch("voro-ai-selftest-");
  const SecretFiles files(t / "secrets");
  // The closing newline is deliberate input for the trimming check below, and the second key
  // differs so that an overwrite would show.
  const std::string a = "sk-proj-" + std::string(20, 'x') + "1\n";
  const std::string b = "sk-proj-" + std::string(20, 'y') + "2";
  expect(!files.read("openai"), "segredos: nada antes de gravar");
  expect(!t.empty() && files.put_new("openai", a), "segredos: grava");
  expect(!files.put_new("openai", b), "segredos: nunca sobrescreve");
  // One comparison covers two rules: the value is still the first one written, and its final
  // newline is gone.
  expect(files.read("openai") == a.substr(0, a.size() - 1), "segredos: lê o primeiro valor, sem a quebra de linha");
  expect(!files.put_new("../fora", "x") && !files.read("../fora"), "segredos: nome inválido não sai da pasta");
  // The exact comparison also fails on extra bits. Nothing in this group creates the "secrets"
  // folder itself, so its mode comes from SecretFiles.
  expect(permissions(t / "secrets") == 0700 && permissions(t / "secrets" / "openai") == 0600,
         "segredos: pasta 0700, arquivo 0600");
  std::vector<std::string> names;
  std::error_code ec;
  // Stepping with an error code avoids exceptions; a folder that cannot be listed leaves names
  // short, and the comparison below then fails. Directory order is unspecified, hence the sort.
  for (fs::directory_iterator it(t / "secrets", ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  expect(names == std::vector<std::string>{"openai"}, "segredos: nenhum temporário sobra (" + texts(names) + ")");
  // The temporary stream closes at the end of this statement, so the link made next points at a
  // complete, readable file. An empty read then means that the link was refused, not that its
  // target was missing.
  std::ofstream(t / "fora") << "fora";
  fs::create_symlink(t / "fora", t / "secrets" / "openrouter", ec);
  expect(!files.read("openrouter"), "segredos: um link na pasta não é seguido");

  // Access is decided on the pair of service and account. A known service does not admit an
  // arbitrary account, and an empty account is refused even under a vault service, as the next
  // check shows.
  expect(legacy::allowed("com.voro.app", "openrouter-coding") &&
             legacy::allowed("com.voro.app.vault.loja-00ff", "STRIPE_KEY") &&
             legacy::allowed("com.voro.app.cloud", "0199") && legacy::allowed("com.voro.app.dev.cloud", "0199"),
         "keychain: só os itens do Voro");
  expect(!legacy::allowed("com.voro.app", "outra") && !legacy::allowed("com.apple.cloud", "x") &&
             !legacy::allowed("gemini", "antigravity") && !legacy::allowed("com.voro.app.vault.x", ""),
         "keychain: outros itens fora");
  const fs::path v = t / "voro";
  fs::create_directories(v, ec);
  // The order of these three checks matters: values may be read only while the marker file is
  // absent and the flag says the folder is real. Writing the marker then closes access although
  // the flag is still true.
  expect(legacy::values_allowed(v, true), "keychain: valores só na mudança, antes dela");
  expect(!legacy::values_allowed(v, false), "keychain: nenhum valor fora da pasta real");
  std::ofstream(v / legacy::kMarker) << "{}";
  expect(!legacy::values_allowed(v, true), "keychain: nenhum valor depois da mudança");
  expect(keychain::quiet(), "keychain: diálogos desligados antes de qualquer consulta");
  // Reads back what the call above switched off, so it has to follow it. An unknown state is an
  // empty optional and fails too.
  expect(keychain::interaction_allowed() == std::optional<bool>(false), "keychain: o desligado vale");
  clean(t);
}

void annotation() {
  using annotate::Kind;
  using annotate::Mark;
  // For a horizontal shaft, symmetry means that both ends of the head share one x behind the tip
  // at 100 and have opposite y values.
  const auto [p, q] = annotate::arrow_head({0, 0}, {100, 0}, 4);
  expect(p.x < 100 && q.x < 100 && std::abs(p.y + q.y) < 1e-9 && std::abs(p.x - q.x) < 1e-9,
         "anotação: ponta simétrica");
  expect(annotate::line_width(400, 300) == 3 && annotate::line_width(6000, 3000) == 10,
         "anotação: traço acompanha o tamanho");
  // Even a 20 by 20 area gets blocks of 12, so a small selection is still reduced to very few
  // patches.
  expect(annotate::block_size({0, 0, 20, 20}) == 12 && annotate::block_size({0, 0, 400, 100}) == 20,
         "anotação: bloco do desfoque");
  // The short 3 by 3 drag counts as a slip of the hand, the 9 by 9 box as a mark. Text is judged
  // by its content instead, and blanks alone do not count.
  expect(!Mark{Kind::Arrow, {0, 0}, {3, 3}, ""}.worth_keeping() && Mark{Kind::Box, {0, 0}, {9, 9}, ""}.worth_keeping() &&
             !Mark{Kind::Text, {0, 0}, {0, 0}, "  "}.worth_keeping(),
         "anotação: clique sem arrastar não marca");
  // Columns alternately black (even) and white (odd).
  images::Picture stripes;
  stripes.w = 120;
  stripes.h = 80;
  stripes.stride = 480;
  stripes.opaque = true;
  // 480 bytes a row times 80 rows; the last write below ends exactly at byte 38400.
  stripes.pixels.resize(480 * 80);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 120; ++x) {
      const std::uint32_t v = x % 2 ? 0xffffffffu : 0xff000000u;
      std::memcpy(stripes.pixels.data() + std::size_t(y) * 480 + std::size_t(x) * 4, &v, 4);
    }
  }
  std::optional<images::Picture> blurred = annotate::pixelate(stripes, {0, 0, 60, 60});
  if (!blurred) {
    // Records the failure under its own name before leaving, because the checks that follow read
    // the picture.
    expect(false, "anotação: desfoque");
    return;
  }
  expect(blurred->w == 60 && blurred->h == 60, "anotação: desfoque do tamanho da área");
  std::optional<images::Picture> composed = annotate::compose(stripes, {Mark{Kind::Arrow, {10, 40}, {110, 40}, ""}}, {});
  // (50, 40) lies on the shaft between x = 10 and x = 110, well away from the head. Column 50 is
  // black underneath, which would fail the test for red, just as a white column would fail those
  // for green and blue.
  std::optional<std::array<std::uint8_t, 4>> px = composed ? annotate::rgba(*composed, 50, 40) : std::nullopt;
  if (!px) {
    expect(false, "anotação: compor");
    return;
  }
  const auto& c = *px;
  expect(c[0] > 200 && c[1] < 90 && c[2] < 90, "anotação: seta vermelha no arquivo (" + std::to_string(c[0]) + ", " +
                                                   std::to_string(c[1]) + ", " + std::to_string(c[2]) + ", " +
                                                   std::to_string(c[3]) + ")");
  expect(!annotate::pixelate(stripes, {500, 500, 10, 10}), "anotação: fora da imagem");
}

void geometry_group() {
  using geometry::Rect;
  // The origin moves between bottom left and top left: 900 - 20 - 50 = 830. Applying it again
  // gives 20 back, so one function serves both directions.
  expect(geometry::flip({10, 20, 100, 50}, 900) == Rect{10, 830, 100, 50}, "tela: AppKit ↔ servidor de janelas");
  // Flipping gives y = 1000 - 100.2 - 99.6 = 800.2. The edges then move outwards to whole numbers:
  // x from 10.4 to 210.4 becomes 10 to 211, width 201, and y from 800.2 to 899.8 becomes 800 to
  // 900, height 100.
  expect(geometry::local({10.4, 100.2, 200, 99.6}, 1000) == Rect{10, 800, 201, 100}, "tela: área no espaço da tela, inteira");
  expect(geometry::normalized({50, 10}, {20, 40}) == Rect{20, 10, 30, 30}, "tela: arrastar ao contrário");
  // This desktop counts as the newest system: both recording checks run.
  const geometry::Pixels big = geometry::recording_pixels(1512, 982, 2);
  expect(big.w == 1920 && big.h == 1246,
         "gravação: até 1920 de largura, lados pares (" + number(big.w) + ", " + number(big.h) + ")");
  const geometry::Pixels odd = geometry::recording_pixels(401, 301, 1);
  expect(odd.w == 400 && odd.h == 300, "gravação: lados pares");
  // Only the first entry is usable: the second has an empty id and the third has none. Bad entries
  // are skipped without rejecting the whole list.
  const Json context = {{"targets",
                         {{{"id", "o"}, {"label", "Orquestrador · loja"}}, {{"id", ""}, {"label", "x"}}, {{"label", "y"}}}}};
  expect(captures::targets(&context) == std::vector<captures::Target>{{"o", "Orquestrador · loja"}},
         "captura: destinos válidos");
}

void captures_group() {
  // 2026-10-20T12:00:00Z
  const captures::Clock::time_point now = captures::Clock::from_time_t(1792497600);
  // 5 October is 15 days before this moment and goes, while the 6th, exactly 14 days before,
  // stays. "2026-1-01" is older still but not in the folder format, so it must be left alone, like
  // "notas".
  const std::vector<std::string> gone = captures::expired(
      {"2026-10-05", "2026-10-06", "2026-10-07", "2026-10-20", "notas", "2026-1-01"}, now);
  expect(gone == std::vector<std::string>{"2026-10-05"}, "capturas: só dias com mais de duas semanas (" + texts(gone) + ")");
  // Only the shape is compared, since the digits would depend on the time zone.
  expect(std::regex_match(captures::stamp(now), std::regex("^[0-9]{4}-[0-9]{2}$")), "capturas: carimbo hora-minuto-segundo");
}

void images_group() {
  // The strip is 256 columns wide because a centred 1024 square cut from 1536 columns starts at
  // (1536 - 1024) / 2 = 256, just past it.
  const images::Picture p = painted(1536, 1024, {0.1, 0.4, 0.9}, 256, {1, 0.8, 0});
  const fs::path t = scratch("voro-selftest-");
  auto render = [&](int w, int h, bool squircle, bool opaque) { return images::render(p, w, h, squircle, opaque); };
  std::optional<images::Picture> og = render(1200, 630, false, true);
  expect(og && og->w == 1200 && og->h == 630, "imagem: OG em 1200×630");
  // At full width the height is 1536 * 630 / 1200 = 806.4 and the top edge (1024 - 806.4) / 2 =
  // 108.8; the tolerance of one pixel allows for rounding.
  const images::Crop crop = images::center_crop(1536, 1024, 1200.0 / 630.0);
  expect(crop.w == 1536 && std::abs(crop.h - 806) <= 1 && std::abs(crop.y - 109) <= 1,
         "imagem: recorte do OG no centro (" +
             geometry::text({double(crop.x), double(crop.y), double(crop.w), double(crop.h)}) + ")");
  std::optional<images::Picture> icon = render(64, 64, false, false);
  auto icon_px = icon ? annotate::rgba(*icon, 1, 32) : std::nullopt;
  // High blue near the left edge proves the centred crop. The strip has no blue, and would appear
  // here if the picture were squeezed or cut from the left.
  expect(icon_px && (*icon_px)[2] > 200, "imagem: ícone recortado no centro");
  std::optional<images::Picture> squircle = render(1024, 1024, true, false);
  expect(squircle.has_value(), "imagem: squircle");
  if (!squircle) {
    // This early exit has to remove the scratch folder itself.
    clean(t);
    return;
  }
  auto corner = annotate::rgba(*squircle, 2, 2), inner = annotate::rgba(*squircle, 120, 120);
  // The point at (120, 120) must be clear as well, so rounding just the outermost pixels would not
  // pass.
  expect(corner && inner && (*corner)[3] == 0 && (*inner)[3] == 0, "imagem: cantos transparentes no squircle");
  auto middle = annotate::rgba(*squircle, 512, 512);
  expect(middle && (*middle)[3] == 255, "imagem: centro opaco no squircle");
  // Kept until the PNG check further down, which writes this same picture.
  std::optional<images::Picture> opaque = render(180, 180, false, true);
  auto opaque_px = opaque ? annotate::rgba(*opaque, 0, 0) : std::nullopt;
  expect(opaque_px && (*opaque_px)[3] == 255, "imagem: ícone opaco");

  std::vector<images::Picture> favicons;
  for (int s : {16, 32, 48}) {
    // A size that fails to render is simply left out here; the image count in the ICO header
    // exposes it below.
    if (auto r = render(s, s, false, false)) favicons.push_back(std::move(*r));
  }
  const fs::path ico = t / "favicon.ico";
  expect(!t.empty() && images::write(favicons, ico.string(), "ico"), "imagem: grava ICO");
  std::ifstream ico_in(ico, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string ico_bytes((std::istreambuf_iterator<char>(ico_in)), std::istreambuf_iterator<char>());
  // An ICO header holds little-endian 16-bit fields: bytes 2 and 3 are the type, 1 for icons, and
  // bytes 4 and 5 the number of images.
  expect(ico_bytes.size() >= 6 && ico_bytes[2] == 1 && ico_bytes[3] == 0 && ico_bytes[4] == 3 && ico_bytes[5] == 0,
         "imagem: ICO com 3 tamanhos");
  std::vector<images::Picture> icons;
  for (int s : {16, 32, 64, 128, 256, 512, 1024}) {
    if (auto r = render(s, s, true, false)) icons.push_back(std::move(*r));
  }
  const fs::path icns = t / "icon.icns";
  expect(!t.empty() && images::write(icons, icns.string(), "icns"), "imagem: grava ICNS");
  std::ifstream icns_in(icns, std::ios::binary);
  const std::string icns_bytes((std::istreambuf_iterator<char>(icns_in)), std::istreambuf_iterator<char>());
  expect(images::load(icns.string()).has_value(), "imagem: ICNS legível");
  std::vector<std::string> types = images::icns_types(icns_bytes);
  std::sort(types.begin(), types.end());
  bool all = true;
  // Seven pictures have to cover these eight types because sizes are shared: 256 pixels serve both
  // ic08 and ic13, the Retina form of 128, and 512 serve ic09 and ic14. Further types do not fail
  // the check.
  for (const char* want : {"ic07", "ic08", "ic09", "ic10", "ic11", "ic12", "ic13", "ic14"}) {
    all = all && std::find(types.begin(), types.end(), want) != types.end();
  }
  expect(all, "imagem: ICNS com todos os tamanhos e Retina, 1024 incluído (" + texts(types) + ")");
  const fs::path png = t / "icon-180.png";
  expect(opaque && !t.empty() && images::write({*opaque}, png.string(), "png"), "imagem: grava PNG");
  std::optional<images::Picture> back = images::load(png.string());
  expect(back && back->w == 180 && back->h == 180,
         "imagem: PNG no tamanho pedido (" + (back ? std::to_string(back->w) + " × " + std::to_string(back->h) : "nil") + ")");
  std::ifstream png_in(png, std::ios::binary);
  const std::string png_bytes((std::istreambuf_iterator<char>(png_in)), std::istreambuf_iterator<char>());
  // In a PNG, byte 25 is the colour type: 8 bytes of signature, 8 of chunk length and name, 8 of
  // width and height, then the bit depth at 24. Type 2 is RGB without alpha, 6 would be RGB with
  // it.
  const std::string type = png_bytes.size() > 25 ? std::to_string(int(png_bytes[25])) : "nil";
  expect(png_bytes.size() > 25 && png_bytes[25] == 2,
         "imagem: PNG opaco sem canal alfa, como a App Store pede (tipo " + type + ")");
  clean(t);
}

void window_group() {
  namespace wc = window_command;
  auto fits = [](double w, double h, double bw, double bh, int ow, int oh) {
    wc::Size s = wc::fit(w, h, bw, bh);
    return s.w == ow && s.h == oh;
  };
  // The width is the tighter limit: 1440 / 2880 halves both sides, giving 1440 by 900.
  expect(fits(2880, 1800, 1440, 1440, 1440, 900), "janela: cabe na vista");
  // A larger box must not enlarge the picture. The odd 601 goes up to 602 here, whereas
  // recording_pixels rounds odd sides down.
  expect(fits(800, 601, 4000, 4000, 800, 602), "janela: nunca maior, lados pares");
  // A box of zero means no limit, not an empty picture.
  expect(fits(800, 600, 0, 0, 800, 600), "janela: sem vista, tamanho real");
  const Json both = Json::array({"cmd", "shift"});
  expect(wc::flags(&both) == (wc::kCmd | wc::kShift), "janela: modificadores");
  const Json hyper = Json::array({"hyper"});
  // An unknown modifier contributes no bit and raises no error.
  expect(wc::flags(&hyper) == 0, "janela: modificador desconhecido não vale");
  expect(wc::clip("ação") == "ação", "janela: texto da acessibilidade");
  // The tree writes booleans and numbers as they come.
  const Json no = false, one_and_half = 1.5;
  expect(no.is_boolean() && !no.get<bool>() && helper::json_text::encode(no) == "false", "janela: booleano não vira número");
  expect(one_and_half.is_number_float() && helper::json_text::encode(one_and_half) == "1.5", "janela: número");
  // 400 letters are kept and the ellipsis comes on top of them, so a cut text is one character
  // longer than the limit.
  const std::string cut = wc::clip(std::string(900, 'a'));
  expect(cut == std::string(400, 'a') + "…", "janela: texto longo cortado");
}

}  // namespace selftest
