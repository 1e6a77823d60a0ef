// Built only for the test binaries' shared precompiled header.
int main() { return 0; }
