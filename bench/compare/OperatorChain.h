// The command line of the comparison clients that combine rasters by a mosaic operator:
//
//     <program> <operator> <out.tif> <in.tif> ...
//
// RunOperatorChain checks it, loads the server of this build and calls
// run(operator, inputs, output); a malformed line gets the usage and status 2.
#pragma once

#include "examples/ClientSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <vector>

namespace client {

// The operator code of text: false unless the whole text is a 32-bit integer.
inline bool ParseOperator(const char* text, LONG* code)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < std::numeric_limits<LONG>::min() ||
        value > std::numeric_limits<LONG>::max())
        return false;
    *code = static_cast<LONG>(value);
    return true;
}

template <class Run>
int RunOperatorChain(int argc, char** argv, Run&& run)
{
    LONG code = 0;
    if (argc < 4 || !ParseOperator(argv[1], &code)) {
        std::fprintf(stderr, "usage: %s <operator> <out.tif> <in.tif> ...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path output(argv[2]);
    const std::vector<std::filesystem::path> inputs(argv + 3, argv + argc);
    return RunWithServer(TOVI_LIBRARY_PATH, [&] { run(code, inputs, output); });
}

}  // namespace client
