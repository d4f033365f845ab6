# Precompiled headers for the clang builds (fuzzing, ThreadSanitizer): the standard library, the
# COM layer and the interfaces that nearly every source of a target includes are parsed once per
# target instead of once per source. g++ 12 leaves them out: its precompiled headers lose the
# standard library's own warning suppressions, which shows false warnings in sources that use them.
#
# Off unless asked for, with TOVI_PRECOMPILE_HEADERS or with the environment variable of that name
# when a build folder is first configured (as CI does): a precompiled header holds the paths of its
# checkout, so that a build on them finds nothing in a compiler cache filled from another checkout.
# The g++ builds compile every source on its own includes alone, which shows one that misses some.
set(tovi_precompile_default OFF)
if(DEFINED ENV{TOVI_PRECOMPILE_HEADERS})
  set(tovi_precompile_default $ENV{TOVI_PRECOMPILE_HEADERS})
endif()
option(TOVI_PRECOMPILE_HEADERS "Precompile the headers that nearly every source includes (clang)" ${tovi_precompile_default})
if(TOVI_PRECOMPILE_HEADERS AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(STATUS "Precompiled headers: clang builds only, this one parses every header per source")
  set(TOVI_PRECOMPILE_HEADERS OFF)
endif()

# The compiler cache takes the sources built on a precompiled header only when told to hash the
# header's file rather than the macros and times it was made with.
if(TOVI_PRECOMPILE_HEADERS AND CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CCACHE_PROGRAM})
endif()

# Each list keeps to what the lowest layer among the target's sources may include.
set(TOVI_PCH_STANDARD <algorithm> <array> <cmath> <cstdint> <cstring> <functional> <limits> <map> <memory>
    <optional> <stdexcept> <string> <string_view> <unordered_map> <utility> <vector>)
set(TOVI_PCH_PLATFORM ${TOVI_PCH_STANDARD})
foreach(header wintypes winbase com oleauto combase ComPtr)
  list(APPEND TOVI_PCH_PLATFORM ${PROJECT_SOURCE_DIR}/platform/win/${header}.h)
endforeach()
set(TOVI_PCH_LIBRARY ${TOVI_PCH_PLATFORM})
foreach(header raster geometry values system json function dataset classes xml gdb)
  list(APPEND TOVI_PCH_LIBRARY ${PROJECT_SOURCE_DIR}/interfaces/${header}.h)
endforeach()
foreach(header String BString Variant ComCall afcore AfStream)
  list(APPEND TOVI_PCH_LIBRARY ${PROJECT_SOURCE_DIR}/platform/framework/${header}.h)
endforeach()
list(APPEND TOVI_PCH_LIBRARY ${PROJECT_SOURCE_DIR}/runtime/Unknown.h ${PROJECT_SOURCE_DIR}/runtime/ClassIds.h)
set(TOVI_PCH_TESTS <gtest/gtest.h> <atomic> <filesystem> <mutex> <set> <sstream> <thread>)

# Precompiles the given headers for target. Sources with compile options or definitions of their
# own (OpenMP, floating-point contracts) are built without them: those change the predefined macros
# and language options the headers would be read under, which the compiler refuses. They are looked
# for once the folder's CMakeLists.txt has set them all.
function(tovi_precompile_headers target)
  if(NOT TOVI_PRECOMPILE_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ARGN})
  # Unstamped with the time it was made, so that the cached objects built on it match it again.
  target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  # A deferred call reads its arguments when it runs: the target's name is written into it now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL tovi_skip_precompiled_headers_where_set_apart [[${target}]])")
endfunction()

function(tovi_skip_precompiled_headers_where_set_apart target)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS)
      get_source_file_property(value ${source} ${property})
      if(value)
        set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()
