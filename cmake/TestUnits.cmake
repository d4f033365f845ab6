# The test sources of a folder compile together, up to TOVI_TEST_SOURCES_PER_UNIT to a unit: most of
# a test source's time goes to its headers and to the inline code that every unit instantiates again
# (assertions, fixtures, the support headers' helpers), which a unit builds once for all its sources.
# A unit never spans two folders, so that whoever adds a test knows where a name may clash: what the
# sources of one folder declare outside functions and classes, in anonymous namespaces too, has
# names of its own. TOVI_UNITY_TESTS=OFF compiles each test source alone, for a shorter rebuild
# while editing one.
option(TOVI_UNITY_TESTS "Compile the test sources of each folder together, several to a unit" ON)
set(TOVI_TEST_SOURCES_PER_UNIT 16)
function(tovi_compile_tests_by_folder target)
  if(NOT TOVI_UNITY_TESTS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  get_target_property(sources ${target} SOURCES)
  set(folders "")
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source OUTPUT_VARIABLE path)
    cmake_path(RELATIVE_PATH path)
    cmake_path(GET path PARENT_PATH folder)
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    list(APPEND folders ${folder})
    if(NOT DEFINED sources_in_${folder})
      set(sources_in_${folder} 0)
      set(placed_in_${folder} 0)
    endif()
    math(EXPR sources_in_${folder} "${sources_in_${folder}} + 1")
  endforeach()
  # As few units to a folder as the limit allows, of nearly equal size.
  set(limit ${TOVI_TEST_SOURCES_PER_UNIT})
  foreach(source folder IN ZIP_LISTS sources folders)
    math(EXPR units "(${sources_in_${folder}} + ${limit} - 1) / ${limit}")
    math(EXPR unit "${placed_in_${folder}} * ${units} / ${sources_in_${folder}}")
    math(EXPR placed_in_${folder} "${placed_in_${folder}} + 1")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${folder}_${unit})
  endforeach()
  # g++ warns of a class with a base or member from an anonymous namespace wherever the class is
  # defined outside the file being compiled: from a header, each unit would give it another base.
  # A test source in a unit is outside that file too, though compiled once, and every fixture of it
  # would be named.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
