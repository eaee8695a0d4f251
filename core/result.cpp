/*
 * Turns an errno value into an Error, its code kept.
 */
#include "core/result.h"

#include <cstring>

Error errno_error(const std::string& what, int err) {
  return Error(std::strerror(err)).with_code(err).context(what);
}
