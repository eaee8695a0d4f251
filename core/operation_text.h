// core/operation_text.h: how an operation's state reads to people ("on step
// 2 of 5"), in the current language, the same in every view.
#pragma once

#include <string>

namespace operation {

struct Operation;

// "waiting for your go", "on step %{n} of %{total}", "done", "stopped at step
// %{n}", "undoing", "undone", "cancelled" or "interrupted at step %{n}";
// steps counted from 1. Never fails.
std::string state_text(const Operation& op);

}  // namespace operation
