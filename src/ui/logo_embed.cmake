# Writes the panel's logo PNG (IN) as a C++ array (OUT), run at build time.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}" "// Made from logo.png at build time.\n#include \"src/ui/panel.h\"\n\n"
  "namespace tarvelon_adobe::ui {\nnamespace {\nconstexpr std::uint8_t kLogo[] = {${bytes}};\n}  // namespace\n"
  "std::span<const std::uint8_t> logo_png() { return kLogo; }\n}  // namespace tarvelon_adobe::ui\n")
