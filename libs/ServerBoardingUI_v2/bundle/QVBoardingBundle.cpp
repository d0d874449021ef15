#include "QVBoardingBundle.h"

#include <memory>

const Platform::Bundle& QVBoardingBundle() {
    // Found once; kept for the life of the process like the main bundle.
    static const std::shared_ptr<Platform::Bundle>* bundle = new std::shared_ptr<Platform::Bundle>(
        Platform::Bundle::bundleForAddress(reinterpret_cast<const void*>(&QVBoardingBundle)));
    return *bundle ? **bundle : Platform::Bundle::main();
}
