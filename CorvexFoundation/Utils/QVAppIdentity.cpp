#include "QVAppIdentity.h"

#include "QVLog.h"

#include <Platform/Base/Bundle.h>
#include <Platform/Base/Folders.h>
#include <Platform/Base/RunLoop.h>

#include <chrono>
#include <map>
#include <mutex>

using Platform::Plist::Value;

const char QVIdentityVireoMacBundleID[] = "com.nexelview.quillon.vireo.mac";
const char QVIdentityOstraMacBundleID[] = "com.nexelview.quillon.ostra.mac";
const char QVIdentityNexelViewMacBundleID[] = "com.nexelview.nexelview.mac";
const char QVIdentityNexelSecondaryMacBundleID[] = "com.nexelview.nexelview.secondary.mac";
const char QVIdentityLinkProbeMacBundleID[] = "com.nexelview.linkprobe.mac";
const char QVIdentityNexelProbeMacBundleID[] = "com.nexelview.nexelprobe.mac";
const char QVIdentityNexelIntegrityBundleID[] = "com.nexelview.nexelview.integrity";
const char QVIdentityNexelFactoryBundleID[] = "com.nexelview.nexelview.factory";
const char QVIdentityNexelCertificationBundleID[] = "com.nexelview.nexelview.certification";
const char QVIdentityNexelQABundleID[] = "com.nexelview.nexelview.qa";

const double QVPlatformAppKitVersionNumber = 1404.0;
const double CorvexFoundationVersionNumber = 1.0;
const char CorvexFoundationVersionString[] = "@(#)PROGRAM:CorvexFoundation  PROJECT:CorvexFoundation-macOS-1\n";

namespace {

const std::map<std::string, int, std::less<>>& identityTable() {
    static const std::map<std::string, int, std::less<>> table = {
        {"com.nexelview.quillon.vireo.ios", QVAppIdentityVireo},
        {"com.nexelview.quillon.ostra.ios", QVAppIdentityOstra},
        {"com.nexelview.quillon.pipit.ios", QVAppIdentityPipit},
        {"com.nexelview.nexelview.ios", QVAppIdentityNexelView},
        {QVIdentityVireoMacBundleID, QVAppIdentityVireo},
        {QVIdentityOstraMacBundleID, QVAppIdentityOstra},
        {QVIdentityNexelViewMacBundleID, QVAppIdentityNexelView},
        {QVIdentityNexelSecondaryMacBundleID, QVAppIdentityNexelView},
        {QVIdentityLinkProbeMacBundleID, QVAppIdentityLinkProbe},
        {QVIdentityNexelProbeMacBundleID, QVAppIdentityNexelProbe},
    };
    return table;
}

std::string bundleIdentifier() {
    return Platform::Bundle::main().bundleIdentifier();
}

const std::string* infoString(std::string_view key) {
    const Value* v = Platform::Bundle::main().objectForInfoDictionaryKey(key);
    return v ? v->string() : nullptr;
}

}  // namespace

int QVIdentityForBundleIdentifier(std::optional<std::string_view> bundleIdentifier) {
    if (!bundleIdentifier) return QVAppIdentityUnknown;
    const auto& table = identityTable();
    auto it = table.find(*bundleIdentifier);
    return it == table.end() ? QVAppIdentityUnknown : it->second;
}

int QVIdentity() {
    return QVIdentityForBundleIdentifier(bundleIdentifier());
}

bool QuillonVireo() {
    static const bool answer = QVIdentity() == QVAppIdentityVireo;
    valideIdentity();
    return answer;
}

bool QuillonOstra() {
    static const bool answer = QVIdentity() == QVAppIdentityOstra;
    valideIdentity();
    return answer;
}

bool QuillonPipit() {
    static const bool answer = QVIdentity() == QVAppIdentityPipit;
    valideIdentity();
    return answer;
}

bool NexelView() {
    static const bool answer = QVIdentity() == QVAppIdentityNexelView;
    return answer;
}

bool NexelProbe() {
    static const bool answer = QVIdentity() == QVAppIdentityNexelProbe;
    return answer;
}

bool LinkProbe() {
    static const bool answer = QVIdentity() == QVAppIdentityLinkProbe;
    return answer;
}

std::string QVIdentityAppNameForIdentity(int identity) {
    switch (identity) {
    case QVAppIdentityOstra: return "Quillon";
    case QVAppIdentityPipit: return "Quillon Pipit";
    case QVAppIdentityVireo: return "Quillon Vireo";
    case QVAppIdentityNexelView: return "Nexel View";
    case QVAppIdentityLinkProbe: return "Link Probe";
    case QVAppIdentityNexelProbe: return "Nexel Probe";
    default: return "UnknownAppName";
    }
}

