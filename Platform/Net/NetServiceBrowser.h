#pragma once
// Browses one service type in one domain and reports services as they appear and go, as
// NetService objects ready to resolve. Back end, threads and delegate rules are NetService's
// (see NetService.h): avahi callbacks come on the Avahi poll thread, memory ones inside the call
// (a search first reports what is already published, in name order), or on the delegate run
// loop when one is set. Destroy the browser on the thread its callbacks arrive on.
#include <Platform/Net/NetService.h>

#include <memory>
#include <string>

namespace Platform::Net {

namespace internal {
class BrowserCore;
}

class NetServiceBrowser;

class NetServiceBrowserDelegate {
public:
    virtual ~NetServiceBrowserDelegate() = default;
    // moreComing: more reports of the same batch follow at once.
    virtual void netServiceBrowserDidFindService(NetServiceBrowser&, const std::shared_ptr<NetService>&,
                                                 bool /*moreComing*/) {}
    virtual void netServiceBrowserDidRemoveService(NetServiceBrowser&, const std::shared_ptr<NetService>&,
                                                   bool /*moreComing*/) {}
    virtual void netServiceBrowserDidNotSearch(NetServiceBrowser&, const QVError&) {}
    virtual void netServiceBrowserDidStopSearch(NetServiceBrowser&) {}
};

class NetServiceBrowser {
public:
    NetServiceBrowser();
    ~NetServiceBrowser();
    NetServiceBrowser(const NetServiceBrowser&) = delete;
    NetServiceBrowser& operator=(const NetServiceBrowser&) = delete;

    void setDelegate(std::weak_ptr<NetServiceBrowserDelegate> delegate);
    // Callbacks are posted to loop (nullptr: the back end's thread). The loop must outlive the
    // browser.
    void setDelegateRunLoop(RunLoop* loop);

    // An empty domain means the default domain ("local."). A second search while one runs
    // fails with activityInProgress (netServiceBrowserDidNotSearch).
    void searchForServicesOfTypeInDomain(const std::string& type, const std::string& domain);
    // Ends the search; netServiceBrowserDidStopSearch follows when one was running.
    void stop();

    const std::shared_ptr<internal::BrowserCore>& core() const { return core_; }

private:
    std::shared_ptr<internal::BrowserCore> core_;
};

}  // namespace Platform::Net
