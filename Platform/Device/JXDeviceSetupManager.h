#pragma once
// The device's first set-up: plug observation while onboarding, and the set-up test suite.
//
// Plug observers hear plug, unplug and set-up service errors on the main thread once
// startObservingNexelPlugState() was called. runTestSuite() runs named checks one after another
// on a thread of its own ("JXDeviceSetup"), telling the delegate there: the start with the
// count, each check's progress and result, then the suite's result: 4 success, 3 failure (a
// check failed; the firmware check also records that the firmware needs an update), 2 replug
// (no device, or the device went away during the suite, which is first reported as
// testSuiteCancelledWithReplugRequest()). A set-up service error during the suite ends it with
// deviceSetupManagerHadError() instead. stopService() ends observation and the suite; no
// callback of the suite comes after it returns, unless it is called from a callback of the
// suite itself, which then is the last.
//
// Owned by its creator; observers and the delegate are held weakly. Members may be called from
// any thread.
#include <Platform/Base/QVError.h>

#include <chrono>
#include <memory>
#include <string>

class JXDeviceSetupManager;

class JXDeviceSetupManagerPlugObserver {
public:
    virtual ~JXDeviceSetupManagerPlugObserver();
    virtual void deviceSetupManagerDidDetectNexelPlug(JXDeviceSetupManager& manager) = 0;
    virtual void deviceSetupManagerDidDetectNexelUnPlug(JXDeviceSetupManager& manager) = 0;
    virtual void deviceSetupManagerHadError(JXDeviceSetupManager& manager, const QVError& error) = 0;
};

class JXDeviceSetupManagerDelegate {
public:
    virtual ~JXDeviceSetupManagerDelegate();
    virtual void startingTestSuiteWithTestCount(unsigned count) = 0;
    virtual void testWithNameProgressedWithResultString(unsigned index, const std::string& name,
                                                        const std::string& result) = 0;
    virtual void testWithNameFinishedWithResult(unsigned index, const std::string& name, unsigned result) = 0;
    virtual void finishedTestSuiteWithResult(unsigned result) = 0;
    virtual void deviceSetupManagerHadError(JXDeviceSetupManager& manager, const QVError& error) = 0;
    virtual void testSuiteCancelledWithReplugRequest() = 0;
};

class JXDeviceSetupManager {
public:
    enum ResultType : unsigned { ResultReplug = 2, ResultFailure = 3, ResultSuccess = 4 };

    // identity: 0 for any device.
    explicit JXDeviceSetupManager(int identity);
    // Stops the service.
    ~JXDeviceSetupManager();
    JXDeviceSetupManager(const JXDeviceSetupManager&) = delete;
    JXDeviceSetupManager& operator=(const JXDeviceSetupManager&) = delete;

    void addPlugObserver(const std::shared_ptr<JXDeviceSetupManagerPlugObserver>& observer);
    void startObservingNexelPlugState();
    bool isNexelPlugged() const;
    void setDelegate(const std::shared_ptr<JXDeviceSetupManagerDelegate>& delegate);
    // Starts the suite unless one is running.
    void runTestSuite();
    void stopService();
    // The pause a check takes to show on the device (the screen flash); 200 ms by default.
    void setCheckDuration(std::chrono::milliseconds duration);

    static std::string descriptionForResultType(unsigned result);

    struct State;

private:
    std::shared_ptr<State> state_;
};
