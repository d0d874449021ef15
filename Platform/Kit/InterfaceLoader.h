#pragma once
// Interface files: Qt Designer ".ui" files in a bundle's resources, named after the class they
// belong to ("QVAboutWindowController.ui"), read at run time with QUiLoader. Our own widget
// classes are made by the factories registered here under their class names; outlets are found
// by object name. Objects carry their localisation key as the dynamic property "l10n"; the
// hooks added here (the localisation engine's) run over every loaded tree before it is returned.
// Main thread only.
#include <Platform/Base/Bundle.h>
#include <Platform/Base/QVError.h>

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace Platform::Kit {

inline constexpr const char* QVInterfaceLoaderErrorDomain = "QVInterfaceLoader";
// Error codes of load().
enum InterfaceLoaderError : long {
    InterfaceFileMissing = 1,
    InterfaceFileUnreadable = 2,
    InterfaceFileInvalid = 3,
};

class InterfaceLoader {
public:
    // Makes a widget of a registered class; parent may be null, objectName comes from the file.
    using Factory = std::function<QWidget*(QWidget* parent)>;
    // Runs over each loaded tree's root.
    using LoadHook = std::function<void(QWidget& root)>;

    // A later registration of the same name replaces the earlier one.
    static void registerClass(const std::string& className, Factory factory);
    // Returns a token for removeLoadHook(); hooks run in the order they were added.
    static int addLoadHook(LoadHook hook);
    static void removeLoadHook(int token);

    // Loads "<name>.ui" of the bundle's resources. A missing, unreadable (or larger than 4 MiB)
    // or invalid file logs one line and returns null with the error filled.
    static std::unique_ptr<QWidget> load(const Platform::Bundle& bundle, const std::string& name,
                                         QWidget* parent = nullptr, QVError* error = nullptr);

    // The object of that name in the tree (the root included); null, logged, when there is none.
    template <class T>
    static T* outlet(QWidget& root, const char* objectName) {
        if (root.objectName() == QLatin1String(objectName))
            if (auto* self = qobject_cast<T*>(&root)) return self;
        T* found = root.findChild<T*>(QLatin1String(objectName));
        if (!found) logMissingOutlet(root, objectName);
        return found;
    }

private:
    static void logMissingOutlet(const QWidget& root, const char* objectName);
};

}  // namespace Platform::Kit
