// Writes the names of the kernel table's rows (common/scan/kernels.h), one a line, fastest first:
// the configure builds and runs it to name the runs of the tests that force each row.
#include <cstdio>

#include "kernels.h"

int main() {
  for (std::string_view name : textio::KernelRows::kNames) {
    std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
  }
}
