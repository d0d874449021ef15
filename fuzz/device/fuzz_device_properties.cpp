// The display-device framework's root properties on a private X server, as another client may
// leave them: the state records ("_JX_<key>"), the virtual display's EDID and scale
// ("_QV_EDID_<name>", "_QV_SCALE_<name>") and the screens' ICC profiles. Every input starts from
// none of them and writes the parts (split at the marker line) in order. A part: byte 0 picks
// the property; byte 1: bits 0-1 the format (8, 16, 32, 8), bits 2-3 the type (CARDINAL,
// INTEGER, UTF8_STRING, STRING), bit 4 deletes the property instead, bit 5 repeats the data to
// 40,000 bytes; the rest is the data (items of the format, little-endian).
//
// Invariants: the framework's store reads a record's numbers only from a 32-bit property (at
// most 64 of them) and its text only from an 8-bit one (at most 4,096 bytes), else nothing; the
// display back end reads the virtual display's EDID only from an 8-bit property (at most 255
// extension blocks' worth), its scale as 2 only from a CARDINAL 2, a screen's profile only from
// an 8-bit property, and the vendor number from a valid EDID header alone. A genuine record and a
// genuine virtual display are still read as written afterwards (every 16th input).
#include "QVFuzzSupport.h"

#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXDeviceCore.h>
#include <Platform/Device/JXX11StateStore.h>
#include <Platform/Display/Display.h>
#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/X11ErrorTrap.h>
#include <Platform/Display/X11Monitors.h>
#include <Platform/Base/RunLoop.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Platform::Display::kMaxMonitorEDIDBytes;
using Platform::Display::kMonitorEDIDPropertyPrefix;
using Platform::Display::kMonitorScalePropertyPrefix;

constexpr size_t kMaxRecordNumbers = 64;
constexpr size_t kMaxRecordTextBytes = 4096;
constexpr size_t kRepeatedBytes = 40000;

const std::array<const char*, 9> kRecords = {
    JXRecords::Device,         JXRecords::Prepared, JXRecords::Critical, JXRecords::CriticalText,
    JXRecords::SetupFault,     JXRecords::SetupFaultText, JXRecords::Driver, JXRecords::Display,
    JXRecords::RootRestore,
};
// Records added later, named after the ones above so that the seeds keep picking what they did.
const std::array<const char*, 1> kLaterRecords = {JXRecords::Room};

// Every property an input may write, in the order byte 0 picks them.
const std::vector<std::string>& propertyNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        for (const char* key : kRecords) made.push_back(std::string("_JX_") + key);
        made.push_back(std::string(kMonitorEDIDPropertyPrefix) + JXDeviceDisplayMonitorName);
        made.push_back(std::string(kMonitorScalePropertyPrefix) + JXDeviceDisplayMonitorName);
        made.push_back(Platform::Display::x11ScreenICCProfilePropertyName(0));
        made.push_back(Platform::Display::x11ScreenICCProfilePropertyName(1));
        for (const char* key : kLaterRecords) made.push_back(std::string("_JX_") + key);
        return made;
    }();
    return names;
}

// A private Xvfb that ends with this process, however it ends (a finding aborts it): its display
// name, or empty when none could be started.
std::string startXvfb() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        constexpr int childFd = 200;
        ::dup2(fds[1], childFd);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "200", "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The server writes its display number and a newline once it accepts connections.
    std::string number;
    for (;;) {
        pollfd ready{fds[0], POLLIN, 0};
        char c = 0;
        if (::poll(&ready, 1, 20000) <= 0 || ::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) return {};
    return ":" + number;
}

// What a property holds, as written.
struct Written {
    Atom type = 0;
    int format = 0;
    std::vector<uint32_t> items;  // each item's value, whatever the format
};

struct Server {
    const std::string displayName = startXvfb();
    ::Display* writer = nullptr;
    Platform::Display::X11ErrorTrap trap;
    Window root = 0;
    std::vector<Atom> atoms;
    std::array<Atom, 4> types{};
    std::shared_ptr<JXX11StateStore> store;
    std::shared_ptr<Platform::Display::X11DisplayBackend> backend;

