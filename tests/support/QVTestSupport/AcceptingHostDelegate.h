#pragma once
// A host delegate for end-to-end tests that lets every tablet pair without asking anyone.
#include <CorvexKit/QVHost.h>

#include <functional>
#include <memory>

class AcceptingHostDelegate : public QVHostDelegate {
public:
    bool hostPairToRemoteHostCompletionBlock(QVHost&, const std::shared_ptr<QVRemoteHost>&,
                                             std::function<void(bool)> completion) override {
        completion(true);
        return true;
    }
};
