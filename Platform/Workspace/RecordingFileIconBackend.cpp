#include "RecordingFileIconBackend.h"

namespace Platform::Workspace {

std::optional<std::vector<uint8_t>> RecordingFileIconBackend::pngIconForFile(const std::string& path, int width,
                                                                               int height) {
    Answer answer;
    {
        std::lock_guard guard(lock_);
        requests_.push_back({path, width, height});
        answer = answer_;
    }
    return answer ? answer({path, width, height}) : std::nullopt;
}

void RecordingFileIconBackend::setAnswer(Answer answer) {
    std::lock_guard guard(lock_);
    answer_ = std::move(answer);
}

std::vector<RecordingFileIconBackend::Request> RecordingFileIconBackend::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

}  // namespace Platform::Workspace
