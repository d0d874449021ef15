#include "JXMenuBundle.h"

#include <memory>

const Platform::Bundle& JXMenuBundle() {
    static const std::shared_ptr<Platform::Bundle>* bundle = new std::shared_ptr<Platform::Bundle>(
        Platform::Bundle::bundleForAddress(reinterpret_cast<const void*>(&JXMenuBundle)));
    return *bundle ? **bundle : Platform::Bundle::main();
}
