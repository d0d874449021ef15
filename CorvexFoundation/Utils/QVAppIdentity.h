#pragma once
// Product identity (from bundle identifiers), display names, version and platform facts of the
// running process, and the per-user folder for logs and caches.
//
// The identity table and each predicate are computed once (thread-safe first calls) and never
// change; QVIdentity() and QVIdentityAppName() ask the main bundle on every call. The folder
// helpers touch the file system without locks; concurrent first calls both succeed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

enum QVAppIdentity : int {
    QVAppIdentityUnknown = 0,
    QVAppIdentityOstra = 1,
    QVAppIdentityPipit = 2,
    QVAppIdentityVireo = 3,
    QVAppIdentityNexelView = 4,
    QVAppIdentityLinkProbe = 5,
    QVAppIdentityNexelProbe = 6,
};

// Mac-side bundle identifiers (product configuration).
extern const char QVIdentityVireoMacBundleID[];
extern const char QVIdentityOstraMacBundleID[];
extern const char QVIdentityNexelViewMacBundleID[];
extern const char QVIdentityNexelSecondaryMacBundleID[];
extern const char QVIdentityLinkProbeMacBundleID[];
extern const char QVIdentityNexelProbeMacBundleID[];
// In-house tools of the display product; not in the identity table (identity 0).
extern const char QVIdentityNexelIntegrityBundleID[];
extern const char QVIdentityNexelFactoryBundleID[];
extern const char QVIdentityNexelCertificationBundleID[];
extern const char QVIdentityNexelQABundleID[];

// The table's code; 0 for none, an empty or an unlisted identifier.
int QVIdentityForBundleIdentifier(std::optional<std::string_view> bundleIdentifier);
int QVIdentity();
// The first call of each of the three tablet-edition predicates schedules the self-check.
bool QuillonVireo();
bool QuillonOstra();
bool QuillonPipit();
bool NexelView();
bool NexelProbe();
bool LinkProbe();
std::string QVIdentityAppName();
// "Quillon", "Quillon Pipit", ... ; "UnknownAppName" for any other code.
std::string QVIdentityAppNameForIdentity(int identity);
// Schedules, once per process, QVIdentityCheck of the six predicates on the main run loop 0.5 s on.
void valideIdentity();
// Logs the "no identity" or "multiple identities" lines unless exactly one flag is set.
void QVIdentityCheck(bool vireo, bool ostra, bool pipit, bool nexelView, bool nexelProbe, bool linkProbe);

// The main bundle's name (localised when available); "[ Quillon ]" when there is none.
std::string QVAppName();
std::string QVBuildNumberString();
// "<short version> (<bundle version>)".
std::string QVVersionString();
// "OSX (AppKit:%f)" with QVPlatformAppKitVersionNumber.
std::string QVPlatformString();
bool QV64Bit();
// There is no AppKit on this platform: the version our platform layer stands in for is fixed
// here so the platform string and the release checks keep their form.
extern const double QVPlatformAppKitVersionNumber;
bool QVMavericks();  // AppKit version below 1300
bool QVYosemite();   // AppKit version above 1300
bool QVMavericksForAppKitVersion(double version);
bool QVYosemiteForAppKitVersion(double version);

extern const double CorvexFoundationVersionNumber;
extern const char CorvexFoundationVersionString[];

// "Quillon", or "Quillon/<subfolder>" when a non-empty subfolder is given.
std::string QVCachesFolderName(std::optional<std::string_view> subfolder = std::nullopt);
// The per-user Logs folder (Platform::LibraryFolder::Logs, i.e. $XDG_STATE_HOME) joined with
// the folder name, created when missing (a file in the way is replaced); none (with a level-1
// line) when it cannot be had.
std::optional<std::filesystem::path> QVCachesDirectoryPath(std::string_view folderName);
std::optional<std::filesystem::path> QVCachesDirectoryPath();
std::optional<std::filesystem::path> QVCachesFilePath(std::string_view fileName);
std::optional<std::filesystem::path> QVCachesSubDirectoryFilePath(std::string_view subfolder, std::string_view fileName);
