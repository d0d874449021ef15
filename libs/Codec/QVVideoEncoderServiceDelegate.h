#pragma once
// Told by the video service before each start that follows the tablet's size announcement, so it
// can fit the screen selection to the new size. Main thread.
#include <DravelCodec/QVCodecTypes.h>

class QVVideoEncoderService;

class QVVideoEncoderServiceDelegate {
public:
    virtual ~QVVideoEncoderServiceDelegate() = default;
    virtual void videoEncoderServiceWillStartClientDisplaySize(QVVideoEncoderService& service,
                                                               QVDisplaySize clientDisplaySize) = 0;
};
