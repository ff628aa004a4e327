# The ThreadSanitizer build, in a build folder of its own (see ./run).

if(TARVELON_TSAN)
  if(TARVELON_SANITIZE)
    message(FATAL_ERROR "TARVELON_TSAN does not combine with TARVELON_SANITIZE")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Debian's oneTBB is not instrumented: TSan cannot see the hand-offs between its
  # workers, so every test executable of this build holds oneTBB to one worker.
  add_library(tarvelon_tsan_one_tbb_worker OBJECT "${CMAKE_CURRENT_LIST_DIR}/tsan/one_tbb_worker.cpp")
  target_link_libraries(tarvelon_tsan_one_tbb_worker PRIVATE TBB::tbb)
  tarvelon_warnings(tarvelon_tsan_one_tbb_worker)
endif()
