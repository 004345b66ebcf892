// What a plain stream notes of its double quotes, as each block is finished. For textin.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_index.h"
#include "textin.h"

namespace textio {

// Keeps, for a plain stream, the line of the first field that begins with a quote, where the
// block's first len bytes hold it (`lines_before` counting the LFs before the block), and,
// where it watches runs, whether a run of a quoted reading holds an LF; the block's lines end
// at `lines_end`, and the bytes after it start the next block.
void note_plain_quotes(InStream& s, std::size_t len, std::size_t lines_end, const Found& found,
                       std::uint64_t lines_before);

}  // namespace textio
