# What keeps a clean build cheap: the compiler cache, unity batches, a fast linker and lean links.
# docs/ARCHITECTURE.md ("Build cost") has the measurements behind each setting.

# ccache for every compile. The settings let a clone in another folder hit the cache that any other
# checkout on the machine warmed: paths under the source root are rewritten relative to the build
# folder, the working directory is not hashed, precompiled headers are accepted, and debug
# information and __FILE__ name files relative to the source root (a unity batch includes its files
# by absolute path).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(reelhop_launcher /usr/bin/env
    CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
    CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    "CCACHE_IGNOREOPTIONS=--param=ggc-min-heapsize=*"
    ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${reelhop_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${reelhop_launcher})
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
endif()

# GCC collects the garbage of its own heap once the heap passes an eighth of the memory, at most
# 128 MB; from 512 MB on, a file's compile collects once or twice instead of many times: 13 % less
# CPU for the include check's files, 12-15 % for a sanitizer batch of test files, for up to 384 MB
# more memory per compile (a test batch 0.85 to 1.08 GB). The output does not change, so the
# compiler cache leaves the option out of its key (CCACHE_IGNOREOPTIONS above) and the results of
# builds without it still serve.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-heapsize=524288)
endif()

# The include check: every translation unit compiled alone, parsed and checked but not compiled to
# code (-fsyntax-only, no sanitizer), so a file that leans on an include of a neighbour in its unity
# batch still fails. scripts/syntax-check (a step of ./scripts/test) builds build/check this way:
# libraries and programs are only touched, not linked, since there is nothing to link. The
# precompiled header of the tests is still built, since the test files use it as in every build.
option(REELHOP_SYNTAX_CHECK "Check that every file compiles alone, without building anything" OFF)
if(REELHOP_SYNTAX_CHECK)
  if(REELHOP_SANITIZE OR REELHOP_TSAN)
    message(FATAL_ERROR "REELHOP_SYNTAX_CHECK checks files without sanitizers")
  endif()
  set(REELHOP_UNITY OFF)
  add_compile_options($<$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,reelhop_test_pch>>:-fsyntax-only>)
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_FINISH "")
    set(CMAKE_${lang}_LINK_EXECUTABLE "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_CREATE_SHARED_LIBRARY "<CMAKE_COMMAND> -E touch <TARGET>")
  endforeach()
  # A file that a unity build compiles first in each batch it is in sees nothing of a neighbour:
  # that build checks it alone already. REELHOP_SYNTAX_CHECK_SPARED names a list of such files,
  # one "<target>|<file>" a line (scripts/syntax-check writes it from the sanitizer tree's batches),
  # and the check leaves them out.
  set(REELHOP_SYNTAX_CHECK_SPARED "" CACHE FILEPATH "Files a unity build compiles alone (see scripts/syntax-check)")
  if(REELHOP_SYNTAX_CHECK_SPARED)
    function(reelhop_spare_checked_files)
      file(STRINGS "${REELHOP_SYNTAX_CHECK_SPARED}" lines)
      set(spared 0)
      foreach(line IN LISTS lines)
        string(FIND "${line}" "|" bar)
        if(bar LESS 1)
          continue()
        endif()
        string(SUBSTRING "${line}" 0 ${bar} target)
        math(EXPR start "${bar} + 1")
        string(SUBSTRING "${line}" ${start} -1 file)
        if(TARGET ${target})
          get_target_property(sources ${target} SOURCES)
          get_target_property(source_dir ${target} SOURCE_DIR)
          foreach(source IN LISTS sources)
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE path)
            if(path STREQUAL file)
              set_source_files_properties("${path}" TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
              math(EXPR spared "${spared} + 1")
              break()
            endif()
          endforeach()
        endif()
      endforeach()
      message(STATUS "Include check: ${spared} files compiled first in their unity batch are left to that build")
    endfunction()
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL reelhop_spare_checked_files)
  endif()
endif()

# Unity builds: about eight files per compile. Files that cannot share a batch say so with
# set_source_files_properties(... SKIP_UNITY_BUILD_INCLUSION ON) in their folder.
if(REELHOP_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(REELHOP_UNITY_BATCH_SIZE 8 CACHE STRING "Files per unity batch")
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${REELHOP_UNITY_BATCH_SIZE})
  # A .cpp file included into a batch looks like a header to GCC, which then warns about types of
  # its anonymous namespace used by its own classes; each file is still compiled exactly once.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endif()

# The linker: mold, else lld, else the system default.
if(REELHOP_LINKER STREQUAL "auto")
  find_program(REELHOP_MOLD mold)
  find_program(REELHOP_LLD ld.lld)
  if(REELHOP_MOLD)
    set(reelhop_linker mold)
  elseif(REELHOP_LLD)
    set(reelhop_linker lld)
  endif()
elseif(NOT REELHOP_LINKER STREQUAL "bfd")
  set(reelhop_linker ${REELHOP_LINKER})
endif()
if(reelhop_linker)
  add_link_options(-fuse-ld=${reelhop_linker})
endif()

# Programs load only the shared libraries they call: a test process then starts in a fraction of
# the time, and ctest starts one per test case.
add_link_options(-Wl,--as-needed)

# A developer machine holds several build trees of about a hundred sanitizer programs each; their
# debug sections compressed at link time take a fifth less disk (stack traces still symbolize).
option(REELHOP_COMPRESS_DEBUG "Compress the debug sections of linked programs" ON)
if(REELHOP_COMPRESS_DEBUG AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()
