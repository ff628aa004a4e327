# The WGSL warp program's text, embedded into core_wgpu at build time.
set(wgsl_program_src "${CMAKE_CURRENT_LIST_DIR}/warp_program.wgsl")
set(wgsl_program_cpp "${CMAKE_CURRENT_BINARY_DIR}/wgsl_program_text.cpp")
add_custom_command(
  OUTPUT "${wgsl_program_cpp}"
  COMMAND ${CMAKE_COMMAND} -DINPUT=${wgsl_program_src} -DOUTPUT=${wgsl_program_cpp}
          -P "${CMAKE_CURRENT_LIST_DIR}/embed_wgsl.cmake"
  DEPENDS "${wgsl_program_src}" "${CMAKE_CURRENT_LIST_DIR}/embed_wgsl.cmake"
  COMMENT "Embedding the WGSL warp program"
  VERBATIM)
target_sources(core_wgpu PRIVATE "${wgsl_program_cpp}")
