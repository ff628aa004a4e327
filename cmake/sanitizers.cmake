# The ThreadSanitizer and fuzzing builds. Each has a build folder of its own (see ./run);
# neither combines with TARVELON_SANITIZE, whose AddressSanitizer runs the other suites.

if(TARVELON_TSAN)
  if(TARVELON_SANITIZE OR TARVELON_FUZZ)
    message(FATAL_ERROR "TARVELON_TSAN combines with neither TARVELON_SANITIZE nor TARVELON_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Debian's oneTBB is not instrumented: TSan cannot see the hand-offs between its
  # workers, so every test executable of this build holds oneTBB to one worker.
  add_library(tarvelon_tsan_one_tbb_worker OBJECT "${CMAKE_CURRENT_LIST_DIR}/tsan/one_tbb_worker.cpp")
  target_link_libraries(tarvelon_tsan_one_tbb_worker PRIVATE TBB::tbb)
  tarvelon_warnings(tarvelon_tsan_one_tbb_worker)
endif()

if(TARVELON_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TARVELON_FUZZ needs clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++")
  endif()
  # Libraries carry the coverage hooks; only the fuzz targets link libFuzzer's main.
  # UBSan stops at its first report, so that the fuzzer keeps it as a crash.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
