#include "QVDistantObject.h"

#include <CorvexFoundation/QVLog.h>

namespace {

const QVRPCMethod* foundOrLogged(const QVRPCMethod* method) {
    if (!method) QVLogError("Can't find that particular method in the protocol, did you specify the wrong protocol?");
    return method;
}

}  // namespace

const QVRPCMethod* QVDistantObject::methodSignatureForSelector(std::string_view selector) const {
    return foundOrLogged(protocol_.methodForSelector(selector));
}

const QVRPCMethod* QVDistantObject::methodSignatureForTag(const void* tag) const {
    return foundOrLogged(protocol_.methodForTag(tag));
}

bool QVDistantObject::forwardInvocation(QVRPCInvocation invocation, QVError* error) const {
    return rpcService_->sendInvocationForRegisteredName(std::move(invocation), registeredName_, error);
}
