# Shared settings for every target of ours.

# ccache when it is installed, unless the configure line chose a launcher.
# Precompiled headers are only cached with this sloppiness, so a plain
# `ccache` launcher given by hand gets it as well.
find_program(VELLORIN_CCACHE ccache)
set(_vellorin_ccache_env
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime)
foreach(lang C CXX)
  if(NOT DEFINED CMAKE_${lang}_COMPILER_LAUNCHER AND VELLORIN_CCACHE)
    set(CMAKE_${lang}_COMPILER_LAUNCHER env ${_vellorin_ccache_env} ${VELLORIN_CCACHE})
  elseif(DEFINED CMAKE_${lang}_COMPILER_LAUNCHER)
    list(LENGTH CMAKE_${lang}_COMPILER_LAUNCHER _n)
    get_filename_component(_name "${CMAKE_${lang}_COMPILER_LAUNCHER}" NAME)
    if(_n EQUAL 1 AND _name STREQUAL "ccache")
      set(CMAKE_${lang}_COMPILER_LAUNCHER env ${_vellorin_ccache_env}
                                          ${CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
  endif()
endforeach()

set(_vellorin_sanitizer_options -fsanitize=address,undefined -fno-omit-frame-pointer)
if(VELLORIN_SANITIZE)
  list(APPEND _vellorin_sanitizer_options -fno-sanitize-recover=undefined)
endif()
# Fuzz builds instrument every library for coverage as well; the fuzz targets
# themselves add libFuzzer's main. Both options together give one build that
# serves the sanitizer tests and the fuzz targets, so the libraries are
# compiled once for both.
if(VELLORIN_FUZZ)
  list(APPEND _vellorin_sanitizer_options -fsanitize=fuzzer-no-link)
endif()
if(VELLORIN_SANITIZE OR VELLORIN_FUZZ)
  add_compile_options(${_vellorin_sanitizer_options})
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings as errors on our own code only. Also decides, once every folder is
# read and the links are known, which headers the target precompiles.
function(vellorin_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
                   CALL _vellorin_precompile [[${target}]])")
endfunction()

# One library per folder: every .cpp in the folder belongs to it. A folder
# with no sources yet gives no target.
function(vellorin_library target dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    vellorin_defaults(${target})
  endif()
endfunction()

# Every program a test runs; tools/test builds `test_programs`, not `all`.
function(vellorin_test_program target)
  set_property(GLOBAL APPEND PROPERTY VELLORIN_TEST_PROGRAMS ${target})
endfunction()

# Options of the test executables' own code (the code under test keeps the
# build type's). Full optimisation of test code buys nothing but compile time.
# The sanitizers watch the code under test, which the libraries hold, and the
# tests' calls into it; instrumenting the tests' own code as well triples its
# compile time. Test executables still link the sanitizer runtimes.
function(vellorin_test_code_options target)
  get_target_property(done ${target} VELLORIN_TEST_OPTIONS)
  if(done)
    return()
  endif()
  set_target_properties(${target} PROPERTIES VELLORIN_TEST_OPTIONS ON)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
  if(VELLORIN_SANITIZE OR VELLORIN_FUZZ)
    get_target_property(options ${target} COMPILE_OPTIONS)
    list(REMOVE_ITEM options ${_vellorin_sanitizer_options})
    # Nor does optimising it: clang's -O1 pipeline doubles the time of a test
    # file here, while its warnings do not depend on it (the plain build
    # compiles the tests at -O1 for g++'s flow-based warnings).
    list(APPEND options -O0)
    set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${options})
  endif()
  # g++ 12 reports false bounds and overlap errors inside inlined std::string
  # and std::vector code of optimised test builds (GCC bugs 105329, 105651),
  # and uninitialised members inside std::regex at -O1 with the sanitizers
  # (GCC bug 105616).
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread -Wno-maybe-uninitialized>)
endfunction()

# One test executable per area: every *_test.cpp in the folder.
function(vellorin_test_area name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  vellorin_defaults(${name})
  set_target_properties(${name} PROPERTIES VELLORIN_GTEST ON)
  vellorin_test_program(${name})
  vellorin_test_code_options(${name})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VELLORIN_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/../shared/samples")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# --- precompiled headers -----------------------------------------------------
# nlohmann-json and GoogleTest dominate the parsing time of the files that
# include them. Libraries that link nlohmann-json, even through another
# library, use it precompiled; test executables GoogleTest and nlohmann-json.

# True when `target` or anything it links publicly links nlohmann-json.
function(_vellorin_links_json target out)
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen "")
  while(pending)
    list(POP_FRONT pending t)
    # Private links of a static library reach its users as $<LINK_ONLY:…>
    # and bring no headers.
    if(t MATCHES "^\\$<TARGET_NAME_IF_EXISTS:([^>]+)>$")
      set(t ${CMAKE_MATCH_1})
    endif()
    if(t IN_LIST seen OR NOT TARGET "${t}")
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      set(t ${aliased})
    endif()
    if(t MATCHES "^nlohmann_json(::nlohmann_json)?$")
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND pending ${iface})
    endif()
  endwhile()
  set(${out} OFF PARENT_SCOPE)
endfunction()

# One precompiled header per kind, built by a host object library and reused
# by every target of that kind: gtest/gmock/json is compiled once for all the
# tests, json once for all the libraries. The hosts share their users' options
# (macros that the headers never read may differ).
function(_vellorin_pch_host host)
  if(TARGET ${host})
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/${host}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Builds the shared precompiled header.\n")
  add_library(${host} OBJECT ${source})
  target_compile_options(${host} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  set(headers ${ARGN})
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${host} PRIVATE ${headers})
endfunction()

function(_vellorin_precompile target)
  # A target built with other predefined macros (GTK's -pthread defines
  # _REENTRANT) cannot use the shared header; it sets VELLORIN_NO_PCH.
  get_target_property(no_pch ${target} VELLORIN_NO_PCH)
  if(no_pch)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(gtest ${target} VELLORIN_GTEST)
  if(gtest)
    _vellorin_pch_host(vellorin_test_pch <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
    vellorin_test_code_options(vellorin_test_pch)
    target_link_libraries(vellorin_test_pch PRIVATE GTest::gtest GTest::gmock
                                                    nlohmann_json::nlohmann_json)
    target_precompile_headers(${target} REUSE_FROM vellorin_test_pch)
  elseif(type MATCHES "_LIBRARY$" AND NOT type STREQUAL "INTERFACE_LIBRARY")
    _vellorin_links_json(${target} json)
    if(json)
      _vellorin_pch_host(vellorin_json_pch <nlohmann/json.hpp>)
      target_link_libraries(vellorin_json_pch PRIVATE nlohmann_json::nlohmann_json)
      target_precompile_headers(${target} REUSE_FROM vellorin_json_pch)
    endif()
  endif()
  # One-file programs gain nothing from a precompiled header.
endfunction()
