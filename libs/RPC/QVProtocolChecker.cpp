#include "QVProtocolChecker.h"

#include <RPC/QVRPCConstants.h>

#include <CorvexKit/QVLogThrottle.h>

bool QVProtocolChecker::forwardInvocation(std::string_view selector, std::span<const Platform::Plist::Value> arguments,
                                          QVRPCCompletionBlock completion) const {
    static QVLogThrottle log;
    const QVRPCMethod* method = protocol_.methodForSelector(selector);
    if (!method) {
        log.logError("Message protocol does NOT include %@", QVRPCLogText(selector));
        return false;
    }
    if (!method->invoke(target_.get(), arguments, std::move(completion))) {
        log.logError("Arguments do not fit %@", QVRPCLogText(selector));
        return false;
    }
    return true;
}
