# The warp program's text, embedded into core_gpu_opencl at build time.
set(warp_program_cl "${CMAKE_CURRENT_LIST_DIR}/warp_program.cl")
set(warp_program_cpp "${CMAKE_CURRENT_BINARY_DIR}/warp_program_text.cpp")
add_custom_command(
  OUTPUT "${warp_program_cpp}"
  COMMAND ${CMAKE_COMMAND} -DINPUT=${warp_program_cl} -DOUTPUT=${warp_program_cpp}
          -P "${CMAKE_CURRENT_LIST_DIR}/embed_program.cmake"
  DEPENDS "${warp_program_cl}" "${CMAKE_CURRENT_LIST_DIR}/embed_program.cmake"
  COMMENT "Embedding the OpenCL warp program"
  VERBATIM)
target_sources(core_gpu_opencl PRIVATE "${warp_program_cpp}")
