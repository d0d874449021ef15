#include "X11DisplayStream.h"

#include "X11ErrorTrap.h"

#include <Platform/Base/Thread.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace Platform::Display {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// More damage rectangles than this in one pass are read as their bounding box.
constexpr std::size_t kMaxRectsPerPass = 32;
// Dirty rectangles waiting for a free buffer are merged beyond this count.
constexpr std::size_t kMaxPendingRects = 64;
// Cursor images larger than this are not drawn.
constexpr int kMaxCursorDimension = 256;
// Pointer reads: at most this often while it moves (raw motion events say when), and this often
// regardless, for warps, which send no raw motion; without XInput 2 the short interval is polled.
constexpr auto kPointerPollInterval = 16ms;
constexpr auto kPointerFallbackInterval = 250ms;
// How soon to try again while every buffer is out with the consumer.
constexpr auto kBufferRetryInterval = 4ms;
constexpr uint32_t kOpaque = 0xFF000000u;
// Room after the shadow in a shared segment that holds it, for reading narrow rectangles.
constexpr std::size_t kScratchBytes = std::size_t(1) << 20;

uint64_t displayTimeNow() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::shared()->now().time_since_epoch()).count());
}

int64_t ceilDiv(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

void addMerged(std::vector<PixelRect>& rects, const PixelRect& r, std::size_t limit) {
    if (r.isEmpty()) return;
    rects.push_back(r);
    if (rects.size() <= limit) return;
    PixelRect bounds;
    for (const PixelRect& each : rects) bounds = unionRect(bounds, each);
    rects.assign(1, bounds);
}

// Premultiplied ARGB source over an opaque BGRX destination.
void blendOver(uint32_t& dst, uint32_t src) {
    const uint32_t alpha = src >> 24;
    if (alpha == 0) return;
    if (alpha == 255) {
        dst = src | kOpaque;
        return;
    }
    const uint32_t inverse = 255 - alpha;
    uint32_t out = kOpaque;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (src >> shift) & 0xFF;
        const uint32_t d = (dst >> shift) & 0xFF;
        out |= std::min<uint32_t>(255, s + (d * inverse + 127) / 255) << shift;
    }
    dst = out;
}

std::mutex gBrokenMutex;
std::vector<::Display*>& brokenConnections() {
    static auto* list = new std::vector<::Display*>();
    return *list;
}

void setError(QVError* error, long code, std::string text) {
    QVSetError(error, DisplayStream::kErrorDomain, code, std::move(text));
}

}  // namespace

struct X11DisplayStream::Impl {
    // Fixed at creation.
    DisplayStreamConfig requested;
    Settings settings;
    std::shared_ptr<SerialQueue> queue;
    std::shared_ptr<const DisplayStreamHandler> handler;
    std::size_t outW = 0, outH = 0;

    // The connection and everything below it belong to the capture thread once started.
    ::Display* dpy = nullptr;
    X11ErrorTrap trap;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    int damageEventBase = 0, fixesEventBase = 0, randrEventBase = 0;
    bool haveCursorImages = false;
    int xinputOpcode = -1;  // XInput 2 raw motion tells when the pointer moves; -1 when absent
    bool pointerMoved = true;
    Damage damage = 0;
    XserverRegion region = 0;

    std::atomic<bool> useShm{false};
    XShmSegmentInfo shm{};
    XImage* shmImage = nullptr;
    // Unscaled and without bars, the shadow lives at the start of the shared segment (X byte as
    // the server left it), so the server writes captured rows straight into it.
    bool shadowInShm = false;

    PixelRect monitor;  // global
    std::vector<DisplayDescription> numberedMonitors;  // the last monitor list, numbered
    PixelRect source;   // global, clipped to the monitor and the root
    PixelRect content;  // where the source lands in the output (all of it unless letterboxed)
    std::vector<int32_t> colMap, rowMap;  // content column / row -> source-local column / row
    std::vector<uint32_t> shadow;         // latest screen content at output size, without cursor,
                                          // unless shadowInShm
    std::shared_ptr<PixelBufferPool> pool;

    struct Past {
        uint64_t frame;
        std::vector<PixelRect> rects;
    };
    std::deque<Past> history;
    uint64_t frameNumber = 0;
    std::vector<PixelRect> pending;
    bool wholePending = true;
    bool damagePending = false;

