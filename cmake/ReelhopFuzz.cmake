# libFuzzer builds: -DREELHOP_FUZZ=ON (clang only; off by default) instruments every library for
# coverage under AddressSanitizer and UndefinedBehaviorSanitizer and adds the fuzz targets of fuzz/.
# ./scripts/fuzz configures build/fuzz this way and builds only the target reelhop_fuzzers.
option(REELHOP_FUZZ "Build the libFuzzer targets under fuzz/ (clang only)" OFF)
if(REELHOP_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "REELHOP_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                      -Wno-unknown-warning-option)  # GCC-only warning options of the shared flags
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  # The targets link libraries that the layers below define; CMake resolves the names later.
  add_subdirectory(${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
endif()
