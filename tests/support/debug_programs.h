// Small programs the debugger tests stop in.
#pragma once

namespace test_support {

// C: main adds one to 41 through add() and prints "y is 42"; line 5 is the
// call, where the tests break.
inline constexpr const char* kAddOneC =
    "#include <stdio.h>\n"
    "int add(int a, int b) { return a + b; }\n"
    "int main(void) {\n"
    "  int x = 41;\n"
    "  int y = add(x, 1);\n"
    "  printf(\"y is %d\\n\", y);\n"
    "  return 0;\n"
    "}\n";

}  // namespace test_support
