// cli/daemon/phones/app_url.h: the address of the phone web app, which the
// pairing link and the phone notifications open.
#pragma once

#include <string>

namespace phones {

// VORO_PWA_URL when set, else the `phone_app_url` setting, trimmed and
// without trailing "/"; the built-in address when nothing is set or what
// was set is blank (a blank VORO_PWA_URL does not fall back to the setting).
std::string app_url();

}  // namespace phones
