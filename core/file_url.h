// core/file_url.h: local paths and their "file:" URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The path of a "file:" URL with no host or the host "localhost" and a path
// that starts with "/", its percent-escapes decoded; any other text as it is.
std::string file_url_to_path(std::string_view text);

// "file://" and an absolute path, each segment percent-encoded as a URL's path
// is; none for a relative path.
std::optional<std::string> path_to_file_url(std::string_view path);
