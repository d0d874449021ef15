# Build helpers shared by every library, test, fuzzer and benchmark.

set(QV_SANITIZE "" CACHE STRING "Sanitizers for the whole build: '', 'address,undefined' or 'thread'")
option(QV_LIBFUZZER "Fuzz targets as libFuzzer programs; every library instrumented for coverage, with ASan + UBSan (clang only)" OFF)
set(QV_FUZZ_RUNS 20000 CACHE STRING "Random inputs each fuzz target runs under ctest")
option(QV_BUILD_BENCHMARKS "Build the benchmarks (never run as tests)" ON)
option(QV_PRECOMPILED_HEADERS "Precompiled headers for the test programs and the largest libraries" ON)
option(QV_TEST_PER_CASE "One CTest test per GoogleTest case; otherwise one per test program, except those marked PER_CASE" OFF)

add_compile_options(-Wall -Wextra -Wpedantic)
# Qt's lower-case keyword macros (emit, signals, slots) would rewrite ordinary identifiers of any
# file compiled after a Qt header, as in a unity-build batch; Q_EMIT and the like still work.
add_compile_definitions(QT_NO_KEYWORDS)
# __FILE__ names a source relative to the source folder, the same in every clone: a unity batch
# includes its sources by absolute path, and the compiler cache would otherwise miss every batch
# whose code logs its file name in a fresh clone.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 reports -Wrestrict inside libstdc++'s own string code at -O3 (GCC bug 105329).
  add_compile_options(-Wno-restrict)
endif()
# LLVM's linker links a sanitized test program in a fifth of the GNU linker's time, and the test
# tree links some 250 programs: most of a warm build.
option(QV_USE_LLD "Link with ld.lld where it is installed" ON)
find_program(QV_LLD_PROGRAM ld.lld)
if(QV_USE_LLD AND QV_LLD_PROGRAM)
  add_link_options(-fuse-ld=lld)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_UNITY_BUILD)
  # A unity batch #includes its sources, so g++ takes a source's anonymous-namespace test fixture
  # for a header's and warns that the test classes derived from it have external linkage. Each
  # source is still its own main file in meaning; the warning says nothing there.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()
if(QV_LIBFUZZER)
  # libFuzzer steers by the coverage of the code under test, so every library is instrumented,
  # not only the harness, and runs under the sanitizers that turn silent faults into crashes.
  if(NOT CMAKE_C_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QV_LIBFUZZER needs clang for C and C++: "
                        "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(QV_SANITIZE MATCHES "thread")
    message(FATAL_ERROR "QV_LIBFUZZER runs with AddressSanitizer, not ThreadSanitizer")
  endif()
  if(NOT QV_SANITIZE)
    set(QV_SANITIZE address,undefined)
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(QV_SANITIZE)
  add_compile_options(-fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QV_SANITIZE})
endif()

set(QV_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)
set_property(GLOBAL PROPERTY QV_TSAN_TESTS "")

# Every test and fuzz process keeps its per-user folders (logs, defaults, caches) in the build
# folder (a test program under xdg/<program>, see qv_add_test), set by CTest itself, so neither a
# build, nor ctest, nor an IDE touches $HOME.
set(QV_TEST_XDG_DIR ${CMAKE_BINARY_DIR}/xdg)
set(QV_TEST_ENVIRONMENT
  XDG_STATE_HOME=${QV_TEST_XDG_DIR}/state
  XDG_CONFIG_HOME=${QV_TEST_XDG_DIR}/config
  XDG_DATA_HOME=${QV_TEST_XDG_DIR}/data
  XDG_CACHE_HOME=${QV_TEST_XDG_DIR}/cache)
foreach(kind state config data cache)
  file(MAKE_DIRECTORY ${QV_TEST_XDG_DIR}/${kind})
endforeach()
# GoogleTest programs also run at discovery, outside any CTest property: a launcher that sets
# the same environment (env replaces itself with the program) serves discovery and test runs.
find_program(QV_ENV_PROGRAM env REQUIRED)
set(QV_TEST_LAUNCHER ${QV_ENV_PROGRAM} ${QV_TEST_ENVIRONMENT})
# Fuzz targets and benchmarks set the same folders up themselves, being run outside CTest too.
set(QV_BUILD_FOLDER_PROCESS ${CMAKE_SOURCE_DIR}/tests/support/QVBuildFolderProcess.cpp)

