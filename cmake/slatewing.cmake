# Shared build conventions.
#
# A subsystem folder is one static library made of every *.cpp in it;
# *_win32.cpp files only join the Windows build and *_posix.cpp files only the
# native one. Every tests/*_test.cpp becomes its own GoogleTest executable
# (*_win32_test.cpp: Windows only, *_native_test.cpp: native only), run per
# case natively and per executable under Wine, every
# bench/*_bench.cpp a Google Benchmark executable (native only) and every
# fuzz/*_fuzz.cpp a libFuzzer target (fuzz preset) that the native build also
# replays over its seed corpus in fuzz/corpus/<name>/.

include_guard(GLOBAL)

if(WIN32)
  set(SLATEWING_WINDOWS ON)
else()
  set(SLATEWING_WINDOWS OFF)
endif()

# The program's executable is named so; its own-name check and the tools that
# look for it take the name from here.
set(SLATEWING_PROGRAM_NAME slatewing-orlen)
set(SLATEWING_PROGRAM_FILE ${SLATEWING_PROGRAM_NAME}.exe)

# --- header-only dependencies, staged so the cross build never sees /usr/include
set(SLATEWING_DEPS_INCLUDE ${CMAKE_BINARY_DIR}/_deps-include)
file(MAKE_DIRECTORY ${SLATEWING_DEPS_INCLUDE})
set(staged boost nlohmann rapidjson rapidxml spdlog fmt)
# A link left from an earlier list would let a file include what no longer belongs.
file(GLOB links ${SLATEWING_DEPS_INCLUDE}/*)
foreach(link IN LISTS links)
  get_filename_component(name ${link} NAME)
  if(NOT name IN_LIST staged)
    file(REMOVE ${link})
  endif()
endforeach()
foreach(entry IN LISTS staged)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "missing /usr/include/${entry}: run scripts/setup")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${SLATEWING_DEPS_INCLUDE}/${entry} SYMBOLIC)
endforeach()

add_library(slatewing_deps INTERFACE)
target_include_directories(slatewing_deps SYSTEM INTERFACE ${SLATEWING_DEPS_INCLUDE})
target_compile_definitions(slatewing_deps INTERFACE
  BOOST_ASIO_NO_DEPRECATED FMT_HEADER_ONLY RAPIDJSON_HAS_STDSTRING=1
  # Asio picks its aligned-allocation path by what was included first; pin it
  # so every file allocates and frees handlers the same way.
  BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC)
if(SLATEWING_WINDOWS)
  target_compile_definitions(slatewing_deps INTERFACE
    WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
    _WIN32_WINNT=0x0A00 NTDDI_VERSION=0x0A000006)
  target_link_libraries(slatewing_deps INTERFACE ws2_32 mswsock)
endif()

# --- project-wide compile options
add_library(slatewing_options INTERFACE)
target_include_directories(slatewing_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(slatewing_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
target_compile_definitions(slatewing_options INTERFACE
  SLATEWING_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
if(SLATEWING_SANITIZE AND NOT SLATEWING_WINDOWS)
  target_compile_options(slatewing_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -O1)
  target_link_options(slatewing_options INTERFACE -fsanitize=address,undefined)
endif()
if(SLATEWING_FUZZ)
  # Every sanitizer report ends the run as a crash: UBSan alone would print
  # and go on, and the run would count as clean.
  target_compile_options(slatewing_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(slatewing_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
target_link_libraries(slatewing_options INTERFACE slatewing_deps)

# --- test framework
if(NOT SLATEWING_FUZZ)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
  enable_testing()
endif()
if(NOT SLATEWING_WINDOWS AND NOT SLATEWING_FUZZ)
  find_package(benchmark REQUIRED)
endif()

function(slatewing_collect_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(kept)
  foreach(f IN LISTS all)
    if(f MATCHES "_win32\\.cpp$" AND NOT SLATEWING_WINDOWS)
      continue()
    endif()
    if(f MATCHES "_posix\\.cpp$" AND SLATEWING_WINDOWS)
      continue()
    endif()
    list(APPEND kept ${f})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# slatewing_add_tests(<prefix> <dir> LIBS <libs...>)
function(slatewing_add_tests prefix dir)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  if(SLATEWING_FUZZ)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    if(name MATCHES "_win32_test$" AND NOT SLATEWING_WINDOWS)
      continue()
    endif()
    if(name MATCHES "_native_test$" AND SLATEWING_WINDOWS)
      continue()
    endif()
    set(target ${prefix}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${T_LIBS} slatewing_options GTest::gtest_main GTest::gmock)
    if(SLATEWING_WINDOWS)
      # Under Wine every process start costs most of a second, so each
      # executable is one ctest entry; its output names any failing case.
      add_test(NAME ${prefix}.${name} COMMAND ${target} --gtest_brief=1)
      set_tests_properties(${prefix}.${name} PROPERTIES TIMEOUT 300)
    else()
      gtest_discover_tests(${target}
        TEST_PREFIX "${prefix}."
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT 120)
    endif()
  endforeach()
endfunction()

# slatewing_add_benches(<prefix> <dir> LIBS <libs...>)
function(slatewing_add_benches prefix dir)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  if(SLATEWING_WINDOWS OR SLATEWING_FUZZ)
    return()
  endif()
  file(GLOB benches CONFIGURE_DEPENDS ${dir}/*_bench.cpp)
  foreach(src IN LISTS benches)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${prefix}_${name} ${src})
    target_link_libraries(${prefix}_${name} PRIVATE ${B_LIBS} slatewing_options benchmark::benchmark_main)
    set_target_properties(${prefix}_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
endfunction()

# slatewing_add_fuzzers(<prefix> <dir> LIBS <libs...>)
function(slatewing_add_fuzzers prefix dir)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  if(SLATEWING_WINDOWS)
    return()
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/*_fuzz.cpp)
  foreach(src IN LISTS fuzzers)
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}_${name})
    if(SLATEWING_FUZZ)
      add_executable(${target} ${src})
      target_link_libraries(${target} PRIVATE ${F_LIBS} slatewing_options)
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
      set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
      # scripts/fuzz finds each target's committed seeds here.
      file(WRITE ${CMAKE_BINARY_DIR}/fuzz-seeds/${target} "${dir}/corpus/${name}\n")
    else()
      # Replays the seed corpus (on a stack the size of the Windows main
      # thread) so every target keeps building and its seeds keep passing.
      add_executable(${target}_replay ${src} ${PROJECT_SOURCE_DIR}/base/testing/fuzz_replay_main.cpp)
      target_link_libraries(${target}_replay PRIVATE ${F_LIBS} slatewing_options)
      add_test(NAME ${prefix}.fuzz_replay.${name}
        COMMAND ${target}_replay ${dir}/corpus/${name})
    endif()
  endforeach()
endfunction()

# slatewing_subsystem(<name> [DEPS <libs...>] [WIN32_LIBS <libs...>])
# Builds lib slatewing_<name> from <name>/*.cpp plus its tests, benches and fuzzers.
function(slatewing_subsystem name)
  cmake_parse_arguments(S "" "" "DEPS;WIN32_LIBS;TEST_LIBS" ${ARGN})
  set(lib slatewing_${name})
  slatewing_collect_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    target_link_libraries(${lib} PUBLIC ${S_DEPS} slatewing_options)
    if(SLATEWING_WINDOWS AND S_WIN32_LIBS)
      target_link_libraries(${lib} PUBLIC ${S_WIN32_LIBS})
    endif()
  else()
    add_library(${lib} INTERFACE)
    target_link_libraries(${lib} INTERFACE ${S_DEPS} slatewing_options)
  endif()
  slatewing_add_tests(${name} ${CMAKE_CURRENT_SOURCE_DIR}/tests LIBS ${lib} ${S_TEST_LIBS})
  slatewing_add_benches(${name} ${CMAKE_CURRENT_SOURCE_DIR}/bench LIBS ${lib} ${S_TEST_LIBS})
  slatewing_add_fuzzers(${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz LIBS ${lib} ${S_TEST_LIBS})
endfunction()

# slatewing_owns_desktop(<test...>)
# Tests that show windows, take the focus or inject input share one Wine
# desktop; ctest runs them one at a time so none types into another's window.
function(slatewing_owns_desktop)
  if(SLATEWING_WINDOWS)
    set_property(TEST ${ARGN} APPEND PROPERTY RESOURCE_LOCK wine_desktop)
  endif()
endfunction()
