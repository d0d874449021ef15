#pragma once
// Binds the six settings of global.video two-way to the same-named keys of the video service:
// each property's value reaches the service at once and on every change, and a change made on
// the service (the tablet's compute mode) flows back. Main thread.
#include <memory>

class QVVideoEncoderService;
class XRVideoSystem;

void QVVideoEncoderServiceBindVideoSystem(XRVideoSystem& video, const std::shared_ptr<QVVideoEncoderService>& service);
