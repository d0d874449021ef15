// Linked into fuzz targets and benchmarks; runs before any library of the process is loaded.
// The libraries start logging from their load-time hooks, at the levels stored in the process's
// user defaults; a fuzz process running millions of inputs, or a benchmark timing a pipeline,
// must neither fill the disk and terminal with log lines nor write into $HOME. So the process
// keeps its per-user folders in the build folder and brings its own defaults there, with every
// log component off (a defaults file already there is left alone: edit it to see logs).
// Plain C calls only: nothing of the C++ runtime is set up yet.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the libraries log under: the program's own name, and these named components.
const char* const kLogComponents[] = {"PREFS", "RUNTIME", "UI"};

void makeFolders(const char* path) {
    char partial[PATH_MAX];
    const size_t length = strlen(path);
    if (length >= sizeof partial) return;
    memcpy(partial, path, length + 1);
    for (size_t i = 1; i <= length; ++i) {
        if (partial[i] != '/' && partial[i] != '\0') continue;
        const char saved = partial[i];
        partial[i] = '\0';
        mkdir(partial, 0700);
        partial[i] = saved;
    }
}

void writeQuietDefaults(const char* configFolder) {
    char executable[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (n <= 0) return;
    executable[n] = '\0';
    const char* name = strrchr(executable, '/');
    name = name ? name + 1 : executable;

    char path[PATH_MAX], temporary[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/%s.plist", configFolder, name) >= int(sizeof path)) return;
    if (access(path, F_OK) == 0) return;
    if (snprintf(temporary, sizeof temporary, "%s.%d.tmp", path, int(getpid())) >= int(sizeof temporary)) return;
    FILE* out = fopen(temporary, "w");
    if (!out) return;
    fprintf(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            "\t<key>QVLogManagerComponentLevels</key>\n\t<dict>\n"
            "\t\t<key>%s</key><integer>0</integer>\n",
            name);
    for (const char* component : kLogComponents) fprintf(out, "\t\t<key>%s</key><integer>0</integer>\n", component);
    fprintf(out, "\t</dict>\n</dict>\n</plist>\n");
    const bool written = fclose(out) == 0;
    // Several processes of one target may start at once: the first complete file wins.
    if (!written || rename(temporary, path) != 0) unlink(temporary);
}

// "NAME=" + value for each per-user folder kept in the build folder.
constexpr int kFolderCount = 4;
const char* const kFolders[kFolderCount][2] = {
    {"XDG_STATE_HOME", "state"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"}};

bool sameName(const char* entry, const char* name) {
    const size_t n = strlen(name);
    return strncmp(entry, name, n) == 0 && entry[n] == '=';
}

// libc installs the environment it was started with after this runs, so a changed environment
// takes effect only through a fresh start of the program with it.
void setUpBuildFolderProcess(int, char** argv, char** environment) {
    static char assignments[kFolderCount][PATH_MAX + 32];
    bool current = true;
    for (int i = 0; i < kFolderCount; ++i) {
        const int n = snprintf(assignments[i], sizeof assignments[i], "%s=%s/%s", kFolders[i][0], QV_BUILD_XDG_DIR,
                               kFolders[i][1]);
        if (n < 0 || n >= int(sizeof assignments[i])) return;
        makeFolders(strchr(assignments[i], '=') + 1);
        bool found = false;
        for (char** e = environment; e && *e; ++e)
            if (sameName(*e, kFolders[i][0])) found = strcmp(*e, assignments[i]) == 0;
        current = current && found;
    }
    writeQuietDefaults(strchr(assignments[1], '=') + 1);
    if (current) return;
    static char restarted[] = "QV_BUILD_FOLDER_RESTARTED=1";  // one restart at most, whatever happens
    for (char** e = environment; e && *e; ++e)
        if (strcmp(*e, restarted) == 0) return;

    size_t count = 0;
    while (environment && environment[count]) ++count;
    char** fresh = static_cast<char**>(calloc(count + kFolderCount + 2, sizeof(char*)));
    if (!fresh) return;
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        bool replaced = false;
        for (const auto& folder : kFolders) replaced = replaced || sameName(environment[i], folder[0]);
        if (!replaced) fresh[used++] = environment[i];
    }
    for (auto& assignment : assignments) fresh[used++] = assignment;
    fresh[used++] = restarted;
    execve("/proc/self/exe", argv, fresh);
    fputs("could not restart with the build folder's per-user folders\n", stderr);
    free(fresh);
}

}  // namespace

// Executables only: the dynamic loader calls these before any shared library's initialisers.
__attribute__((section(".preinit_array"), used)) static void (*const qvBuildFolderProcessSetUp)(int, char**, char**) =
    &setUpBuildFolderProcess;
