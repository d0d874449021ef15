#pragma once
// Test back end for file icons: records every request and answers each with a PNG made by a
// function the test gives (by default none). Thread-safe.
#include <Platform/Workspace/FileIcon.h>

#include <functional>
#include <mutex>

namespace Platform::Workspace {

class RecordingFileIconBackend final : public FileIconBackend {
public:
    struct Request {
        std::string path;
        int width;
        int height;
    };
    using Answer = std::function<std::optional<std::vector<uint8_t>>(const Request&)>;

    std::optional<std::vector<uint8_t>> pngIconForFile(const std::string& path, int width, int height) override;

    void setAnswer(Answer answer);
    std::vector<Request> requests() const;

private:
    mutable std::mutex lock_;
    std::vector<Request> requests_;
    Answer answer_;
};

}  // namespace Platform::Workspace
