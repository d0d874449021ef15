#pragma once
// The outcome of a display-device operation: success, or failure with an optional error.
// A plain value; copy it freely across threads.
#include <Platform/Base/QVError.h>

#include <optional>
#include <string>

class JXResult {
public:
    // A failure without an error until setFailureWithError() gives it one.
    JXResult() = default;
    static JXResult success();
    static JXResult failure(QVError error);

    bool isSuccess() const { return success_; }
    const std::optional<QVError>& error() const { return error_; }
    // Makes this result a failure with the given error.
    void setFailureWithError(QVError error);

    std::string description() const;

private:
    bool success_ = false;
    std::optional<QVError> error_;
};
