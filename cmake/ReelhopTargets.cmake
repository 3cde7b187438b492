# Compiler flags and the helpers that every folder uses to declare its library, tests and benchmarks.
set(REELHOP_WARNINGS -Wall -Wextra -Wno-unused-parameter)
# clang reports GCC 12's standard library calling its own deprecated std::get_temporary_buffer (in
# std::stable_sort) at every use; the include check, compiled with GCC, still reports deprecated
# calls of the project's own code.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND REELHOP_WARNINGS -Wno-deprecated-declarations)
endif()
# GCC 12's flow-based checks misread the standard library's own std::variant, std::optional and
# std::string code once it is inlined by the optimiser or instrumented for ThreadSanitizer (moves of
# a variant "may be used uninitialized", string concatenation "overlaps", vector inserts
# "overread"). The AddressSanitizer build, which compiles everything, keeps every check.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(reelhop_gcc12_false_positives
    -Wno-maybe-uninitialized -Wno-restrict -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  if(REELHOP_TSAN)
    list(APPEND REELHOP_WARNINGS ${reelhop_gcc12_false_positives})
  else()
    list(JOIN reelhop_gcc12_false_positives ";" joined)
    list(APPEND REELHOP_WARNINGS "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${joined}>")
  endif()
endif()

if(REELHOP_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  # libstdc++'s bounds checks: operator[], front(), back(), pop_back() and their kin on vectors,
  # strings, arrays, spans and deques abort on an index past size() (plain AddressSanitizer sees
  # such a write only past the heap block, not inside a vector's spare capacity).
  # Its vector annotations (_GLIBCXX_SANITIZE_VECTOR, spare capacity poisoned) cannot be used here:
  # an executable exports its own copy of every template member that a shared library it loads also
  # defines, so the prebuilt C++ libraries bind to the programs' annotated out-of-line members
  # (growth, reallocation) while their inline ones (push_back without growth) write into the
  # poisoned capacity unannotated. Every program that loads OpenCV's image codecs fails before main:
  # libproj (under GDAL) fills a vector of strings in its static constructors, and the next growth,
  # in our annotated copy, reads the elements it wrote (container-overflow); a suppression
  # (interceptor_via_lib) covers only its memcpy, not that read. The prebuilt gtest library does the
  # same at test registration (std::vector<int> in TestSuite::AddTestInfo).
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  # Programs link as fixed-position executables: no dynamic relocation per instrumented global and
  # per check site, which made each test program a third larger (and slower to link and load).
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(REELHOP_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# In the sanitizer builds the test programs' own files (and the precompiled header they share)
# compile without optimisation, in about half the compile time; the libraries under test keep the
# build type's level, and a test program spends its time in them, so it runs as fast.
option(REELHOP_TEST_O0 "In the sanitizer builds, compile the test programs' own files at -O0" ON)
set(REELHOP_TEST_OPT "")
if(REELHOP_TEST_O0 AND (REELHOP_SANITIZE OR REELHOP_TSAN))
  set(REELHOP_TEST_OPT -O0)
endif()
# Tests build their fixtures' options with designated initialisers that name only the members a
# case sets; GCC 12 and clang 19 still call the members left out "missing".
list(APPEND REELHOP_TEST_OPT -Wno-missing-field-initializers)

# The usual run times (seconds, per entry - a sharded program's whole time divided by its shards -
# AddressSanitizer build, six busy cores) of the programs that take longest: ctest -j starts the
# costliest entries first. Without them a clean clone, which has no timings of earlier runs, starts
# the entries in the order of the folders, and on two cores the headless app run began 163rd of 168
# and ran on alone at the end (so did the layout check's program, the longest of all, until it had a
# cost). A program's own COST wins.
set(REELHOP_TEST_COSTS
  discover_tests=54 accounts_tests=33 api_tests=30 app_tests=31 sharing_tests=35 lists_tests=40
  feed_tests=39 inbox_tests=28 messaging_tests=26 songs_tests=25 capture_tests=24 media_tests=24
  shell_tests=30 sample_service_tests=62 content_concurrency_tests=25 platform_media_tests=23
  media_concurrency_tests=15 layout_tests=115 journeys_tests=75)

# reelhop_library(<name> [DEPS <public targets>...] [PRIVATE_DEPS <targets>...])
# Builds every .cpp of the calling folder into the static library reelhop_<name>.
function(reelhop_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # Headers only so far.
    add_library(reelhop_${name} INTERFACE)
    target_include_directories(reelhop_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(reelhop_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(reelhop_${name} STATIC ${sources})
  target_include_directories(reelhop_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(reelhop_${name} PRIVATE ${REELHOP_WARNINGS})
  target_link_libraries(reelhop_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# reelhop_test_support(<name>...): the shared test fixtures of tests/support/<name> (net: the loopback
# servers and the service double; media: synthetic media and the decoding oracle), added by the first
# test folder that asks for them.
function(reelhop_test_support)
  foreach(name IN LISTS ARGN)
    if(NOT TARGET reelhop_testsupport_${name})
      add_subdirectory(${CMAKE_SOURCE_DIR}/tests/support/${name} ${CMAKE_BINARY_DIR}/tests/support/${name})
    endif()
  endforeach()
endfunction()

# reelhop_test(<name> SOURCES <files>... [LIBS <targets>...] [LABELS <labels>...] [TIMEOUT <s>]
#              [SHARDS <n>] [COST <s>])
# One GoogleTest program, run by ctest as one process: every case of the program in one run (the
# fixtures reset the process-wide state between cases), so a program's start, its suite fixtures
# and its sanitizer set-up are paid once rather than once per case. SHARDS splits a long program
# into n ctest entries (<name>/shard-<i>, GoogleTest's own sharding) that run side by side. Each
# run prints every case's name and result and writes them to build/test-results/<entry>.xml.
# TIMEOUT is per entry (default 1800 s). LABELS concurrency also puts the program in the
# ThreadSanitizer build (target reelhop_concurrency_tests). COST is the program's usual run time in
# seconds per entry (default: its line in REELHOP_TEST_COSTS, else 0).
function(reelhop_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT OR ARG_TIMEOUT LESS 1800)
    set(ARG_TIMEOUT 1800)
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 0)
    foreach(entry IN LISTS REELHOP_TEST_COSTS)
      if(entry MATCHES "^${name}=([0-9.]+)$")
        set(ARG_COST ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${REELHOP_WARNINGS} ${REELHOP_TEST_OPT})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} reelhop_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # GoogleTest's headers dominate a test file's compile time: parse them once for all tests.
  if(TARGET reelhop_test_pch)
    target_precompile_headers(${name} REUSE_FROM reelhop_test_pch)
  else()
    target_compile_options(${name} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/pch/TestPrelude.h)
  endif()
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  set(results ${CMAKE_BINARY_DIR}/test-results)
  if(ARG_SHARDS EQUAL 1)
    add_test(NAME ${name} COMMAND ${name} --gtest_output=xml:${results}/${name}.xml)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST}
      ENVIRONMENT "REELHOP_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  else()
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${name}/shard-${i} COMMAND ${name} --gtest_output=xml:${results}/${name}.shard-${i}.xml)
      set_tests_properties(${name}/shard-${i} PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST}
        ENVIRONMENT "REELHOP_SOURCE_DIR=${CMAKE_SOURCE_DIR};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${i}")
    endforeach()
  endif()
  if("concurrency" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY REELHOP_CONCURRENCY_TESTS ${name})
  endif()
endfunction()

# reelhop_bench(<name> SOURCES <files>... [LIBS <targets>...])
function(reelhop_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${REELHOP_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
