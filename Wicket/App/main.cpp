// The program: localisation, the clearing of running copies and peer programs, then the kit's
// application with the shell and the application delegate.
#include <Wicket/QVAppDelegate.h>
#include <Wicket/QVPeerTermination.h>
#include <WicketApp/QVAppLibraryWindows.h>
#include <WicketApp/QVAppShell.h>

#include <DravelStatsUI/QVStatsWindowWidget.h>
#include <L10n/QVL10n.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Base/Folders.h>
#include <Platform/Kit/Application.h>

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

std::string displayName() {
    const auto* name = Platform::Bundle::main().objectForInfoDictionaryKey("CFBundleName");
    return name && name->string() ? *name->string() : std::string("Nexel View");
}

// The OpenCL runtime keeps compiled kernels in the program's own cache folder, not in the
// user's shared one; a folder given by the user's environment stays. The program's own folder,
// when it placed one.
std::optional<std::filesystem::path> placeKernelCache() {
    if (std::getenv("POCL_CACHE_DIR")) return std::nullopt;
    const auto caches = Platform::userLibraryPath(Platform::LibraryFolder::Caches);
    const std::string identifier = Platform::Bundle::main().bundleIdentifier();
    if (caches.empty() || identifier.empty() || identifier.find('/') != std::string::npos) return std::nullopt;
    const auto folder = caches / identifier / "pocl";
    setenv("POCL_CACHE_DIR", folder.c_str(), 1);
    return folder;
}

// PoCL proves its cache folder writable when it starts its devices, with an empty temporary file
// ("tempfile_XXXXXX") that it leaves there, one more at every run. The runtime is started here,
// before any other thread can use it, and the program's folder is then cleared of temporary files
// (a kernel build's own are renamed into place; one still there was left by a build cut short).
void startKernelRuntime(const std::filesystem::path& cache) {
    // Its devices start with the first question about them.
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) == CL_SUCCESS && count > 0) {
        std::vector<cl_platform_id> platforms(count);
        if (clGetPlatformIDs(count, platforms.data(), nullptr) == CL_SUCCESS)
            for (cl_platform_id platform : platforms) {
                cl_uint devices = 0;
                clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &devices);
            }
    }
    std::error_code error;
    for (std::filesystem::directory_iterator it(cache, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind("tempfile_", 0) == 0 && it->is_regular_file(error))
            std::filesystem::remove(it->path(), error);
    }
}

}  // namespace

// Under the leak checker: Qt's xcb platform opens the session bus through libdbus, and fontconfig
// keeps its configuration, both for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    const auto kernelCache = placeKernelCache();
    QVL10nSetup(true);
    QVTerminatePeerApplications();
    // After the peers are gone: no other copy of the program uses the cache folder.
    if (kernelCache) startKernelRuntime(*kernelCache);

    std::vector<std::string> arguments(argv, argv + argc);
    auto& application = Platform::Kit::Application::initialize(argc, argv);
    QVAppShellInstallInterfaceLocalization();

    auto shell = std::make_shared<QVAppShell>();
    QVAppShellRegisterLibraryWindows(*shell);
    QVAppDelegate::Environment environment;
    environment.ui = shell;
    environment.statsWindowPresenters = QVStatsWindowWidget::factory();
    environment.arguments = std::move(arguments);
    auto delegate = QVAppDelegate::create(std::move(environment));
    shell->setDelegate(delegate);
    shell->installMainMenu(displayName());
    application.setDelegate(shell);
    const int status = application.run();
    // The delegate's services hold the shell's menu objects' targets: the delegate goes first.
    delegate.reset();
    shell.reset();
    return status;
}
