// PoCL keeps its compiler state (LLVM contexts, target machines, its device modules' worker state)
// for the life of the process and never frees it; LeakSanitizer would report that at some exits
// after a program was built, depending on which of PoCL's threads still held what.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpocl\n"
           "leak:/pocl/\n"
           "leak:libLLVM\n"
           "leak:libclang\n"
           "leak:libOpenCL\n"
           "leak:libhwloc\n";
}
