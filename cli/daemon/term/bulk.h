// cli/daemon/term/bulk.h: the two loops that plain text spends its time in,
// written with SSE2 where the machine has it (every x86-64 does) and plainly
// elsewhere: turning a run of ASCII into cells, and cells back into ASCII for
// the scrollback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/daemon/term/cell.h"

namespace term {

// dst[i] = {src[i], pen} for i < n. Requires: src holds printable ASCII.
void store_ascii(Cell* dst, const char* src, std::size_t n, std::uint32_t pen);

// Writes one byte per cell to `out` (a never written cell as a space) and
// returns true when every cell is plain ASCII without flags and has pen
// `pen`; on false, `out` holds rubbish and the caller encodes another way.
bool load_ascii(const Cell* src, int n, std::uint32_t pen, std::uint8_t* out);

}  // namespace term
