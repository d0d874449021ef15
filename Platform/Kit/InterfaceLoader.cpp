#include "InterfaceLoader.h"

#include <CorvexFoundation/QVLog.h>

#include <QBuffer>
#include <QFile>
#include <QUiLoader>

#include <map>
#include <vector>

namespace Platform::Kit {

namespace {

constexpr qint64 kMaximumInterfaceFileSize = 4 * 1024 * 1024;

std::map<QString, InterfaceLoader::Factory>& factories() {
    static std::map<QString, InterfaceLoader::Factory> map;
    return map;
}

std::vector<std::pair<int, InterfaceLoader::LoadHook>>& hooks() {
    static std::vector<std::pair<int, InterfaceLoader::LoadHook>> list;
    return list;
}
int gNextHookToken = 1;

// QUiLoader that makes our registered classes itself.
class Loader final : public QUiLoader {
public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        auto it = factories().find(className);
        if (it == factories().end()) return QUiLoader::createWidget(className, parent, name);
        QWidget* widget = it->second(parent);
        if (widget) widget->setObjectName(name);
        return widget;
    }
};

std::unique_ptr<QWidget> fail(QVError* error, long code, const std::string& name, const std::string& why) {
    QVLogError("Could not load interface file %@: %@", name, why);
    QVSetError(error, QVInterfaceLoaderErrorDomain, code, why);
    return nullptr;
}

}  // namespace

void InterfaceLoader::registerClass(const std::string& className, Factory factory) {
    factories()[QString::fromStdString(className)] = std::move(factory);
}

int InterfaceLoader::addLoadHook(LoadHook hook) {
    const int token = gNextHookToken++;
    hooks().emplace_back(token, std::move(hook));
    return token;
}

void InterfaceLoader::removeLoadHook(int token) {
    auto& list = hooks();
    std::erase_if(list, [token](const auto& entry) { return entry.first == token; });
}

std::unique_ptr<QWidget> InterfaceLoader::load(const Platform::Bundle& bundle, const std::string& name,
                                               QWidget* parent, QVError* error) {
    const auto path = bundle.pathForResource(name, "ui");
    if (!path) return fail(error, InterfaceFileMissing, name, "no file " + name + ".ui in the bundle's resources");
    QFile file(QString::fromStdString(path->string()));
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, InterfaceFileUnreadable, name, file.errorString().toStdString());
    if (file.size() > kMaximumInterfaceFileSize) return fail(error, InterfaceFileUnreadable, name, "file too large");
    QByteArray bytes = file.read(kMaximumInterfaceFileSize + 1);
    if (bytes.size() > kMaximumInterfaceFileSize) return fail(error, InterfaceFileUnreadable, name, "file too large");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    Loader loader;
    std::unique_ptr<QWidget> root(loader.load(&buffer, parent));
    if (!root) return fail(error, InterfaceFileInvalid, name, loader.errorString().toStdString());
    // A hook may add or remove hooks: run over a copy.
    const auto current = hooks();
    for (const auto& [token, hook] : current)
        if (hook) hook(*root);
    return root;
}

void InterfaceLoader::logMissingOutlet(const QWidget& root, const char* objectName) {
    QVLogError("Interface %@ has no outlet %@", root.objectName().toStdString(), std::string(objectName));
}

}  // namespace Platform::Kit