# qv_path_definitions(<target> <NAME> <path> [<NAME> <path>...]): defines each NAME in the
# target's sources as QVBuildTreePath("<path relative to the target's folder>"), a const char*
# (tests/support/QVBuildTreePath.h, included for them). Paths may be generator expressions such as
# $<TARGET_FILE:other>. No absolute path enters the compile command, so the compiler cache warmed
# by one checkout serves every other.
function(qv_path_definitions target)
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR odd "${n} % 2")
  if(n EQUAL 0 OR odd)
    message(FATAL_ERROR "qv_path_definitions(${target}): expected NAME path pairs")
  endif()
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} name)
    list(GET args ${j} path)
    target_compile_definitions(${target} PRIVATE
      "${name}=QVBuildTreePath(\"$<PATH:RELATIVE_PATH,${path},$<TARGET_FILE_DIR:${target}>>\")")
  endforeach()
  get_target_property(done ${target} QV_BUILD_TREE_PATH_INCLUDED)
  if(NOT done)
    target_compile_options(${target} PRIVATE "SHELL:-include ${CMAKE_SOURCE_DIR}/tests/support/QVBuildTreePath.h")
    set_target_properties(${target} PROPERTIES QV_BUILD_TREE_PATH_INCLUDED ON)
  endif()
endfunction()

# Make every header of SOURCE_DIRS reachable as <PREFIX/Header.h> through forwarding headers.
function(qv_expose_headers target prefix)
  foreach(dir IN LISTS ARGN)
    file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.hpp)
    foreach(h IN LISTS headers)
      get_filename_component(name ${h} NAME)
      set(out ${QV_GENERATED_INCLUDE_DIR}/${prefix}/${name})
      # Relative, so the header reads the same in every checkout (the compiler cache hashes it).
      get_filename_component(out_dir ${out} DIRECTORY)
      file(RELATIVE_PATH target_path ${out_dir} ${h})
      set(content "#pragma once\n#include \"${target_path}\"\n")
      if(EXISTS ${out})
        file(READ ${out} old)
      else()
        set(old "")
      endif()
      if(NOT old STREQUAL content)
        file(WRITE ${out} "${content}")
      endif()
    endforeach()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${QV_GENERATED_INCLUDE_DIR})
  else()
    target_include_directories(${target} PUBLIC ${QV_GENERATED_INCLUDE_DIR})
  endif()
endfunction()

