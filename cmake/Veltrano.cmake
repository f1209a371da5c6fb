# Shared build settings and the helpers every folder uses to declare its library, tests and tools.

set(VELTRANO_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

if(VELTRANO_SANITIZE)
  # No vptr check: WebKit is built without RTTI, and it calls the inline library code our executables export
  # (std::shared_ptr's release, for one) on its own objects, which the check then reports as having no valid vptr.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# Sanitized test builds stay quick to run: -O1 keeps stacks readable and the suite fast.
set(CMAKE_CXX_FLAGS_DEBUG "-O1 -g")

# veltrano_library(NAME <target> SOURCES_DIRS <dir>... [LINKS <lib>...] [INCLUDE <regex>] [EXCLUDE <regex>])
# A static library made of every .cpp below the given folders (tests folders excluded), narrowed to the paths that
# match INCLUDE and do not match EXCLUDE when given.
# Includes are written from the repository root ("veltrano-core/src/engine.hpp").
function(veltrano_library)
  cmake_parse_arguments(ARG "" "NAME;INCLUDE;EXCLUDE" "SOURCE_DIRS;LINKS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_SOURCE_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(FILTER found EXCLUDE REGEX "/(tests|testing)/")
    if(ARG_INCLUDE)
      list(FILTER found INCLUDE REGEX "${ARG_INCLUDE}")
    endif()
    if(ARG_EXCLUDE)
      list(FILTER found EXCLUDE REGEX "${ARG_EXCLUDE}")
    endif()
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${ARG_NAME} PRIVATE ${VELTRANO_WARNINGS})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LINKS})
endfunction()

# veltrano_tests(NAME <target> DIR <dir> [LINKS <lib>...] [EXCLUDE <regex>])
# One GoogleTest executable of every .cpp in <dir>; each test case becomes its own CTest test so that
# `ctest -j` spreads them over the cores.
function(veltrano_tests)
  cmake_parse_arguments(ARG "" "NAME;DIR;EXCLUDE" "LINKS" ${ARGN})
  if(NOT VELTRANO_TESTS)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${ARG_NAME} ${sources})
  target_compile_options(${ARG_NAME} PRIVATE ${VELTRANO_WARNINGS})
  target_compile_definitions(${ARG_NAME} PRIVATE
    VELTRANO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELTRANO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINKS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS ${ARG_NAME})
endfunction()

# The program is one executable and its window module (src/CMakeLists.txt): the executable carries the libraries that
# run without a window whole and exports them; the module carries only the window's own code, which links WebKitGTK,
# and binds to the executable's copy of everything else. Two copies would mean two of every logger, lock and
# once-per-process value, so a window-side library names the executable's libraries through this list: a target with
# VELTRANO_USES_EXECUTABLE set (the module) leaves them off its link, every other one (the executable, the tests)
# links them as usual.
#   veltrano_from_executable(<out var> <lib>...)
function(veltrano_from_executable out)
  set(items "")
  foreach(lib IN LISTS ARGN)
    list(APPEND items "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:VELTRANO_USES_EXECUTABLE>>>:${lib}>")
  endforeach()
  set(${out} ${items} PARENT_SCOPE)
endfunction()
