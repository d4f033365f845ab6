# thread_tests: the thread, singleton and concurrency tests of the platform and the library under
# ThreadSanitizer. The tsan test preset's name filter says which tests those are; this program holds
# every test source with a test of such a name, and the sources the tests share.

# The filter, read from the preset so that the program and what ctest runs cannot drift apart.
file(READ ${PROJECT_SOURCE_DIR}/CMakePresets.json tovi_presets)
string(JSON tovi_test_preset_count LENGTH "${tovi_presets}" testPresets)
math(EXPR tovi_last_test_preset "${tovi_test_preset_count} - 1")
foreach(index RANGE ${tovi_last_test_preset})
  string(JSON name GET "${tovi_presets}" testPresets ${index} name)
  if(name STREQUAL "tsan")
    string(JSON THREAD_TEST_FILTER GET "${tovi_presets}" testPresets ${index} filter include name)
  endif()
endforeach()
if(NOT THREAD_TEST_FILTER)
  message(FATAL_ERROR "the tsan test preset in CMakePresets.json names no tests to run")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CMakePresets.json)

# True when a test source declares a test whose suite or name the filter takes. Sources are read
# again whenever one changes, so that a thread test added to another file joins the program.
function(tovi_holds_thread_test source result)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(STRINGS ${source} declarations REGEX "^[ \t]*(TYPED_)?TEST(_F|_P)?[ \t]*\\(")
  foreach(declaration IN LISTS declarations)
    # Two steps: the second reads the first's matches.
    if(declaration MATCHES "\\([ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([A-Za-z0-9_]+)")
      if("${CMAKE_MATCH_1}.${CMAKE_MATCH_2}" MATCHES "${THREAD_TEST_FILTER}")
        set(${result} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

set(THREAD_TEST_SOURCES "")
foreach(source IN LISTS PLATFORM_TEST_SOURCES LIBRARY_TEST_SOURCES)
  tovi_holds_thread_test(${source} holds)
  if(holds)
    list(APPEND THREAD_TEST_SOURCES ${source})
  endif()
endforeach()
list(LENGTH THREAD_TEST_SOURCES thread_test_source_count)
message(STATUS "thread_tests: ${thread_test_source_count} test sources")

add_executable(thread_tests ${THREAD_TEST_SOURCES} support/PrivateRegistry.cpp support/FileFaults.cpp
               model/JsonTestObjects.cpp)
tovi_use_platform_test_deps(thread_tests)
tovi_use_library_test_deps(thread_tests)
tovi_compile_tests_by_folder(thread_tests)
tovi_precompile_headers(thread_tests ${TOVI_PCH_LIBRARY} ${TOVI_PCH_TESTS})
gtest_discover_tests(thread_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${TEST_DISCOVERY_ENVIRONMENT}")