    struct CursorImage {
        int width = 0, height = 0, xhot = 0, yhot = 0;
        unsigned long serial = 0;
        std::vector<uint32_t> argb;
    };
    CursorImage cursor;
    bool cursorImageStale = true;
    std::optional<Point> pointer;  // global hot spot
    PixelRect drawnCursor;         // in output pixels, in the content state of `shadow` + cursor
    unsigned long drawnSerial = 0;  // the cursor image drawn there

    mutable std::mutex liveMutex;
    DisplayStreamConfig live;
    std::optional<Point> cursorOnDisplay;

    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};
    std::mutex stateMutex;
    bool started = false;
    bool stopCalled = false;
    bool stoppedSent = false;
    SteadyClock::time_point nextAllowed{};
    SteadyClock::time_point nextPointerPoll{};
    SteadyClock::time_point nextPointerFallback{};

    ~Impl() {
        if (thread.joinable()) {
            stopping = true;
            wake();
            thread.join();
        }
        releaseShm();
        if (dpy && broken()) {
            // Xlib cannot close a connection after an I/O error (XCloseDisplay blocks on the
            // connection's lock): release the socket and keep the record, which is small.
            close(ConnectionNumber(dpy));
            std::lock_guard lock(gBrokenMutex);
            brokenConnections().push_back(dpy);
        } else if (dpy) {
            XCloseDisplay(dpy);
        }
        if (wakeFd >= 0) close(wakeFd);
    }

    // The server went away: seen by Xlib (the trap) or by the capture thread before Xlib read it.
    std::atomic<bool> connectionLost{false};
    bool broken() const { return connectionLost.load() || trap.isBroken(); }

    // Whether the server closed the connection, found without letting Xlib read (Xlib's handling
    // of a lost connection is not safe to return from on every path).
    bool serverHungUp() const {
        char byte;
        const ssize_t n = recv(ConnectionNumber(dpy), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    void wake() const {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
    }

    // ---- set-up ----

    bool open(const std::string& name, QVError* error) {
        dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
        if (!dpy) {
            setError(error, cannotOpenDisplay, "cannot open X display \"" + name + "\"");
            return false;
        }
        trap.install(dpy);
        root = DefaultRootWindow(dpy);
        const int screen = DefaultScreen(dpy);
        visual = DefaultVisual(dpy, screen);
        depth = DefaultDepth(dpy, screen);
        int bitsPerPixel = 0, count = 0;
        if (XPixmapFormatValues* formats = XListPixmapFormats(dpy, &count)) {
            for (int i = 0; i < count; ++i) {
                if (formats[i].depth == depth) bitsPerPixel = formats[i].bits_per_pixel;
            }
            XFree(formats);
        }
        if ((depth != 24 && depth != 32) || bitsPerPixel != 32 || visual->red_mask != 0xFF0000 ||
            visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF || ImageByteOrder(dpy) != LSBFirst) {
            setError(error, unsupportedFormat, "the screen's pixels are not 32-bit little-endian true colour");
            return false;
        }
        int major = 0, minor = 0, errorBase = 0;
        if (!XRRQueryExtension(dpy, &randrEventBase, &errorBase) || !XRRQueryVersion(dpy, &major, &minor) ||
            major < 1 || (major == 1 && minor < 5)) {
            setError(error, unsupportedFormat, "the X server lacks RandR 1.5");
            return false;
        }
        int fixesError = 0;
        major = 2;
        minor = 0;
        if (!XFixesQueryExtension(dpy, &fixesEventBase, &fixesError) || !XFixesQueryVersion(dpy, &major, &minor) ||
            major < 2 || !XDamageQueryExtension(dpy, &damageEventBase, &errorBase)) {
            setError(error, unsupportedFormat, "the X server lacks the Damage or XFixes 2 extension");
            return false;
        }
        haveCursorImages = true;
        int xiEvent = 0, xiError = 0, xiMajor = 2, xiMinor = 2;
        if (!XQueryExtension(dpy, "XInputExtension", &xinputOpcode, &xiEvent, &xiError) ||
            XIQueryVersion(dpy, &xiMajor, &xiMinor) != Success || xiMajor < 2) {
            xinputOpcode = -1;
        }
        useShm = settings.allowSharedMemory && XShmQueryExtension(dpy);
        return true;
    }

    // The monitor of the requested display, in global pixels. Monitors are numbered as the
    // display back end numbers them, so a display that took the next free number on a name
    // collision is found too.
    std::optional<PixelRect> readMonitor() {
        std::optional<PixelRect> found;
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
        if (!monitors) return found;
        std::vector<DisplayDescription> listed;
        for (int i = 0; i < count; ++i) {
            char* name = XGetAtomName(dpy, monitors[i].name);
            DisplayDescription d;
            d.name = name ? name : "";
            d.frame = makeRect(monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height);
            if (name) XFree(name);
            listed.push_back(std::move(d));
        }
        XRRFreeMonitors(monitors);
        assignDisplayIDs(listed, numberedMonitors);
        for (const auto& d : listed) {
            if (d.displayID == requested.display) {
                found = PixelRect{int32_t(d.frame.origin.x), int32_t(d.frame.origin.y), int32_t(d.frame.size.width),
                                  int32_t(d.frame.size.height)};
                break;
            }
        }
        numberedMonitors = std::move(listed);
        return found;
    }

    // Places the capture area on the monitor; false when nothing of it is on screen.
    bool applyGeometry(const PixelRect& newMonitor, QVError* error) {
        const Rect& local = requested.options.sourceRect;
        PixelRect area = newMonitor;
        if (local.size.width > 0 && local.size.height > 0) {
            const double x0 = std::floor(local.origin.x), y0 = std::floor(local.origin.y);
            const double x1 = std::ceil(local.origin.x + local.size.width);
            const double y1 = std::ceil(local.origin.y + local.size.height);
            area = PixelRect{int32_t(newMonitor.x + x0), int32_t(newMonitor.y + y0), int32_t(x1 - x0), int32_t(y1 - y0)};
        }
        area = intersection(area, newMonitor);
        area = intersection(area, PixelRect{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))});
        if (area.isEmpty() || std::size_t(area.width) > PixelBuffer::kMaxDimension ||
            std::size_t(area.height) > PixelBuffer::kMaxDimension) {
            setError(error, invalidArgument, "the source rectangle is not on the display");
            return false;
        }
        monitor = newMonitor;
        source = area;
        content = contentRect(area);
        const std::size_t frameBytes = outW * outH * 4;
        shadowInShm = useShm && std::size_t(area.width) == outW && std::size_t(area.height) == outH &&
                      content == PixelRect{0, 0, int32_t(outW), int32_t(outH)} && reserveShm(frameBytes + kScratchBytes);
        if (useShm && !shadowInShm && !reserveShm(std::size_t(area.width) * std::size_t(area.height) * 4)) useShm = false;
        colMap.resize(std::size_t(content.width));
        rowMap.resize(std::size_t(content.height));
        for (int64_t x = 0; x < content.width; ++x) colMap[std::size_t(x)] = int32_t(x * area.width / content.width);
        for (int64_t y = 0; y < content.height; ++y) rowMap[std::size_t(y)] = int32_t(y * area.height / content.height);
        // The bars around a letterboxed area stay black.
        if (shadowInShm) {
            std::vector<uint32_t>().swap(shadow);
        } else {
            shadow.assign(outW * outH, kOpaque);
        }
        wholePending = true;
        std::lock_guard lock(liveMutex);
        live.options.sourceRect =
            makeRect(area.x - newMonitor.x, area.y - newMonitor.y, area.width, area.height);
        return true;
    }

    // The output rectangle the area is scaled into: the whole output, or with the aspect ratio kept,
    // the largest centred rectangle of the area's shape.
    PixelRect contentRect(const PixelRect& area) const {
        const auto ow = int64_t(outW), oh = int64_t(outH), sw = int64_t(area.width), sh = int64_t(area.height);
        if (!requested.options.preserveAspectRatio || ow * sh == oh * sw) return {0, 0, int32_t(ow), int32_t(oh)};
        if (ow * sh > oh * sw) {  // output wider than the area: bars left and right
            const int64_t w = std::clamp<int64_t>((sw * oh + sh / 2) / sh, 1, ow);
            return {int32_t((ow - w) / 2), 0, int32_t(w), int32_t(oh)};
        }
        const int64_t h = std::clamp<int64_t>((sh * ow + sw / 2) / sw, 1, oh);
        return {0, int32_t((oh - h) / 2), int32_t(ow), int32_t(h)};
    }

    // A shared segment of at least `bytes`, attached on both sides. False leaves none.
    bool reserveShm(std::size_t bytes) {
        if (shmImage && std::size_t(shmImage->bytes_per_line) * std::size_t(shmImage->height) >= bytes) return true;
        releaseShm();
        // One row as wide as the whole area; captures reuse it with their own width and height.
        const int width = int(std::min<std::size_t>(bytes / 4, 1u << 30));
        shmImage = XShmCreateImage(dpy, visual, unsigned(depth), ZPixmap, nullptr, &shm, unsigned(width), 1);
        if (!shmImage) return false;
        shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm.shmid < 0) {
            XDestroyImage(shmImage);
            shmImage = nullptr;
            return false;
        }
        shm.shmaddr = shmImage->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        shm.readOnly = False;
        const uint64_t errorsBefore = trap.errorCount();
        const bool attached = shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy, &shm);
        XSync(dpy, False);
        // Marked for removal now, so the segment goes once both sides detach, even after a crash.
        shmctl(shm.shmid, IPC_RMID, nullptr);
        if (!attached || trap.errorCount() != errorsBefore) {
            // A server on another host or in another IPC namespace cannot attach.
            if (shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
            shmImage->data = nullptr;
            XDestroyImage(shmImage);
            shmImage = nullptr;
            shm = {};
            return false;
        }
        return true;
    }

    void releaseShm() {
        if (!shmImage) return;
        if (dpy && !broken()) {
            XShmDetach(dpy, &shm);
            XSync(dpy, False);
        }
        shmdt(shm.shmaddr);
        shmImage->data = nullptr;
        XDestroyImage(shmImage);
        shmImage = nullptr;
        shm = {};
    }

    bool listen() {
        const uint64_t errorsBefore = trap.errorCount();
        damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);
        region = XFixesCreateRegion(dpy, nullptr, 0);
        XFixesSelectCursorInput(dpy, root, XFixesDisplayCursorNotifyMask);
        XSelectInput(dpy, root, StructureNotifyMask);
        XRRSelectInput(dpy, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        if (xinputOpcode >= 0 && requested.options.showCursor) {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_RawMotion);
            XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
            XISelectEvents(dpy, root, &mask, 1);
        }
        XSync(dpy, False);
        return trap.errorCount() == errorsBefore;
    }

    // ---- capture ----

    // Reads the source-local rectangle r and writes the output pixels that sample it into the
    // shadow; returns those output pixels' rectangle (empty when none samples it).
    PixelRect captureInto(const PixelRect& r) {
        if (shadowInShm) return captureIntoShm(r);
        // ox, oy count in the content rectangle here.
        const int64_t sw = source.width, sh = source.height, cw = content.width, ch = content.height;
        const auto ox0 = int32_t(ceilDiv(int64_t(r.x) * cw, sw));
        const auto ox1 = int32_t(std::min<int64_t>(ceilDiv(int64_t(r.x + r.width) * cw, sw), cw));
        const auto oy0 = int32_t(ceilDiv(int64_t(r.y) * ch, sh));
        const auto oy1 = int32_t(std::min<int64_t>(ceilDiv(int64_t(r.y + r.height) * ch, sh), ch));
        if (ox1 <= ox0 || oy1 <= oy0) return {};
        // Only the source columns and rows that output pixels sample.
        const int32_t gx0 = colMap[std::size_t(ox0)], gx1 = colMap[std::size_t(ox1 - 1)] + 1;
        const int32_t gy0 = rowMap[std::size_t(oy0)], gy1 = rowMap[std::size_t(oy1 - 1)] + 1;
        const int32_t gw = gx1 - gx0, gh = gy1 - gy0;

        const uint8_t* pixels = nullptr;
        std::size_t stride = 0;
        XImage* fetched = nullptr;
        if (useShm) {
            XImage part = *shmImage;
            part.width = gw;
            part.height = gh;
            part.bytes_per_line = gw * 4;
            if (!XShmGetImage(dpy, root, &part, source.x + gx0, source.y + gy0, AllPlanes)) return {};
            pixels = reinterpret_cast<const uint8_t*>(shm.shmaddr);
            stride = std::size_t(gw) * 4;
        } else {
            fetched = XGetImage(dpy, root, source.x + gx0, source.y + gy0, unsigned(gw), unsigned(gh), AllPlanes, ZPixmap);
            if (!fetched) return {};
            if (fetched->bits_per_pixel != 32 || fetched->bytes_per_line < gw * 4) {
                XDestroyImage(fetched);
                return {};
            }
            pixels = reinterpret_cast<const uint8_t*>(fetched->data);
            stride = std::size_t(fetched->bytes_per_line);
        }
        const bool sameWidth = source.width == content.width;
        for (int32_t oy = oy0; oy < oy1; ++oy) {
            const auto* src = reinterpret_cast<const uint32_t*>(pixels + std::size_t(rowMap[std::size_t(oy)] - gy0) * stride);
            uint32_t* dst = shadow.data() + std::size_t(oy + content.y) * outW + std::size_t(content.x);
            if (sameWidth) {
                // Columns map one to one: gx0 == ox0.
                for (int32_t ox = ox0; ox < ox1; ++ox) dst[ox] = src[ox - ox0] | kOpaque;
            } else {
                for (int32_t ox = ox0; ox < ox1; ++ox) dst[ox] = src[colMap[std::size_t(ox)] - gx0] | kOpaque;
            }
        }
        if (fetched) XDestroyImage(fetched);
        return PixelRect{content.x + ox0, content.y + oy0, ox1 - ox0, oy1 - oy0};
    }

    // captureInto() when the shadow is in the shared segment: a rectangle at least half as wide as
    // the source is read as whole rows straight into place (and reported so); a narrower one
    // through the scratch area, some rows at a time.
    PixelRect captureIntoShm(const PixelRect& area) {
        const PixelRect r = intersection(area, PixelRect{0, 0, source.width, source.height});
        if (r.isEmpty()) return {};
        const std::size_t rowBytes = outW * 4;
        char* const frame = shm.shmaddr;
        XImage part = *shmImage;
        if (int64_t(r.width) * 2 >= source.width) {
            part.width = source.width;
            part.height = r.height;
            part.bytes_per_line = int(rowBytes);
            part.data = frame + std::size_t(r.y) * rowBytes;  // Xlib sends data - shmaddr as the offset
            if (!XShmGetImage(dpy, root, &part, source.x, source.y + r.y, AllPlanes)) return {};
            return PixelRect{0, r.y, source.width, r.height};
        }
        const std::size_t bytes = std::size_t(r.width) * 4;
        const auto band = int32_t(std::max<std::size_t>(1, kScratchBytes / bytes));
        part.width = r.width;
        part.bytes_per_line = int(bytes);
        part.data = frame + outH * rowBytes;
        for (int32_t y = r.y; y < r.y + r.height; y += band) {
            part.height = std::min(band, r.y + r.height - y);
            if (!XShmGetImage(dpy, root, &part, source.x + r.x, source.y + y, AllPlanes)) {
                return y > r.y ? PixelRect{r.x, r.y, r.width, y - r.y} : PixelRect{};
            }
            for (int32_t i = 0; i < part.height; ++i) {
                std::memcpy(frame + std::size_t(y + i) * rowBytes + std::size_t(r.x) * 4, part.data + std::size_t(i) * bytes, bytes);
            }
        }
        return r;
    }

    void readCursorImage() {
        cursorImageStale = false;
        XFixesCursorImage* image = XFixesGetCursorImage(dpy);
        if (!image) {
            cursor = {};
            return;
        }
        CursorImage next;
        if (image->width > 0 && image->height > 0 && image->width <= kMaxCursorDimension &&
            image->height <= kMaxCursorDimension) {
            next.width = image->width;
            next.height = image->height;
            next.xhot = std::min<int>(image->xhot, image->width);
            next.yhot = std::min<int>(image->yhot, image->height);
            next.serial = image->cursor_serial;
            next.argb.resize(std::size_t(image->width) * std::size_t(image->height));
            // Xlib hands 32-bit pixels in longs.
            for (std::size_t i = 0; i < next.argb.size(); ++i) next.argb[i] = uint32_t(image->pixels[i]);
        }
        XFree(image);
        cursor = std::move(next);
    }

    void readPointer() {
        Window rootReturn = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        if (XQueryPointer(dpy, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask)) {
            pointer = Point{double(rootX), double(rootY)};
        } else {
            pointer.reset();
        }
        std::lock_guard lock(liveMutex);
        cursorOnDisplay = pointer ? std::optional<Point>(Point{pointer->x - monitor.x, pointer->y - monitor.y}) : std::nullopt;
    }

    std::optional<Point> pointerInOutput() const {
        if (!pointer) return std::nullopt;
        return Point{content.x + (pointer->x - source.x) * double(content.width) / source.width,
                     content.y + (pointer->y - source.y) * double(content.height) / source.height};
    }

    PixelRect cursorRect() const {
        const auto at = pointerInOutput();
        if (!requested.options.showCursor || !at || cursor.argb.empty()) return {};
        const PixelRect r{int32_t(std::floor(at->x)) - cursor.xhot, int32_t(std::floor(at->y)) - cursor.yhot,
                          cursor.width, cursor.height};
        return intersection(r, PixelRect{0, 0, int32_t(outW), int32_t(outH)});
    }

    void drawCursor(PixelBuffer& buffer) const {
        if (drawnCursor.isEmpty()) return;
        const auto at = pointerInOutput();
        const int32_t left = int32_t(std::floor(at->x)) - cursor.xhot;
        const int32_t top = int32_t(std::floor(at->y)) - cursor.yhot;
        for (int32_t y = drawnCursor.y; y < drawnCursor.y + drawnCursor.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(buffer.row(std::size_t(y)));
            const uint32_t* image = cursor.argb.data() + std::size_t(y - top) * std::size_t(cursor.width);
            for (int32_t x = drawnCursor.x; x < drawnCursor.x + drawnCursor.width; ++x) blendOver(row[x], image[x - left]);
        }
    }

    // Copies r of the shadow into the buffer, X bytes set.
    void copyFromShadow(PixelBuffer& buffer, const PixelRect& r) const {
        const auto* pixels = shadowInShm ? reinterpret_cast<const uint32_t*>(shm.shmaddr) : shadow.data();
        for (int32_t y = r.y; y < r.y + r.height; ++y) {
            const uint32_t* src = pixels + std::size_t(y) * outW + std::size_t(r.x);
            auto* dst = reinterpret_cast<uint32_t*>(buffer.row(std::size_t(y))) + r.x;
            for (int32_t x = 0; x < r.width; ++x) dst[x] = src[x] | kOpaque;
        }
    }

    // Reads what changed into the shadow and, when a buffer is free, hands out a frame.
    void capturePass() {
        const PixelRect whole{0, 0, int32_t(outW), int32_t(outH)};
        if (wholePending) {
            wholePending = damagePending = false;
            XDamageSubtract(dpy, damage, None, None);
            captureInto(PixelRect{0, 0, source.width, source.height});
            pending.assign(1, whole);
        } else if (damagePending) {
            damagePending = false;
            XDamageSubtract(dpy, damage, None, region);
            int count = 0;
            XRectangle* rects = XFixesFetchRegion(dpy, region, &count);
            std::vector<PixelRect> local;
            for (int i = 0; i < count; ++i) {
                const PixelRect global{rects[i].x, rects[i].y, rects[i].width, rects[i].height};
                PixelRect r = intersection(global, source);
                if (r.isEmpty()) continue;
                r.x -= source.x;
                r.y -= source.y;
                addMerged(local, r, kMaxRectsPerPass);
            }
            if (rects) XFree(rects);
            for (const PixelRect& r : local) addMerged(pending, captureInto(r), kMaxPendingRects);
        }
        if (cursorImageStale && haveCursorImages) readCursorImage();
        readPointer();
        const PixelRect nowCursor = cursorRect();
        if (nowCursor != drawnCursor || (!nowCursor.isEmpty() && cursor.serial != drawnSerial)) {
            addMerged(pending, drawnCursor, kMaxPendingRects);
            addMerged(pending, nowCursor, kMaxPendingRects);
            drawnCursor = nowCursor;
            drawnSerial = cursor.serial;
        }
        if (pending.empty()) return;

        std::shared_ptr<PixelBuffer> buffer = pool->acquire();
        if (!buffer) return;  // changes wait in `pending` for a free buffer
        const uint64_t frame = ++frameNumber;
        history.push_back({frame, pending});
        while (history.size() > std::size_t(requested.options.queueDepth) + 2) history.pop_front();
        // Bring the buffer from the frame it holds up to this one, and clear the cursor it may
        // show where it is drawn now. The frames since may repeat the same area (a scroll
        // changes everything each time): each pixel is copied once.
        const uint64_t held = buffer->contentTag();
        std::vector<PixelRect> stale;
        if (held == 0 || held + 1 < history.front().frame) {
            stale.push_back(whole);
        } else {
            for (const Past& past : history) {
                if (past.frame > held) stale.insert(stale.end(), past.rects.begin(), past.rects.end());
            }
            stale.push_back(drawnCursor);
        }
        for (const PixelRect& r : coveringRects(std::move(stale))) copyFromShadow(*buffer, r);
        drawCursor(*buffer);
        buffer->setContentTag(frame);

        FrameUpdate update;
        update.dirtyRects = std::move(pending);
        pending.clear();
        update.frameNumber = frame;
        update.cursorPosition = pointerInOutput();
        {
            std::lock_guard lock(liveMutex);
            update.cursorOnDisplay = cursorOnDisplay;
        }
        post(FrameStatus::frameComplete, std::move(buffer), std::move(update));
        nextAllowed = SteadyClock::now() + requested.options.minimumFrameInterval;
    }

    void post(FrameStatus status, std::shared_ptr<PixelBuffer> buffer, FrameUpdate update) {
        queue->async([handler = handler, status, time = displayTimeNow(), buffer = std::move(buffer),
                      update = std::move(update)] { (*handler)(status, time, buffer, update); });
    }

    void postStoppedOnce() {
        std::lock_guard lock(stateMutex);
        if (stoppedSent) return;
        stoppedSent = true;
        running = false;
        post(FrameStatus::stopped, nullptr, FrameUpdate{});
    }

    // ---- the capture thread ----

    void run() {
        setCurrentThreadName("X11DisplayStream");
        const bool showCursor = requested.options.showCursor;
        while (!stopping.load()) {
            bool geometryChanged = false;
            while (!trap.isBroken() && XPending(dpy) > 0) {
                XEvent event;
                XNextEvent(dpy, &event);
                if (event.type == GenericEvent && event.xcookie.extension == xinputOpcode) {
                    pointerMoved = true;
                } else if (event.type == damageEventBase + XDamageNotify) {
                    damagePending = true;
                } else if (event.type == fixesEventBase + XFixesCursorNotify) {
                    cursorImageStale = true;
                } else if (event.type == randrEventBase + RRScreenChangeNotify || event.type == ConfigureNotify ||
                           event.type == randrEventBase + RRNotify) {
                    XRRUpdateConfiguration(&event);
                    geometryChanged = true;
                }
            }
            if (trap.isBroken()) break;
            if (geometryChanged) {
                const std::optional<PixelRect> now = readMonitor();
                if (!now) break;  // the display is gone
                if (*now != monitor || intersection(source, {0, 0, DisplayWidth(dpy, DefaultScreen(dpy)),
                                                             DisplayHeight(dpy, DefaultScreen(dpy))}) != source) {
                    if (!applyGeometry(*now, nullptr)) break;
                }
            }
            const auto now = SteadyClock::now();
            const bool pointerDue = showCursor && ((pointerMoved && now >= nextPointerPoll) || now >= nextPointerFallback);
            const bool work = wholePending || damagePending || (showCursor && cursorImageStale) || !pending.empty();
            if ((work || pointerDue) && now >= nextAllowed) {
                capturePass();
                pointerMoved = xinputOpcode < 0;
                const auto after = SteadyClock::now();
                nextPointerPoll = after + kPointerPollInterval;
                nextPointerFallback = after + (xinputOpcode < 0 ? kPointerPollInterval : kPointerFallbackInterval);
            }
            if (trap.isBroken()) break;

            // Sleep until the connection speaks, stop() wakes us, or a deadline.
            std::optional<SteadyClock::duration> timeout;
            const auto after = SteadyClock::now();
            const auto consider = [&](SteadyClock::duration d) {
                d = std::max<SteadyClock::duration>(d, 0ns);
                if (!timeout || d < *timeout) timeout = d;
            };
            if (showCursor) consider((pointerMoved ? nextPointerPoll : nextPointerFallback) - after);
            if (damagePending || wholePending || (showCursor && cursorImageStale)) consider(nextAllowed - after);
            if (!pending.empty()) consider(std::max<SteadyClock::duration>(nextAllowed - after, kBufferRetryInterval));
            XFlush(dpy);
            if (XEventsQueued(dpy, QueuedAlready) > 0) continue;
            pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wakeFd, POLLIN, 0}};
            const int ms = timeout ? int(std::chrono::ceil<std::chrono::milliseconds>(*timeout).count()) : -1;
            if (poll(fds, 2, ms) < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && serverHungUp()) {
                connectionLost = true;
                break;
            }
        }
        postStoppedOnce();
    }
};

