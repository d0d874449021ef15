#pragma once
// A small service registry of our own, standing in for the kernel's: services with a name and a
// dictionary of property-list values, started on a provider and freed at the end. Display
// services reach their display connection, whose framebuffer reads EDID blocks (getDDCBlock).
// Owned through std::shared_ptr; properties may be set and read from any thread (one lock per
// service); start, probe and free come from one thread at a time.
#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Result codes of the registry (0 success).
using NXReturn = int32_t;
inline constexpr NXReturn kNXReturnSuccess = 0;
inline constexpr NXReturn kNXReturnNotFound = int32_t(0xE00002F0);
inline constexpr NXReturn kNXReturnIOError = int32_t(0xE00002CA);

// Where the registry's kernel-style lines go (both the debug output and the system log): the
// program's log by default.
void NXLog(const std::string& line);
void NXSetLogSink(std::function<void(const std::string&)> sink);

class NXService : public std::enable_shared_from_this<NXService> {
public:
    virtual ~NXService() = default;

    virtual bool start(const std::shared_ptr<NXService>& provider);
    virtual void free() {}
    // Stores the value under key (the base keeps it as given).
    virtual bool setProperty(const std::string& key, const Platform::Plist::Value& value);

    std::optional<Platform::Plist::Value> getProperty(const std::string& key) const;
    Platform::Plist::Dictionary properties() const;
    void setName(std::string name);
    std::string name() const;
    std::shared_ptr<NXService> provider() const { return provider_.lock(); }

private:
    mutable std::mutex mutex_;
    std::string name_;
    Platform::Plist::Dictionary properties_;
    std::weak_ptr<NXService> provider_;
};

class NXDisplayConnection;

// A framebuffer: reads EDID blocks of its connections.
class NXFramebuffer : public NXService {
public:
    // Reads block `block` (1 is the base block) of `type` into data, at most *length bytes;
    // *length receives the bytes read.
    virtual NXReturn getDDCBlock(const NXDisplayConnection& connection, uint32_t block, uint32_t type, uint32_t options,
                                 uint8_t* data, uint64_t* length) = 0;
};

inline constexpr uint32_t kNXDDCBlockTypeEDID = 0;

// One display connection of a framebuffer; the provider of a display service.
class NXDisplayConnection : public NXService {
public:
    NXDisplayConnection(std::shared_ptr<NXFramebuffer> framebuffer, uint32_t index)
        : framebuffer_(std::move(framebuffer)), index_(index) {}
    const std::shared_ptr<NXFramebuffer>& getFramebuffer() const { return framebuffer_; }
    uint32_t getConnection() const { return index_; }

private:
    std::shared_ptr<NXFramebuffer> framebuffer_;
    uint32_t index_;
};

// The base of display services: probe claims the connection when offered it.
class NXDisplay : public NXService {
public:
    virtual std::shared_ptr<NXService> probe(const std::shared_ptr<NXService>& provider, int32_t* score);
    std::shared_ptr<NXDisplayConnection> getConnection() const;
};
