#pragma once
// Hears of each icon the icon service's client receives. Called on the main thread.
#include <DravelCodec/QVImageHelpers.h>

#include <memory>
#include <string>

class QVIconObserver {
public:
    virtual ~QVIconObserver() = default;
    virtual void iconServiceReceivedIconForPath(const std::shared_ptr<QVImage>& icon, const std::string& path) = 0;
};
