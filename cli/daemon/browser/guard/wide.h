// cli/daemon/browser/guard/wide.h: which addresses are this computer's and
// which pages make their tab wide. A tab is wide while its page is not an
// http(s) page of this computer (outside sites and data:, blob:, about:
// pages alike): it pauses its API calls too, and every request to this
// computer's and the private networks' address forms.
#pragma once

#include <string_view>

namespace guard {

// An address whose host is this computer (localhost, a loopback or an
// interface address of this machine).
bool is_local_url(std::string_view address);
// Whether a page at `address` makes its tab wide.
bool makes_wide(std::string_view address);
// An http(s) address whose host is not this computer.
bool is_external_web_url(std::string_view address);

}  // namespace guard
