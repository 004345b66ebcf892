// Columns by name (--header): the first line of the input names its columns.
#pragma once

#include <cstdint>

#include "textin.h"

namespace csv {

// Sets columns[i] to the column that names[i] names in standard input's first line, read in
// `mode` (a record, where it is read quoted): the first field whose bytes are the name, or with
// --quoted whose value is (its quotes taken away). The line is read without being taken from the
// stream, so that the walk writes it like every other: a file is read from its position, which
// stays where it is, and the bytes of a pipe or console are kept for standard input to read again
// (the line itself is not held: each field is compared as it is read).
// Where a name is not in the line, stops with the failure status and a message naming it, having
// written nothing; where reading fails, as any failed read does.
void find_named_columns(char** names, int count, std::int32_t* columns,
                        const textio::ReadMode& mode);

}  // namespace csv
