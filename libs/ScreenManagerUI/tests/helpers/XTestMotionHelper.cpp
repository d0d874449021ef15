// Moves the pointer of an X server through XTEST from a process of its own, for tests that tell
// this process's postings from another's: XTestMotionHelper <display> <x> <y>...
#include <Platform/Display/XTestEventPoster.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2 != 0) return 2;
    auto poster = Platform::Display::XTestEventPoster::open(argv[1]);
    if (!poster) return 1;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!poster->postMotion(std::atoi(argv[i]), std::atoi(argv[i + 1]))) return 1;
    }
    return 0;
}
