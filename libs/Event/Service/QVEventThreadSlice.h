#pragma once
// Input latency on a loaded machine: a thread that wakes for a tablet event (the datagram
// receiver, the main loop that renders it) asks the kernel for a short time slice, so that on
// waking it preempts CPU-bound work sharing its core instead of waiting out that work's slice
// (about 3 ms on an 8-core machine). Linux 6.12 and later honour the request for ordinary
// threads without privilege; older kernels ignore it. Any thread may call; the request is made
// once per thread and is not inherited by the threads it starts (nor is a negative nice: the
// kernel's reset-on-fork); real-time threads are left as they are.
#include <chrono>
#include <optional>

inline constexpr std::chrono::microseconds QVEventThreadSlice{200};

// Requests QVEventThreadSlice for the calling thread; whether the kernel took it (also when an
// earlier call of the thread did).
bool QVRequestShortSchedulerSlice();

// The calling thread's slice as the kernel reports it (kernels before 6.12 report none).
std::optional<std::chrono::microseconds> QVCurrentSchedulerSlice();
