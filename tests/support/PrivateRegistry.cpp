// Test programs register and unregister classes and empty the registry: they must never do that
// to the registry file the user's own programs read. Unless the runner chose a file, a test
// process keeps its registry in memory. This runs before the program's other static
// initialisers, and so before anything in it opens the registry.
#include <cstdlib>

namespace {

__attribute__((constructor(101))) void KeepTheRegistryInMemory() { setenv("TOVI_REGISTRY_FILE", "", 0); }

}  // namespace
