# Turns the WGSL program text into a C++ source, so that the module carries it.
# cmake -DINPUT=<.wgsl> -DOUTPUT=<.cpp> -P embed_wgsl.cmake
file(READ "${INPUT}" text)
string(FIND "${text}" ")tarvelon_wgsl\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Made from warp_program.wgsl at build time; edit that file instead.\n"
  "#include <string_view>\n\n"
  "namespace tarvelon_core::gpu::detail {\n"
  "extern const std::string_view kWgslProgramSource;\n"
  "const std::string_view kWgslProgramSource = R\"tarvelon_wgsl(${text})tarvelon_wgsl\";\n"
  "}  // namespace tarvelon_core::gpu::detail\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
