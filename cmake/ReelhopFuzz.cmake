# libFuzzer builds: -DREELHOP_FUZZ=ON (clang only; off by default) compiles for coverage under
# AddressSanitizer and UndefinedBehaviorSanitizer and adds the fuzz targets of fuzz/, which compile
# only the files of the layers that they reach (fuzz/CMakeLists.txt). ./scripts/fuzz configures
# build/fuzz this way and builds only the target reelhop_fuzzers. The AddressSanitizer tree
# (REELHOP_SANITIZE) builds the same targets' entries as corpus replays instead.
option(REELHOP_FUZZ "Build the libFuzzer targets under fuzz/ (clang only)" OFF)
if(REELHOP_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "REELHOP_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                      -Wno-unknown-warning-option)  # GCC-only warning options of the shared flags
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  # The targets are made once the layers below have defined their libraries (fuzz/CMakeLists.txt).
  add_subdirectory(${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
elseif(REELHOP_SANITIZE)
  # The AddressSanitizer tree replays every target's seed corpus through the target's entry (no
  # coverage build: fuzz/ReplayMain.cpp, ctest entries fuzz_replay_<name>, label "fuzz").
  set(REELHOP_FUZZ_REPLAY ON)
  add_subdirectory(${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
endif()
