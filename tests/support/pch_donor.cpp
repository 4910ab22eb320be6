// Compiled only to make the test binaries' precompiled headers (see
// tests/CMakeLists.txt); never run.
int main() { return 0; }