    Server() {
        if (displayName.empty()) return;
        writer = XOpenDisplay(displayName.c_str());
        if (!writer) std::abort();
        trap.install(writer);
        root = DefaultRootWindow(writer);
        for (const auto& name : propertyNames()) atoms.push_back(XInternAtom(writer, name.c_str(), False));
        types = {XA_CARDINAL, XA_INTEGER, XInternAtom(writer, "UTF8_STRING", False), XA_STRING};
        store = JXX11StateStore::open(displayName);
        backend = Platform::Display::X11DisplayBackend::open(displayName);
        if (!store || !backend) std::abort();
        genuineDisplay();
    }
    bool ready() const { return writer != nullptr; }

    void genuineDisplay() {
        if (!store->setMonitor(JXDeviceDisplayMonitorName, Platform::makeRect(0, 0, 640, 400),
                               JXDeviceDisplayEDID(1280, 800), 2))
            std::abort();
    }
    std::vector<Platform::Display::DisplayDescription> displays() {
        backend->refresh();
        Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
        return backend->displays();
    }
};

Server& server() {
    static Server* const made = new Server();
    return *made;
}

// Writes one part; the model learns what the property now holds.
void write(Server& s, std::string_view part, std::map<size_t, Written>& model) {
    if (part.size() < 2) return;
    const size_t index = uint8_t(part[0]) % s.atoms.size();
    const uint8_t mode = uint8_t(part[1]);
    part.remove_prefix(2);
    if (mode & 0x10) {
        XDeleteProperty(s.writer, s.root, s.atoms[index]);
        model.erase(index);
        return;
    }
    std::string data(part);
    if ((mode & 0x20) && !data.empty()) {
        while (data.size() < kRepeatedBytes) data.append(data, 0, std::min(data.size(), kRepeatedBytes - data.size()));
    }
    static constexpr int formats[4] = {8, 16, 32, 8};
    Written written;
    written.format = formats[mode & 3];
    written.type = s.types[(mode >> 2) & 3];
    const size_t width = size_t(written.format / 8);
    for (size_t at = 0; at + width <= data.size(); at += width) {
        uint32_t value = 0;
        for (size_t b = 0; b < width; ++b) value |= uint32_t(uint8_t(data[at + b])) << (8 * b);
        written.items.push_back(value);
    }
    // Xlib takes 16-bit items as shorts and 32-bit ones as longs.
    std::vector<unsigned char> bytes;
    std::vector<short> shorts;
    std::vector<long> longs;
    const unsigned char* items = nullptr;
    if (written.format == 8) {
        for (uint32_t v : written.items) bytes.push_back(static_cast<unsigned char>(v));
        items = bytes.data();
    } else if (written.format == 16) {
        for (uint32_t v : written.items) shorts.push_back(static_cast<short>(v));
        items = reinterpret_cast<const unsigned char*>(shorts.data());
    } else {
        for (uint32_t v : written.items) longs.push_back(static_cast<long>(v));
        items = reinterpret_cast<const unsigned char*>(longs.data());
    }
    XChangeProperty(s.writer, s.root, s.atoms[index], written.type, written.format, PropModeReplace, items,
                    int(written.items.size()));
    model[index] = std::move(written);
}

const Written* find(const std::map<size_t, Written>& model, const std::string& name) {
    const auto& names = propertyNames();
    const size_t index = size_t(std::find(names.begin(), names.end(), name) - names.begin());
    const auto it = model.find(index);
    return it == model.end() ? nullptr : &it->second;
}

