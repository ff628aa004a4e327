# Turns the OpenCL program text into a C++ source, so that the module carries it.
# cmake -DINPUT=<.cl> -DOUTPUT=<.cpp> -P embed_program.cmake
file(READ "${INPUT}" text)
string(FIND "${text}" ")tarvelon_cl\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Made from warp_program.cl at build time; edit that file instead.\n"
  "#include <string_view>\n\n"
  "namespace tarvelon_core::gpu::detail {\n"
  "extern const std::string_view kWarpProgramSource;\n"
  "const std::string_view kWarpProgramSource = R\"tarvelon_cl(${text})tarvelon_cl\";\n"
  "}  // namespace tarvelon_core::gpu::detail\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
