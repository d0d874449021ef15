// Started by the relaunch tests: writes its parent's process id to $QV_RELAUNCH_MARKER.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main() {
    const char* marker = std::getenv("QV_RELAUNCH_MARKER");
    if (!marker) return 1;
    const std::string temporary = std::string(marker) + ".part";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) return 1;
    std::fprintf(file, "%d\n", static_cast<int>(getppid()));
    std::fclose(file);
    return std::rename(temporary.c_str(), marker) == 0 ? 0 : 1;
}
