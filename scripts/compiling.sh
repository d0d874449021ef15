# Sourced by the build scripts: sets `compiling`, a command prefix for builds.
# The compilers and the linker spend a tenth to a fifth of their time faulting in fresh heap
# memory. Asked to, glibc backs the heap with huge pages where the kernel allows them on request,
# grows it in large steps and keeps what was freed: a sanitized file then compiles in 10-25 % less
# time, and the test command's builds take about a third less CPU time. Only builds take this;
# programs and tests keep the ordinary allocator.
compile_tunables=glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864:glibc.malloc.mmap_threshold=33554432
compile_tunables+=:glibc.malloc.trim_threshold=268435456
compiling=(env "GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}$compile_tunables")
