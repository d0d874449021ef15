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

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string displayName() {
    const auto* name = Platform::Bundle::main().objectForInfoDictionaryKey("CFBundleName");
    return name && name->string() ? *name->string() : std::string("Nexel View");
}

// The OpenCL runtime keeps compiled kernels in the program's own cache folder, not in the
// user's shared one; a folder given by the user's environment stays.
void placeKernelCache() {
    if (std::getenv("POCL_CACHE_DIR")) return;
    const auto caches = Platform::userLibraryPath(Platform::LibraryFolder::Caches);
    const std::string identifier = Platform::Bundle::main().bundleIdentifier();
    if (caches.empty() || identifier.empty() || identifier.find('/') != std::string::npos) return;
    setenv("POCL_CACHE_DIR", (caches / identifier / "pocl").c_str(), 1);
}

}  // namespace

// Under the leak checker: Qt's xcb platform opens the session bus through libdbus, and fontconfig
// keeps its configuration, both for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    placeKernelCache();
    QVL10nSetup(true);
    QVTerminatePeerApplications();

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