std::shared_ptr<X11DisplayStream> X11DisplayStream::create(const std::string& displayName,
                                                           const DisplayStreamConfig& config,
                                                           std::shared_ptr<SerialQueue> queue,
                                                           DisplayStreamHandler handler, QVError* error,
                                                           Settings settings) {
    if (!validateDisplayStreamConfig(config, error)) return nullptr;
    if (!queue || !handler) {
        setError(error, invalidArgument, "no queue or handler");
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->requested = config;
    impl->live = config;
    impl->settings = settings;
    impl->queue = std::move(queue);
    impl->handler = std::make_shared<const DisplayStreamHandler>(std::move(handler));
    impl->outW = config.outputWidth;
    impl->outH = config.outputHeight;
    impl->wakeFd = eventfd(0, EFD_CLOEXEC);
    if (impl->wakeFd < 0) {
        setError(error, captureFailed, "no event descriptor");
        return nullptr;
    }
    if (!impl->open(displayName, error)) return nullptr;
    const std::optional<PixelRect> monitor = impl->readMonitor();
    if (!monitor) {
        setError(error, displayNotFound, "no display " + std::to_string(config.display) + " on the X server");
        return nullptr;
    }
    impl->pool = PixelBufferPool::create(impl->outW, impl->outH, std::size_t(config.options.queueDepth));
    if (!impl->pool || !impl->applyGeometry(*monitor, error)) return nullptr;
    if (!impl->listen()) {
        setError(error, captureFailed, "the X server refused the damage or cursor requests");
        return nullptr;
    }
    return std::make_shared<X11DisplayStream>(std::move(impl));
}

X11DisplayStream::X11DisplayStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11DisplayStream::~X11DisplayStream() {
    stop();
}

bool X11DisplayStream::start(QVError* error) {
    std::lock_guard lock(impl_->stateMutex);
    if (impl_->started || impl_->stopCalled) {
        setError(error, badState, "the stream was started or stopped before");
        return false;
    }
    impl_->started = true;
    impl_->running = true;
    Impl* raw = impl_.get();
    impl_->thread = std::thread([raw] { raw->run(); });
    return true;
}

void X11DisplayStream::stop() {
    {
        std::lock_guard lock(impl_->stateMutex);
        if (impl_->stopCalled) return;
        impl_->stopCalled = true;
    }
    impl_->stopping = true;
    impl_->wake();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->postStoppedOnce();
}

bool X11DisplayStream::isRunning() const {
    return impl_->running.load();
}

DisplayStreamConfig X11DisplayStream::config() const {
    std::lock_guard lock(impl_->liveMutex);
    return impl_->live;
}

std::optional<Point> X11DisplayStream::cursorOnDisplay() const {
    std::lock_guard lock(impl_->liveMutex);
    return impl_->cursorOnDisplay;
}

bool X11DisplayStream::usesSharedMemory() const {
    return impl_->useShm;
}

uint64_t X11DisplayStream::trappedErrorCount() const {
    return impl_->trap.errorCount();
}

}  // namespace Platform::Display
