// PoCL keeps its compiler state (LLVM contexts, target machines) for the life of the process and
// never frees it; LeakSanitizer would report that at every exit after a program was built.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpocl.so\n"
           "leak:libLLVM\n";
}
