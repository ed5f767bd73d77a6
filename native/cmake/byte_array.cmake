# byte_array(NAME FILE OUT): sets OUT to a C++ definition of NAME, a const
# unsigned char array holding the bytes of FILE. For the -P scripts that
# compile files into the program (the embedded page, the bridge script).
function(byte_array name file out)
  file(READ ${file} hex HEX)
  # 16 bytes to a line, then each pair of hex digits becomes one initializer.
  string(REGEX REPLACE "(................................)" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out} "const unsigned char ${name}[] = {\n${bytes}\n};\n" PARENT_SCOPE)
endfunction()
