# cmake -DIN=<text file> -DOUT=<.cpp> -DSYMBOL=<name> -DHEADER=<include> -P embed_text.cmake
# Writes a C++ source that defines `const std::string_view vt::SYMBOL` over the file's bytes.
# Every byte is a "\x.." escape, so the text needs no quoting and the view is a constant.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
# One literal per 32 bytes keeps the lines short.
string(REGEX REPLACE "(................................................................)" "\\1;" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
string(REPLACE ";" "\"\n\"" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN} at build time; do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace vt {\nnamespace {\nconstexpr char embeddedBytes[] =\n\"${bytes}\";\n}  // namespace\n"
  "const std::string_view ${SYMBOL}(embeddedBytes, ${size});\n}  // namespace vt\n")
file(RENAME "${OUT}.tmp" "${OUT}")
