// The run's logo at each size it is laid at: a list of sizes under one lock, each made outside
// the lock by the first thread that needs it.
#include "batch/logo_sizes.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

// One size: being made until `ready`, then made (status kDecoded, its pixels and lit spans) or
// failed (status and the library's words).
struct LogoSize {
    std::int64_t width;
    std::int64_t height;
    bool ready;
    DecodeStatus status;
    std::string message;
    DecodedPicture picture;
    LogoLitSpans* lit;
    LogoSize* next;
};

struct LogoSizes {
    const LogoPixels* logo;
    Decoder* decoder;
    ResizeCall resize;
    const std::atomic<int>* stop_signal;
    mutable std::mutex lock;
    std::condition_variable ready;  // a size became ready
    LogoSize* first;                // the sizes, the latest asked for first
    std::size_t made;
};

namespace {

LogoSize* find_size(const LogoSizes* sizes, std::int64_t width, std::int64_t height) {
    for (LogoSize* size = sizes->first; size != nullptr; size = size->next) {
        if (size->width == width && size->height == height) return size;
    }
    return nullptr;
}

// Resizes the logo into `size` and finds its lit spans; outside the lock (only this thread
// writes to `size` until it is ready).
void make_size(const LogoSizes* sizes, LogoSize* size) {
    const LogoPixels& logo = *sizes->logo;
    size->status = sizes->resize(sizes->decoder, logo.data, logo.width, logo.height,
                                 logo.row_padding, size->width, size->height, sizes->stop_signal,
                                 &size->picture, &size->message);
    if (size->status != kDecoded) return;
    const LogoPixels pixels = logo_from_picture(size->picture);
    size->lit = find_lit_spans(pixels);
}

}  // namespace

LogoSizes* start_logo_sizes(const LogoPixels* logo, Decoder* decoder, ResizeCall resize,
                            const std::atomic<int>* stop_signal) {
    LogoSizes* sizes = new (std::nothrow) LogoSizes;
    if (sizes == nullptr) return nullptr;
    sizes->logo = logo;
    sizes->decoder = decoder;
    sizes->resize = resize;
    sizes->stop_signal = stop_signal;
    sizes->first = nullptr;
    sizes->made = 0;
    return sizes;
}

void release_logo_sizes(LogoSizes* sizes) {
    if (sizes == nullptr) return;
    LogoSize* size = sizes->first;
    while (size != nullptr) {
        LogoSize* next = size->next;
        std::free(size->picture.data);
        release_lit_spans(size->lit);
        delete size;
        size = next;
    }
    delete sizes;
}

DecodeStatus logo_at_size(LogoSizes* sizes, std::int64_t width, std::int64_t height,
                          LogoPixels* logo, std::string* message) {
    if (sizes == nullptr) return kDecodeNoMemory;
    std::unique_lock<std::mutex> hold(sizes->lock);
    LogoSize* size = find_size(sizes, width, height);
    if (size == nullptr) {
        size = new (std::nothrow) LogoSize{width, height, false, kDecodeNoMemory, std::string(),
                                           DecodedPicture{nullptr, 0, 0, 0, 0, 0, false, "", 1},
                                           nullptr, sizes->first};
        if (size == nullptr) return kDecodeNoMemory;
        sizes->first = size;
        hold.unlock();
        make_size(sizes, size);
        hold.lock();
        size->ready = true;
        if (size->status == kDecoded) ++sizes->made;
        sizes->ready.notify_all();
    }
    while (!size->ready) sizes->ready.wait(hold);
    if (size->status != kDecoded) {
        *message = size->message;
        return size->status;
    }
    *logo = logo_from_picture(size->picture);
    logo->lit = size->lit;
    return kDecoded;
}

std::size_t logo_sizes_made(const LogoSizes* sizes) {
    std::lock_guard<std::mutex> hold(sizes->lock);
    return sizes->made;
}
