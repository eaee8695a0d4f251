#include "net/node/status.h"

#include "net/files.h"

namespace net {

std::string status_json(const Status& status) {
  Result<std::string> text = status_text(status);
  return text ? std::move(*text) : std::string();
}

void write_status(const Status& status) {
  const std::string text = status_json(status);
  if (text.empty()) return;
  (void)write_private(status_path(), text);
}

}  // namespace net
