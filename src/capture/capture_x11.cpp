// Screen capture on X11: the monitor at the root window's origin, grabbed through MIT-SHM
// whenever XDamage says something changed (at most about 60 times a second), with a full
// comparison every second as a safety net and RandR telling us when the size changes.
// Our headers come first: Xlib defines Status as a macro for int, so our own Status is declared
// before it and spelled Result<void> in this file.
#include "capture/capture.h"
#include "capture/pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <utility>

namespace zumar {
namespace {

using Clock = std::chrono::steady_clock;

// Fastest publishing pace: about 60 frames a second.
constexpr auto FRAME_INTERVAL = std::chrono::microseconds(16'667);
// A full grab and comparison this often catches anything damage reporting missed.
constexpr auto SAFETY_INTERVAL = std::chrono::seconds(1);
// Without the damage extension the full comparison is all there is, so it runs more often.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);
// After a failed grab or resize, the pause before trying again.
constexpr auto RETRY_INTERVAL = std::chrono::milliseconds(100);

// ---- protocol errors ----

// Xlib sends protocol errors to one process-wide handler, whose default ends the process. The
// capture expects some (a grab racing a resolution change), so its connections are registered
// here and their errors only counted; other connections' errors go on to the handler that was
// installed before ours. Process-wide because Xlib's handler is.
class ErrorCounter {
public:
    static ErrorCounter& get() {
        static ErrorCounter counter;
        return counter;
    }

    void watch(Display* dpy) {
        std::call_once(installed_, [this] { previous_ = XSetErrorHandler(&ErrorCounter::handle); });
        std::lock_guard lock(mutex_);
        counts_[dpy] = 0;
    }

    void unwatch(Display* dpy) {
        std::lock_guard lock(mutex_);
        counts_.erase(dpy);
    }

    unsigned long count(Display* dpy) {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(dpy);
        return it == counts_.end() ? 0 : it->second;
    }

private:
    static int handle(Display* dpy, XErrorEvent* event) {
        ErrorCounter& self = get();
        {
            std::lock_guard lock(self.mutex_);
            auto it = self.counts_.find(dpy);
            if (it != self.counts_.end()) {
                ++it->second;
                return 0;
            }
        }
        return self.previous_ ? self.previous_(dpy, event) : 0;
    }

    std::once_flag installed_;
    XErrorHandler previous_ = nullptr;
    std::mutex mutex_;
    std::map<Display*, unsigned long> counts_;
};

// ---- RAII for the X resources ----

struct DisplayCloser {
    void operator()(Display* dpy) const {
        ErrorCounter::get().unwatch(dpy);
        XCloseDisplay(dpy);
    }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XImageDeleter {
    // For an MIT-SHM image this frees the header only; the pixels belong to the segment.
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using XImagePtr = std::unique_ptr<XImage, XImageDeleter>;

// A System V shared-memory segment attached to this process. It is marked for removal as soon as
// the X server has attached it too, so it cannot outlive the process.
class ShmSegment {
public:
    ShmSegment() = default;
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    ~ShmSegment() {
        if (info.shmaddr != nullptr) {
            shmdt(info.shmaddr);
        }
        if (info.shmid >= 0 && !removed_) {
            shmctl(info.shmid, IPC_RMID, nullptr);
        }
    }

    Result<void> create(std::size_t bytes) {
        info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (info.shmid < 0) {
            return IoError::other("cannot create a shared-memory segment of " +
                                  std::to_string(bytes) + " bytes: " + std::strerror(errno));
        }
        void* addr = shmat(info.shmid, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            return IoError::other(std::string("cannot attach a shared-memory segment: ") +
                                  std::strerror(errno));
        }
        info.shmaddr = static_cast<char*>(addr);
        info.readOnly = False;
        return {};
    }

    void mark_removed() {
        shmctl(info.shmid, IPC_RMID, nullptr);
        removed_ = true;
    }

    XShmSegmentInfo info{.shmseg = 0, .shmid = -1, .shmaddr = nullptr, .readOnly = False};

private:
    bool removed_ = false;
};

// The segment as the X server sees it: attached on creation, detached on destruction.
class ShmAttachment {
public:
    ShmAttachment(Display* dpy, XShmSegmentInfo* info) : dpy_(dpy), info_(info) {}
    ShmAttachment(const ShmAttachment&) = delete;
    ShmAttachment& operator=(const ShmAttachment&) = delete;
    ~ShmAttachment() {
        if (attached_) {
            XShmDetach(dpy_, info_);
            XSync(dpy_, False);
        }
    }

    Result<void> attach() {
        const unsigned long before = ErrorCounter::get().count(dpy_);
        if (!XShmAttach(dpy_, info_)) {
            return IoError::other("the X server refused the shared-memory segment");
        }
        XSync(dpy_, False);
        attached_ = true;
        if (ErrorCounter::get().count(dpy_) != before) {
            return IoError::other(
                "the X server cannot attach shared memory (is the display on another machine?)");
        }
        return {};
    }

private:
    Display* dpy_;
    XShmSegmentInfo* info_;
    bool attached_ = false;
};

// One MIT-SHM image of the captured area. Members are destroyed in reverse order: detach from
// the server, free the image header, then detach and remove the segment.
struct ShmImage {
    ShmSegment segment;
    XImagePtr image;
    std::unique_ptr<ShmAttachment> attachment;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

Result<std::unique_ptr<ShmImage>> create_shm_image(Display* dpy, Visual* visual, int depth,
                                                   std::uint32_t width, std::uint32_t height) {
    auto shm = std::make_unique<ShmImage>();
    shm->width = width;
    shm->height = height;
    shm->image.reset(XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                     &shm->segment.info, width, height));
    if (!shm->image) {
        return IoError::other("cannot create an MIT-SHM image of " + std::to_string(width) + "x" +
                              std::to_string(height));
    }
    XImage* image = shm->image.get();
    if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst ||
        image->red_mask != 0xFF0000 || image->green_mask != 0xFF00 || image->blue_mask != 0xFF) {
        return IoError::other("unsupported screen pixel format (" +
                              std::to_string(image->bits_per_pixel) +
                              " bits per pixel); a 24-bit true-colour screen is needed");
    }
    const auto bytes = static_cast<std::size_t>(image->bytes_per_line) * height;
    if (auto created = shm->segment.create(bytes); !created) {
        return std::move(created).error();
    }
    image->data = shm->segment.info.shmaddr;
    shm->attachment = std::make_unique<ShmAttachment>(dpy, &shm->segment.info);
    if (auto attached = shm->attachment->attach(); !attached) {
        return std::move(attached).error();
    }
    shm->segment.mark_removed();
    return shm;
}

// ---- the capture ----

class X11Capture {
public:
    X11Capture(DisplayPtr display, SharedFramePtr frame)
        : display_(std::move(display)), frame_(std::move(frame)) {
        dpy_ = display_.get();
        screen_ = DefaultScreen(dpy_);
        root_ = RootWindow(dpy_, screen_);
    }
    X11Capture(const X11Capture&) = delete;
    X11Capture& operator=(const X11Capture&) = delete;
    ~X11Capture() {
        if (region_ != None) {
            XFixesDestroyRegion(dpy_, region_);
        }
        if (damage_ != None) {
            XDamageDestroy(dpy_, damage_);
        }
    }

    // Checks the extensions, subscribes to damage and size changes, and publishes the first
    // frame. Calling thread.
    Result<void> start() {
        if (!XShmQueryExtension(dpy_)) {
            return IoError::other("the X display has no MIT-SHM extension");
        }
        int error_base = 0;
        if (XDamageQueryExtension(dpy_, &damage_event_base_, &error_base) &&
            XFixesQueryExtension(dpy_, &error_base, &error_base)) {
            int major = 2;
            int minor = 0;
            XFixesQueryVersion(dpy_, &major, &minor);
            // One notification each time the damaged area stops being empty; we empty it on
            // every grab, so a busy screen raises one event per frame, not one per drawing.
            damage_ = XDamageCreate(dpy_, root_, XDamageReportNonEmpty);
            region_ = XFixesCreateRegion(dpy_, nullptr, 0);
        }
        int rr_error_base = 0;
        if (XRRQueryExtension(dpy_, &rr_event_base_, &rr_error_base)) {
            has_randr_ = true;
            int major = 0;
            int minor = 0;
            XRRQueryVersion(dpy_, &major, &minor);
            has_monitors_ = major > 1 || (major == 1 && minor >= 5);
            XRRSelectInput(dpy_, root_,
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                               RROutputChangeNotifyMask);
        }
        XSelectInput(dpy_, root_, StructureNotifyMask);
        if (auto resized = resize_to_screen(); !resized) {
            return resized;
        }
        if (!grab_and_publish(0, shm_->height)) {
            return IoError::other("the first screen grab failed");
        }
        return {};
    }

    // Publishes frames until the process ends. Capture thread.
    [[noreturn]] void run() {
        const int fd = ConnectionNumber(dpy_);
        const auto full_interval = damage_ != None ? SAFETY_INTERVAL : POLL_INTERVAL;
        auto next_full = Clock::now() + full_interval;
        auto next_grab = Clock::now();
        bool damaged = false;
        bool size_changed = false;
        for (;;) {
            while (XPending(dpy_) > 0) {
                XEvent event;
                XNextEvent(dpy_, &event);
                if (damage_ != None && event.type == damage_event_base_ + XDamageNotify) {
                    damaged = true;
                } else if (has_randr_ && (event.type == rr_event_base_ + RRScreenChangeNotify ||
                                          event.type == ConfigureNotify)) {
                    XRRUpdateConfiguration(&event);
                    size_changed = true;
                } else if (has_randr_ && event.type == rr_event_base_ + RRNotify) {
                    size_changed = true;
                } else if (event.type == ConfigureNotify) {
                    size_changed = true;
                }
            }
            if (!shm_) {
                size_changed = true; // a resize failed: nothing to grab into until one works
            }
            const auto now = Clock::now();
            if (size_changed) {
                if (now >= next_grab) {
                    if (resize_to_screen() && grab_and_publish(0, shm_->height)) {
                        size_changed = false;
                        damaged = false;
                        next_full = now + full_interval;
                    }
                    next_grab = now + (size_changed ? RETRY_INTERVAL : FRAME_INTERVAL);
                }
            } else if (damaged && now >= next_grab) {
                damaged = false;
                if (!grab_damaged()) {
                    size_changed = true; // the likeliest cause: the screen just changed size
                }
                next_grab = now + FRAME_INTERVAL;
            } else if (now >= next_full) {
                if (!grab_and_publish(0, shm_->height)) {
                    size_changed = true;
                }
                next_full = now + full_interval;
            }
            auto until = next_full;
            if (damaged || size_changed) {
                until = std::min(until, next_grab);
            }
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            if (wait.count() > 0 && XPending(dpy_) == 0) {
                pollfd pfd{.fd = fd, .events = POLLIN, .revents = 0};
                poll(&pfd, 1, static_cast<int>(wait.count()));
            }
        }
    }

private:
    // The size of the monitor at the root's origin, or of the whole root when RandR cannot say.
    std::pair<std::uint32_t, std::uint32_t> screen_size() {
        XWindowAttributes attrs{};
        XGetWindowAttributes(dpy_, root_, &attrs);
        auto width = static_cast<std::uint32_t>(std::max(attrs.width, 0));
        auto height = static_cast<std::uint32_t>(std::max(attrs.height, 0));
        if (has_monitors_) {
            int count = 0;
            XRRMonitorInfo* monitors = XRRGetMonitors(dpy_, root_, True, &count);
            for (int i = 0; i < count; ++i) {
                const XRRMonitorInfo& m = monitors[i];
                if (m.x <= 0 && m.y <= 0 && m.x + m.width > 0 && m.y + m.height > 0) {
                    width = std::min(width, static_cast<std::uint32_t>(m.x + m.width));
                    height = std::min(height, static_cast<std::uint32_t>(m.y + m.height));
                    break;
                }
            }
            if (monitors != nullptr) {
                XRRFreeMonitors(monitors);
            }
        }
        return {width, height};
    }

    // Makes the shared image match the screen's current size.
    Result<void> resize_to_screen() {
        const auto [width, height] = screen_size();
        if (width == 0 || height == 0) {
            return IoError::other("the X screen has no area to capture");
        }
        if (shm_ && shm_->width == width && shm_->height == height) {
            return {};
        }
        shm_.reset();
        auto created = create_shm_image(dpy_, DefaultVisual(dpy_, screen_),
                                        DefaultDepth(dpy_, screen_), width, height);
        if (!created) {
            return std::move(created).error();
        }
        shm_ = std::move(created).value();
        return {};
    }

    // Empties the damaged area and grabs the rows it covered. False when the grab failed.
    bool grab_damaged() {
        XDamageSubtract(dpy_, damage_, None, region_);
        int count = 0;
        XRectangle bounds{};
        XRectangle* rects = XFixesFetchRegionAndBounds(dpy_, region_, &count, &bounds);
        if (rects != nullptr) {
            XFree(rects);
        }
        if (count == 0) {
            return true;
        }
        const auto first = static_cast<std::uint32_t>(std::max<int>(bounds.y, 0));
        const auto end = static_cast<std::uint32_t>(std::max<int>(bounds.y + bounds.height, 0));
        return grab_and_publish(std::min(first, shm_->height), std::min(end, shm_->height));
    }

    // Grabs the screen and brings rows first..end-1 of the host frame up to date (all rows when
    // the frame has another size); seq grows only when a pixel changed. False when the grab
    // failed.
    bool grab_and_publish(std::uint32_t first, std::uint32_t end) {
        XImage* image = shm_->image.get();
        if (published_width_ != shm_->width || published_height_ != shm_->height) {
            first = 0; // a picture of another size is replaced whole
            end = shm_->height;
        }
        if (first >= end) {
            return true;
        }
        if (first == 0 && end == shm_->height) {
            if (damage_ != None) {
                // A full grab covers whatever was damaged; the area must be emptied, or the next
                // drawing would not raise a notification.
                XDamageSubtract(dpy_, damage_, None, None);
            }
            if (!XShmGetImage(dpy_, root_, image, 0, 0, AllPlanes)) {
                return false;
            }
        } else if (!grab_band(first, end)) {
            return false;
        }
        const auto* src = reinterpret_cast<const std::uint8_t*>(image->data);
        const auto stride = static_cast<std::size_t>(image->bytes_per_line);
        const std::uint64_t width = shm_->width;
        const std::uint64_t height = shm_->height;
        {
            std::lock_guard lock(frame_->mutex);
            if (frame_->width == width && frame_->height == height &&
                frame_->data.size() == width * height * 4) {
                if (update_rgba_rows(src, stride, frame_->data, width, first, end)) {
                    ++frame_->seq;
                }
                return true;
            }
        }
        // Another size: the new picture is built outside the lock, then swapped in together
        // with its size in one step.
        std::vector<std::uint8_t> fresh(width * height * 4);
        for (std::uint64_t y = 0; y < height; ++y) {
            convert_bgrx_to_rgba(src + y * stride, fresh.data() + y * width * 4, width);
        }
        {
            std::lock_guard lock(frame_->mutex);
            frame_->data.swap(fresh);
            frame_->width = width;
            frame_->height = height;
            ++frame_->seq;
        }
        published_width_ = shm_->width;
        published_height_ = shm_->height;
        return true;
    }

    // Grabs rows first..end-1 only, into their own place in the shared segment: the server then
    // copies just the band that changed. The band's image header is made on the client side.
    bool grab_band(std::uint32_t first, std::uint32_t end) {
        XImage* image = shm_->image.get();
        XImagePtr band(XShmCreateImage(dpy_, DefaultVisual(dpy_, screen_),
                                       static_cast<unsigned>(DefaultDepth(dpy_, screen_)), ZPixmap,
                                       nullptr, &shm_->segment.info, shm_->width, end - first));
        if (!band || band->bytes_per_line != image->bytes_per_line) {
            return false;
        }
        band->data = image->data + static_cast<std::size_t>(first) * image->bytes_per_line;
        return XShmGetImage(dpy_, root_, band.get(), 0, static_cast<int>(first), AllPlanes);
    }

    DisplayPtr display_;
    SharedFramePtr frame_;
    Display* dpy_ = nullptr;
    int screen_ = 0;
    Window root_ = None;
    int damage_event_base_ = 0;
    Damage damage_ = None;
    XserverRegion region_ = None;
    bool has_randr_ = false;
    bool has_monitors_ = false;
    int rr_event_base_ = 0;
    std::unique_ptr<ShmImage> shm_;
    std::uint32_t published_width_ = 0;
    std::uint32_t published_height_ = 0;
};

} // namespace

Result<SharedFramePtr> start_capture() {
    XInitThreads();
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        return IoError::other("no X display: DISPLAY is not set");
    }
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        return IoError::other(std::string("cannot open the X display \"") + name + "\"");
    }
    ErrorCounter::get().watch(display.get());
    auto frame = std::make_shared<SharedFrame>();
    auto capture = std::make_unique<X11Capture>(std::move(display), frame);
    if (auto started = capture->start(); !started) {
        return std::move(started).error();
    }
    std::thread([capture = std::move(capture)] { capture->run(); }).detach();
    return frame;
}

} // namespace zumar