std::string QVIdentityAppName() {
    return QVIdentityAppNameForIdentity(QVIdentity());
}

void valideIdentity() {
    static std::once_flag once;
    std::call_once(once, [] {
        Platform::RunLoop::main().postAfter(std::chrono::nanoseconds(500'000'000), [] {
            QVIdentityCheck(QuillonVireo(), QuillonOstra(), QuillonPipit(), NexelView(), NexelProbe(), LinkProbe());
        });
    });
}

void QVIdentityCheck(bool vireo, bool ostra, bool pipit, bool nexelView, bool nexelProbe, bool linkProbe) {
    int sum = vireo + ostra + pipit + nexelView + nexelProbe + linkProbe;
    if (sum == 1) return;
    if (sum == 0) {
        QVLogError("!!! !!! !!! !!! !!! !!! !!!");
        QVLogError("!!! App has no identity !!!");
        QVLogError("!!! !!! !!! !!! !!! !!! !!!");
    } else {
        QVLogError("!!! !!! !!! !!! !!! !!! !!! !!! !!!");
        QVLogError("!!! App has multiple identities !!!");
        QVLogError("!!! !!! !!! !!! !!! !!! !!! !!! !!!");
        QVLogError("Vireo:   %d", static_cast<int>(vireo));
        QVLogError("Ostra:   %d", static_cast<int>(ostra));
        QVLogError("Pipit:   %d", static_cast<int>(pipit));
        QVLogError("Nexel:   %d", static_cast<int>(nexelView));
    }
    QVLogAssertionFailure("sum == 1", "__valideIdentity_block_invoke_2", __FILE__, __LINE__, "wrong identity set");
}

std::string QVAppName() {
    // Localised entries win over the plain ones.
    if (const std::string* name = infoString("CFBundleName")) return *name;
    QVLogError("kCFBundleNameKey is nil");
    return "[ Quillon ]";
}

std::string QVBuildNumberString() {
    const std::string* v = infoString("CFBundleVersion");
    return v ? *v : std::string();
}

std::string QVVersionString() {
    const std::string* shortVersion = infoString("CFBundleShortVersionString");
    const std::string* version = infoString("CFBundleVersion");
    return QVStringWithFormat("%@ (%@)", shortVersion ? shortVersion->c_str() : nullptr,
                              version ? version->c_str() : nullptr);
}

std::string QVPlatformString() {
    return QVStringWithFormat("OSX (AppKit:%f)", QVPlatformAppKitVersionNumber);
}

bool QV64Bit() {
    return true;
}

bool QVMavericksForAppKitVersion(double version) {
    return version < 1300;
}

bool QVYosemiteForAppKitVersion(double version) {
    return version > 1300;
}

bool QVMavericks() {
    return QVMavericksForAppKitVersion(QVPlatformAppKitVersionNumber);
}

bool QVYosemite() {
    return QVYosemiteForAppKitVersion(QVPlatformAppKitVersionNumber);
}

std::string QVCachesFolderName(std::optional<std::string_view> subfolder) {
    if (!subfolder || subfolder->empty()) return "Quillon";
    return QVStringWithFormat("%@/%@", "Quillon", *subfolder);
}

std::optional<std::filesystem::path> QVCachesDirectoryPath(std::string_view folderName) {
    namespace fs = std::filesystem;
    fs::path logs = Platform::userLibraryPath(Platform::LibraryFolder::Logs);
    if (logs.empty()) {
        QVLogError("Failed to create Logs dir err: %@", "no home folder");
        return std::nullopt;
    }
    fs::path path = logs / folderName;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return path;
    // Only something that is not a folder is in the way: a folder seen now was made by a
    // concurrent first call and must stay. A failed removal shows below.
    if (const auto status = fs::symlink_status(path, ec); fs::exists(status) && !fs::is_directory(status))
        fs::remove(path, ec);
    ec.clear();
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(path)) {
        QVLogError("Failed to create Logs dir err: %@", ec ? ec.message() : std::string("not a folder"));
        return std::nullopt;
    }
    return path;
}

std::optional<std::filesystem::path> QVCachesDirectoryPath() {
    return QVCachesDirectoryPath(QVCachesFolderName());
}

std::optional<std::filesystem::path> QVCachesFilePath(std::string_view fileName) {
    auto folder = QVCachesDirectoryPath();
    if (!folder) return std::nullopt;
    return fileName.empty() ? *folder : *folder / fileName;
}

std::optional<std::filesystem::path> QVCachesSubDirectoryFilePath(std::string_view subfolder, std::string_view fileName) {
    auto folder = QVCachesDirectoryPath(QVCachesFolderName(subfolder));
    if (!folder) return std::nullopt;
    return fileName.empty() ? *folder : *folder / fileName;
}