void checkRecords(Server& s, const std::map<size_t, Written>& model) {
    std::vector<const char*> keys(kRecords.begin(), kRecords.end());
    keys.insert(keys.end(), kLaterRecords.begin(), kLaterRecords.end());
    for (const char* key : keys) {
        const Written* written = find(model, std::string("_JX_") + key);
        std::vector<uint32_t> expectedNumbers;
        std::string expectedText;
        if (written && written->format == 32) {
            const size_t n = std::min(written->items.size(), kMaxRecordNumbers);
            expectedNumbers.assign(written->items.begin(), written->items.begin() + std::ptrdiff_t(n));
        }
        if (written && written->format == 8) {
            const size_t n = std::min(written->items.size(), kMaxRecordTextBytes);
            for (size_t i = 0; i < n; ++i) expectedText.push_back(char(written->items[i]));
        }
        if (s.store->numbers(key) != expectedNumbers) std::abort();
        if (s.store->text(key) != expectedText) std::abort();
    }
    // What the framework makes of them.
    const auto device = JXRecords::device(*s.store);
    if (JXRecords::numbersFromDevice(device).size() != 4) std::abort();
    if (JXRecords::criticalError(*s.store).error.description.size() > kMaxRecordTextBytes) std::abort();
    if (JXRecords::setupFault(*s.store).error.description.size() > kMaxRecordTextBytes) std::abort();
    (void)JXRecords::displayConfig(*s.store);
}

void checkDisplays(Server& s, const std::map<size_t, Written>& model) {
    const auto displays = s.displays();
    bool sawVirtual = false;
    for (size_t i = 0; i < displays.size(); ++i) {
        const auto& d = displays[i];
        if (d.edid.size() > kMaxMonitorEDIDBytes) std::abort();
        if (d.scale != 1 && d.scale != 2) std::abort();
        if (d.vendorNumber != Platform::Display::vendorNumberFromEDID(d.edid)) std::abort();
        const Written* profile = find(model, Platform::Display::x11ScreenICCProfilePropertyName(i));
        std::vector<uint8_t> expectedProfile;
        if (profile && profile->format == 8)
            for (uint32_t v : profile->items) expectedProfile.push_back(uint8_t(v));
        if (d.iccProfile != expectedProfile) std::abort();
        if (d.name != JXDeviceDisplayMonitorName) continue;
        sawVirtual = true;
        const Written* edid = find(model, std::string(kMonitorEDIDPropertyPrefix) + d.name);
        std::vector<uint8_t> expectedEDID;
        if (edid && edid->format == 8) {
            const size_t n = std::min(edid->items.size(), kMaxMonitorEDIDBytes);
            for (size_t k = 0; k < n; ++k) expectedEDID.push_back(uint8_t(edid->items[k]));
        }
        if (d.edid != expectedEDID) std::abort();
        const Written* scale = find(model, std::string(kMonitorScalePropertyPrefix) + d.name);
        const bool two = scale && scale->format == 32 && scale->type == XA_CARDINAL && !scale->items.empty() &&
                         scale->items[0] == 2;
        if (d.scale != (two ? 2 : 1)) std::abort();
    }
    if (!sawVirtual) std::abort();
}

void checkGenuine(Server& s) {
    JXDeviceState state;
    state.plugNumber = 7;
    state.plugged = true;
    state.identity = 1;
    if (!s.store->setNumbers(JXRecords::Device, JXRecords::numbersFromDevice(state))) std::abort();
    const auto device = JXRecords::device(*s.store);
    if (device.plugNumber != 7 || !device.plugged || device.identity != 1 || !device.firmwareSupported) std::abort();
    if (!s.store->setText(JXRecords::CriticalText, "genuine") || s.store->text(JXRecords::CriticalText) != "genuine")
        std::abort();
    s.genuineDisplay();
    bool found = false;
    for (const auto& d : s.displays()) {
        if (d.name != JXDeviceDisplayMonitorName) continue;
        found = d.vendorNumber == JXDisplayCorvexCoVendorID && d.scale == 2 && d.edid == JXDeviceDisplayEDID(1280, 800);
    }
    if (!found) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Server& s = server();
    if (!s.ready()) return 0;  // no Xvfb here: nothing to run against
    for (Atom atom : s.atoms) XDeleteProperty(s.writer, s.root, atom);
    std::map<size_t, Written> model;
    for (auto part : QVFuzzParts(data, size, 16)) write(s, part, model);
    XSync(s.writer, False);
    if (s.trap.isBroken()) std::abort();
    checkRecords(s, model);
    checkDisplays(s, model);

    static uint64_t inputs = 0;
    if (++inputs % 16 == 0) checkGenuine(s);
    return 0;
}
