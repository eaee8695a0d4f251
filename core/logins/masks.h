// core/logins/masks.h: the values of saved logins that are masked wherever
// text is shown or logged: session and token cookies, and tokens kept in
// web storage. Each login publishes its list under its own label; the
// secret masking then hides every text of every list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/logins/records.h"

namespace logins {

// "login:" + project key + ":" + id.
std::string mask_label(std::string_view project_key, std::string_view id);

// The texts of `stowed` to mask, sorted, without repeats, each of 6
// characters or more: the values of cookies that are httpOnly or whose name
// speaks of a session or token, and of other cookies that look random (16
// bytes or more, three kinds of characters); storage values that are JSON
// web tokens ("eyJ…") whole, and the access and refresh tokens inside JSON
// storage values.
std::vector<std::string> mask_values(const Stowed& stowed);

// Makes `values` the label's list (an empty list withdraws it) and has the
// masking rebuilt, only when the list changed.
void set_mask_values(const std::string& label, std::vector<std::string> values);

}  // namespace logins
