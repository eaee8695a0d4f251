/*
 * Produces the proxy's own answers and sends them. The page builders translate their texts, escape
 * them into an HTML fragment and let page() wrap it in the common document; respond() puts the
 * response head in front of a body. Both functions that send a complete answer go through send_all
 * and then shut down the sending side, which tells the browser that nothing more follows.
 */
#include "cli/daemon/proxy/pages.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/i18n.h"
#include "core/proto/text.h"

namespace proxy {
namespace {

using i18n::tr;

// A code not listed here is sent with "OK", so a new error code needs its own case.
std::string_view reason(int code) {
  switch (code) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "OK";
  }
}

// Placed inside each page, so a page needs no second request for its looks. The dark scheme only
// redefines the colour variables, and the rules below use them for both schemes.
constexpr std::string_view kStyle =
    "\n:root{--bg:#f7f7f5;--fg:#1d1d1f;--muted:#6e6e73;--box:#ececea;--accent:#3a6ee8}\n"
    "@media (prefers-color-scheme:dark){:root{--bg:#1b1b1d;--fg:#f2f2f2;--muted:#9a9a9f;--box:#2a2a2d;"
    "--accent:#6b93f2}}\n"
    "html,body{margin:0;height:100%;background:var(--bg);color:var(--fg)}\n"
    "body{display:flex;align-items:center;justify-content:center;font:15px/1.5 -apple-system,"
    "BlinkMacSystemFont,\"Helvetica Neue\",sans-serif}\n"
    "main{max-width:560px;padding:32px}\n"
    "h1{font-size:20px;font-weight:600;margin:0 0 8px}\n"
    "p{margin:0 0 16px;color:var(--muted)}\n"
    "pre{margin:0 0 16px;padding:12px 14px;border-radius:8px;background:var(--box);font:12px/1.55 "
    "ui-monospace,Menlo,monospace;white-space:pre-wrap;word-break:break-word}\n"
    "button{font:inherit;font-weight:500;color:#fff;background:var(--accent);border:0;border-radius:7px;"
    "padding:7px 14px;cursor:pointer}\n";

std::string paragraph(std::string_view text) { return "<p>" + proto::escape_html(text) + "</p>"; }

// The slug goes in after the lookup, so a slug never changes which text
// is found.
std::string with_slug(std::string_view english, std::string_view slug) { return tr(english, {{"slug", slug}}); }

}  // namespace

// The kernel may accept only part of the bytes: if it takes 4 of 10, the loop goes on with the
// other 6. Errors other than an interruption end the sending, possibly with part of the bytes
// already gone.
Status send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status respond(int fd, int code, std::string_view content_type, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason(code)) + "\r\n";
  out += "Content-Type: " + std::string(content_type) + "\r\n";
  // Counted in bytes, as HTTP requires, so translated text with multi-byte characters is measured
  // correctly.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // These pages describe a passing state, so the browser must not store them and show an old one
  // later.
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += body;
  // A failed send returns here, without the shutdown below.
  VORO_TRY_STATUS(send_all(fd, out));
  ::shutdown(fd, SHUT_WR);
  return {};
}

// The title is escaped here and appears twice, in the head and as the heading. The fragment is
// inserted unchanged, so the caller must have escaped any text in it.
std::string page(std::string_view title, std::string_view fragment, bool reload) {
  const std::string t = proto::escape_html(title);
  std::string out = "<!doctype html><html lang=\"" + std::string(i18n::code(i18n::current())) + "\"><head>";
  out += "<meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  out += "<meta name=\"color-scheme\" content=\"light dark\">";
  if (reload) out += "<meta http-equiv=\"refresh\" content=\"2\">";
  out += "<title>" + t + "</title><style>" + std::string(kStyle) + "</style></head><body><main><h1>" + t + "</h1>";
  out += fragment;
  out += "</main></body></html>";
  return out;
}

std::string no_app_page() {
  return page(tr("No app at this address"), paragraph(tr("Check the address in Voro.")), false);
}

std::string no_access_page() {
  return page(tr("No access"), paragraph(tr("Open this app through the QR code shown in Voro.")), false);
}

// The slug is put into the title as it is, because page() escapes the finished title; escaping it
// here too would show entities to the user.
std::string stopped_page(std::string_view slug) {
  return page(with_slug("%{slug} is stopped", slug), paragraph(tr("Open the app through Voro to start the server.")),
              false);
}

std::string nothing_running_page(std::string_view slug) {
  return page(with_slug("Nothing running at %{slug}", slug),
              paragraph(tr("Voro could not find a command to start this app.")), false);
}

}  // namespace proxy

namespace proxy {
namespace {

// The escaped text stands in a pre element, which keeps the line breaks of server output.
std::string block(std::string_view text) { return "<pre>" + proto::escape_html(text) + "</pre>"; }

}  // namespace

std::string crash_page(std::string_view slug, const std::vector<std::string>& lines) {
  std::string joined;
  // The line feed goes before a line once there is text to separate: "a", "b" gives "a\nb". Empty
  // lines at the very start therefore vanish.
  for (const std::string& line : lines) joined += (joined.empty() ? "" : "\n") + line;
  std::string fragment = "<p>" + proto::escape_html(tr("The development server stopped with an error.")) + "</p>";
  if (!lines.empty()) fragment += block(joined);
  // The button sends a POST, so just loading or reloading the crash page does not ask for a start.
  fragment += "<form method=\"post\" action=\"/__voro/start\"><button>" + proto::escape_html(tr("Start again")) +
              "</button></form>";
  return page(tr("%{slug} crashed", {{"slug", slug}}), fragment, false);
}

std::string did_not_start_page(std::string_view slug, std::string_view error) {
  return page(tr("%{slug} did not start", {{"slug", slug}}), block(error), false);
}

std::string starting_page(std::string_view slug, const std::optional<std::string>& last_line) {
  std::string fragment =
      "<p>" + proto::escape_html(tr("The development server is starting. This page reloads by itself.")) + "</p>";
  if (last_line) fragment += block(*last_line);
  // The only page built with reloading on. The refresh asks for the same address again, so it goes
  // on until another answer arrives.
  return page(tr("Starting %{slug}…", {{"slug", slug}}), fragment, true);
}

// A 303 makes the browser fetch "/" with GET after its POST, so reloading the page it lands on
// does not send the form again. The length of 0 states that there is no body to wait for.
Status see_other_home(int fd) {
  VORO_TRY_STATUS(send_all(fd, "HTTP/1.1 303 See Other\r\nLocation: /\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  ::shutdown(fd, SHUT_WR);
  return {};
}

}  // namespace proxy
