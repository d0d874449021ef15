// The program that owns the test programs' precompiled header; it is built, never run.
int main() { return 0; }
