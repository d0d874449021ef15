#include <Codec/QVVideoEncoderServiceBindings.h>

#include <Codec/QVVideoEncoderService.h>
#include <RuntimeSystem_v2/XRVideoSystem.h>

void QVVideoEncoderServiceBindVideoSystem(XRVideoSystem& video, const std::shared_ptr<QVVideoEncoderService>& service) {
    const std::shared_ptr<Platform::KeyValueObservable> target = service;
    video.useRetinaResolution()->bindToObjectWithKeyPath(target, "useRetinaResolution");
    video.useColorSync()->bindToObjectWithKeyPath(target, "useColorSync");
    video.dravelEngineVersion()->bindToObjectWithKeyPath(target, "dravelEngineVersion");
    video.computeMode()->bindToObjectWithKeyPath(target, "computeMode");
    video.rateControlMode()->bindToObjectWithKeyPath(target, "rateControlMode");
    video.manualRateControlMeteredThroughput()->bindToObjectWithKeyPath(target, "manualRateControlMeteredThroughput");
}
