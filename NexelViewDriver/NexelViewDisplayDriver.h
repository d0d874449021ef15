#pragma once
// The driver's marker service: names itself "NexelViewDriver" once started, so that the
// installer can tell the driver runs.
#include "Registry/NXService.h"

class NexelViewDisplayDriver final : public NXService {
public:
    bool start(const std::shared_ptr<NXService>& provider) override;
};
