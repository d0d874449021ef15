// qv-xvfb-monitor <display> <width> <height>: makes the first output of a private X server's
// screen a primary monitor of the given size at its top left, so that the rest of a larger
// framebuffer is room for the virtual display. Used by the run command on its own Xvfb.
#include <Platform/Display/XvfbMonitors.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <display> <width> <height>\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const long width = std::strtol(argv[2], &end, 10);
    const bool widthOk = end && *end == '\0';
    const long height = std::strtol(argv[3], &end, 10);
    if (!widthOk || !end || *end != '\0' || width < 1 || height < 1 || width > 32767 || height > 32767) {
        std::fprintf(stderr, "%s: bad size %s x %s\n", argv[0], argv[2], argv[3]);
        return 2;
    }
    if (!Platform::Testing::setPrimaryMonitorOnFirstOutput(argv[1], "FIRST",
                                                           Platform::makeRect(0, 0, double(width), double(height)))) {
        std::fprintf(stderr, "%s: cannot set the monitor on %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
