// cli/daemon/proxy/pages.h: what the local proxy answers by itself: one
// response template, and small self-contained pages in the user's language
// for every situation a browser user meets (no such app, stopped, ...).
#pragma once

#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "core/result.h"

namespace proxy {

inline constexpr std::string_view kHtml = "text/html; charset=utf-8";
inline constexpr std::string_view kPlain = "text/plain; charset=utf-8";

// The whole answer, then the sending side shut down; sends never raise
// SIGPIPE.
Status respond(int fd, int code, std::string_view content_type, std::string_view body);
// Sends all of `bytes`, retrying interrupted and partial sends.
Status send_all(int fd, std::string_view bytes);

// The page document: `title` escaped, `fragment` (HTML) as it is.
std::string page(std::string_view title, std::string_view fragment, bool reload);
std::string no_app_page();
std::string no_access_page();
std::string stopped_page(std::string_view slug);
std::string nothing_running_page(std::string_view slug);
// The crash page with the server's last lines and its "Start again" form.
std::string crash_page(std::string_view slug, const std::vector<std::string>& lines);
// `error` is the start's error with its causes.
std::string did_not_start_page(std::string_view slug, std::string_view error);
// Reloads itself every 2 s.
std::string starting_page(std::string_view slug, const std::optional<std::string>& last_line);
// The start form's answer: back to "/".
Status see_other_home(int fd);

}  // namespace proxy
