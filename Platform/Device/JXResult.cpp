#include "JXResult.h"

JXResult JXResult::success() {
    JXResult result;
    result.success_ = true;
    return result;
}

JXResult JXResult::failure(QVError error) {
    JXResult result;
    result.setFailureWithError(std::move(error));
    return result;
}

void JXResult::setFailureWithError(QVError error) {
    success_ = false;
    error_ = std::move(error);
}

std::string JXResult::description() const {
    if (success_) return "<JXResult success>";
    return "<JXResult failure: " + (error_ ? error_->descriptionText() : std::string("(no error)")) + ">";
}
