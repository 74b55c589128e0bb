// Forced into the product's libraries in the fuzz build (-include, the
// top CMakeLists.txt): their exit becomes FuzzExit (fuzz_stop.h), which
// throws to end a stopped run. The C library declares exit as one that
// never throws, and a compiler that believes it keeps no cleanup for a
// frame on the way to a call of it, so an exception from the C library's
// exit itself (or a linker's wrap of it) would skip those frames'
// destructors, a function inlined into its caller as much as any.
#pragma once

#include <stdlib.h>

[[noreturn]] void FuzzExit(int status);
#define exit FuzzExit