# qv_add_library(<target> [SHARED|STATIC] PREFIX <include prefix> DIRS <source folders...>
#                [LIBS <public deps...>] [PRIVATE_LIBS <private deps...>])
# Sources are every *.c/*.cpp of DIRS (not recursive); headers are exposed as <PREFIX/Name.h>.
function(qv_add_library target)
  cmake_parse_arguments(A "SHARED;STATIC" "PREFIX" "DIRS;LIBS;PRIVATE_LIBS" ${ARGN})
  set(kind SHARED)
  if(A_STATIC)
    set(kind STATIC)
  endif()
  set(sources "")
  foreach(dir IN LISTS A_DIRS)
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND sources ${s})
  endforeach()
  set(absdirs "")
  foreach(dir IN LISTS A_DIRS)
    list(APPEND absdirs ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  endforeach()
  if(NOT sources)
    # Headers only so far: still a target others can link to.
    add_library(${target} INTERFACE)
    qv_expose_headers(${target} ${A_PREFIX} ${absdirs})
    target_link_libraries(${target} INTERFACE ${A_LIBS})
    return()
  endif()
  add_library(${target} ${kind} ${sources})
  qv_expose_headers(${target} ${A_PREFIX} ${absdirs})
  target_link_libraries(${target} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  if(kind STREQUAL "SHARED")
    # Its static twin, of the same objects and linking the twins of the tree's libraries it links,
    # for a program that must run without them (the display driver); built only where used.
    add_library(${target}_static STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${target}>)
    set(static_libs "")
    foreach(lib IN LISTS A_LIBS A_PRIVATE_LIBS)
      list(APPEND static_libs "$<IF:$<TARGET_EXISTS:${lib}_static>,${lib}_static,${lib}>")
    endforeach()
    target_link_libraries(${target}_static PUBLIC ${static_libs})
    target_include_directories(${target}_static PUBLIC ${QV_GENERATED_INCLUDE_DIR})
  endif()
endfunction()

# Sources that cannot share a unity-build batch (names in anonymous namespaces that another file
# of the target also defines, or headers whose macros break others, such as Xlib's) compile on
# their own. Paths are relative to the calling folder, which must be the one that adds the target.
function(qv_unity_alone)
  foreach(file IN LISTS ARGN)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# Precompiled headers. The headers every test program parses (GoogleTest, gmock and the standard
# library) are compiled once, in a program of their own built with the same flags as the tests,
# and every test program reuses that one header. ccache caches compilations that use it only with
# the sloppiness below, which the compiler launcher sets.
set(QV_COMMON_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
  <functional> <map> <memory> <mutex> <optional> <set> <string> <string_view> <thread>
  <unordered_map> <utility> <variant> <vector>)
# Under the sanitizers a test program's own code compiles at -O0: it runs little of the time
# (the libraries it tests keep the tree's optimisation) and -O0 takes about a third less compile
# time than -O1 on a GoogleTest file with AddressSanitizer.
function(qv_test_optimisation target)
  if(QV_SANITIZE AND NOT QV_LIBFUZZER)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

function(qv_use_test_pch target)
  if(NOT QV_PRECOMPILED_HEADERS OR QV_LIBFUZZER)
    return()
  endif()
  if(NOT TARGET qv_test_pch)
    add_executable(qv_test_pch ${CMAKE_SOURCE_DIR}/tests/support/QVTestPrecompiled.cpp)
    target_link_libraries(qv_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    # Test programs are C++ only.
    target_precompile_headers(qv_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${QV_COMMON_STD_HEADERS})
    set_target_properties(qv_test_pch PROPERTIES EXCLUDE_FROM_ALL ON)
    qv_test_optimisation(qv_test_pch)
    # Qt's targets compile their users as position-independent code, and clang reuses a
    # precompiled header only under the same code model: the header and every test take -fPIC.
    target_compile_options(qv_test_pch PRIVATE -fPIC)
  endif()
  target_compile_options(${target} PRIVATE -fPIC)
  target_precompile_headers(${target} REUSE_FROM qv_test_pch)
endfunction()

# qv_add_test(<target> SOURCES <files...> [LIBS <deps...>] [TSAN] [SERIAL] [PER_CASE] [COST <seconds>] [LOCK <name>])
# A GoogleTest executable registered with CTest; TSAN also puts it in the ThreadSanitizer run.
# The program runs as one CTest test: a sanitized process takes 0.1-0.4 s to start and to check
# for leaks at exit, which a process per case would pay over a thousand times. PER_CASE (or
# QV_TEST_PER_CASE for the whole tree) gives each case a process and a CTest test of its own, for
# programs whose cases need a fresh process (the toolkit's platform, the tablet edition).
# SERIAL runs its tests while no other test runs (for tests that measure rates on real links).
# COST is a rough run time of each of its tests: CTest starts the costliest first, so long tests
# overlap the short ones even on a fresh clone, before CTest has recorded any times of its own.
# LOCK names a resource its tests share with other tests of that lock, never at the same time
# (for tests that start or end this user's programs by bundle identifier on a shared display).
# OWN_NETWORK runs each of its programs in a network namespace of its own (see below).
function(qv_add_test target)
  cmake_parse_arguments(A "TSAN;SERIAL;PER_CASE;OWN_NETWORK" "COST;LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  qv_test_optimisation(${target})
  qv_use_test_pch(${target})
  if(QV_LIBFUZZER)
    # The fuzzing build is for the fuzz targets; its tests build only when asked for.
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  # One label per test: a list would be split into separate property arguments.
  set(label unit)
  if(A_TSAN)
    set(label tsan)
    set_property(GLOBAL APPEND PROPERTY QV_TSAN_TESTS ${target})
  endif()
  # Each program gets per-user folders of its own (<build>/xdg/<program>/...), so what one writes
  # (defaults, caches, logs) is never read by another program of the same run or a later one.
  # Folders a caller set in QV_TEST_LAUNCHER itself are kept.
  set(launcher "")
  foreach(item IN LISTS QV_TEST_LAUNCHER)
    foreach(kind STATE CONFIG DATA CACHE)
      string(TOLOWER ${kind} folder)
      if(item STREQUAL "XDG_${kind}_HOME=${QV_TEST_XDG_DIR}/${folder}")
        set(item "XDG_${kind}_HOME=${QV_TEST_XDG_DIR}/${target}/${folder}")
        file(MAKE_DIRECTORY ${QV_TEST_XDG_DIR}/${target}/${folder})
      endif()
    endforeach()
    list(APPEND launcher "${item}")
  endforeach()
  # OWN_NETWORK: the program runs in a network namespace of its own (tests/support/own-network.sh),
  # for tests whose programs listen on the product's fixed ports or watch the machine's network
  # (a network interface with the system's reachability), so that their result does not depend
  # on the machine's network. Where namespaces are not allowed, such tests take turns: through a
  # CTest lock when that is known here (so none waits in a slot), else through the script's lock
  # file.
  set(locks ${A_LOCK})
  if(A_OWN_NETWORK)
    if(NOT DEFINED QV_NETWORK_NAMESPACES)
      execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/tests/support/own-network.sh --check RESULT_VARIABLE status
        OUTPUT_QUIET ERROR_QUIET)
      if(status EQUAL 0)
        set(QV_NETWORK_NAMESPACES ON CACHE INTERNAL "Tests may run programs in network namespaces of their own")
      else()
        set(QV_NETWORK_NAMESPACES OFF CACHE INTERNAL "Tests may run programs in network namespaces of their own")
        message(STATUS "Network namespaces are not allowed: tests with programs on fixed ports take turns")
      endif()
    endif()
    list(APPEND launcher ${CMAKE_SOURCE_DIR}/tests/support/own-network.sh ${CMAKE_BINARY_DIR}/own-network.lock)
    if(NOT QV_NETWORK_NAMESPACES)
      list(APPEND locks own-network)
    endif()
  endif()
  set(lock "")
  if(locks)
    set(lock RESOURCE_LOCK "${locks}")
  endif()
  # Read by gtest_discover_tests for discovery and for every test it adds.
  if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
    set_target_properties(${target} PROPERTIES TEST_LAUNCHER "${launcher}")
  else()
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  endif()
  # Discovery when ctest runs, not after each build: building never starts a test program.
  set(serial FALSE)
  if(A_SERIAL)
    set(serial TRUE)
  endif()
  set(cost 0)
  if(A_COST)
    set(cost ${A_COST})
  endif()
  # Test programs ask for the log on standard output (a program's is silent by default): tests
  # read log lines there, and a failed case's output shows what led to it.
  if(QV_TEST_PER_CASE OR A_PER_CASE)
    gtest_discover_tests(${target} TEST_PREFIX ${target}. EXTRA_ARGS -logToStdout PROPERTIES LABELS ${label}
      RUN_SERIAL ${serial} COST ${cost} ${lock} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST)
  else()
    # Only failures are printed in full; a failed case does not stop the ones after it.
    add_test(NAME ${target} COMMAND ${launcher} $<TARGET_FILE:${target}> --gtest_brief=1 -logToStdout)
    set_tests_properties(${target} PROPERTIES LABELS ${label} RUN_SERIAL ${serial} COST ${cost} ${lock})
  endif()
endfunction()

# qv_add_fuzzer(<target> SOURCES <files...> [LIBS <deps...>] [CORPUS <folder>] [RUNS <n>])
# The sources define LLVMFuzzerTestOneInput. With libFuzzer it is a real fuzzer; otherwise a
# standalone driver replays the corpus and QV_FUZZ_RUNS seeded mutations of it under CTest, or
# RUNS of them for a target whose every input costs a connection, a thread or a server round.
# Either way the process keeps its per-user folders in the build folder with logging off
# (tests/support/QVBuildFolderProcess.cpp), and fuzz/support/QVFuzzSupport.h gives it scratch files there.
function(qv_add_fuzzer target)
  cmake_parse_arguments(A "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  set(support ${QV_BUILD_FOLDER_PROCESS})
  if(QV_LIBFUZZER)
    add_executable(${target} ${A_SOURCES} ${support})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    # The driver is the same in every target: compiled once for all of them.
    if(NOT TARGET qv_fuzz_main)
      add_library(qv_fuzz_main OBJECT ${CMAKE_SOURCE_DIR}/fuzz/StandaloneFuzzMain.cpp)
    endif()
    add_executable(${target} ${A_SOURCES} ${support} $<TARGET_OBJECTS:qv_fuzz_main>)
  endif()
  target_link_libraries(${target} PRIVATE ${A_LIBS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/support)
  qv_path_definitions(${target}
    QV_BUILD_XDG_DIR ${QV_TEST_XDG_DIR} QV_FUZZ_SCRATCH_DIR ${CMAKE_BINARY_DIR}/fuzz-scratch)
  # The campaign script finds every target and its seeds here.
  set(line "${target}\t$<TARGET_FILE:${target}>\t${A_CORPUS}\n")
  set_property(GLOBAL APPEND_STRING PROPERTY QV_FUZZ_TARGET_LINES "${line}")
  if(NOT QV_LIBFUZZER)
    set(runs ${QV_FUZZ_RUNS})
    if(A_RUNS AND A_RUNS LESS runs)
      set(runs ${A_RUNS})
    endif()
    set(args -runs=${runs})
    if(A_CORPUS)
      list(APPEND args ${A_CORPUS})
    endif()
    add_test(NAME ${target} COMMAND ${target} ${args})
    # Seeded mutation runs take longer than most tests: they start first (see qv_add_test's COST).
    set_tests_properties(${target} PROPERTIES LABELS "fuzz" TIMEOUT 600 COST 30
      ENVIRONMENT "${QV_TEST_ENVIRONMENT}")
  endif()
endfunction()

# Writes <build>/fuzz-targets.tsv: name, program and seed folder of every fuzz target.
function(qv_finish_fuzz_targets)
  get_property(lines GLOBAL PROPERTY QV_FUZZ_TARGET_LINES)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.tsv CONTENT "${lines}")
endfunction()

# qv_add_benchmark(<target> SOURCES <files...> [LIBS <deps...>]): built by default, never run by CTest.
# Like a fuzz target, a benchmark keeps its per-user folders in the build folder with logging off.
# qv_add_benchmark(<target> SOURCES <files...> [LIBS <deps...>] [MAIN_BUNDLE <bundle folder>])
# MAIN_BUNDLE gives the program a main of its own that makes that bundle its main bundle; others
# end with BENCHMARK_MAIN().
function(qv_add_benchmark target)
  cmake_parse_arguments(A "" "MAIN_BUNDLE" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${A_SOURCES} ${QV_BUILD_FOLDER_PROCESS})
  target_link_libraries(${target} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  # A sanitizer tree only compiles a benchmark (so it cannot rot) and never runs it: -O0 halves
  # that compile. Fuzz targets keep the tree's -O1, since their harnesses inline library code
  # that runs 20,000 times (-O0 doubled their run time).
  qv_test_optimisation(${target})
  # Nor does its own code need the sanitizers' instrumentation, which takes a third of that
  # compile; the link still brings in the runtime the sanitized libraries call.
  if(QV_SANITIZE AND NOT QV_LIBFUZZER)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
  endif()
  qv_path_definitions(${target} QV_BUILD_XDG_DIR ${QV_TEST_XDG_DIR})
  if(A_MAIN_BUNDLE)
    # A main that makes the bundle the process's main bundle before any benchmark runs.
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/benchmarks/support/MainBundleBenchmarkMain.cpp)
    qv_path_definitions(${target} QV_BENCH_BUNDLE ${A_MAIN_BUNDLE})
    target_link_libraries(${target} PRIVATE PlatformBase)
  endif()
  if(QV_LIBFUZZER)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# A target that builds only the tests marked TSAN (used by the ThreadSanitizer build).
function(qv_finish_tsan_target)
  get_property(tests GLOBAL PROPERTY QV_TSAN_TESTS)
  add_custom_target(qv_tsan_tests)
  if(tests)
    add_dependencies(qv_tsan_tests ${tests})
  endif()
endfunction()

# The sanitizer trees compile at -O1, which takes about 60 % of -O2's time; the compute-bound
# libraries the tests spend their time in (codec, FastLZ, capture) keep -O2 there.
function(qv_keep_optimized target)
  get_target_property(type ${target} TYPE)
  if(QV_SANITIZE AND NOT type STREQUAL "INTERFACE_LIBRARY")
    target_compile_options(${target} PRIVATE -O2)
  endif()
endfunction()
