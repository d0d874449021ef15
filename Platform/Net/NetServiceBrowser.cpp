#include <Platform/Net/NetServiceBrowser.h>

#include "internal/NetServiceCore.h"

namespace Platform::Net {

NetServiceBrowser::NetServiceBrowser()
    : core_(std::make_shared<internal::BrowserCore>(this, internal::chosenBackend())) {}

NetServiceBrowser::~NetServiceBrowser() {
    core_->backend->stopSearch(*core_);
    core_->detachOwner();
}

void NetServiceBrowser::setDelegate(std::weak_ptr<NetServiceBrowserDelegate> delegate) {
    core_->setDelegate(std::move(delegate));
}

void NetServiceBrowser::setDelegateRunLoop(RunLoop* loop) { core_->setRunLoop(loop); }

void NetServiceBrowser::searchForServicesOfTypeInDomain(const std::string& type, const std::string& domain) {
    core_->backend->search(core_, type, domain);
}

void NetServiceBrowser::stop() {
    if (core_->backend->stopSearch(*core_))
        core_->notify([](NetServiceBrowserDelegate& d, NetServiceBrowser& b) { d.netServiceBrowserDidStopSearch(b); });
}

}  // namespace Platform::Net
