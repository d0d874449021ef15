#include "PointerPipeline.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <utility>

namespace Platform::Kit {

PointerPipeline::PointerPipeline(std::string displayName, std::chrono::nanoseconds maxAge)
    : displayName_(std::move(displayName)), maxAge_(maxAge) {}

PointerPipeline::~PointerPipeline() {
    // Closing only shuts the socket: safe on a broken connection too.
    if (connection_) xcb_disconnect(connection_);
}

bool PointerPipeline::connect() {
    if (connection_ && !xcb_connection_has_error(connection_)) return true;
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
    pending_.reset();
    answer_.reset();
    int screen = 0;
    xcb_connection_t* c = xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), &screen);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return false;
    }
    connection_ = c;
    root_ = it.data->root;
    ++connectionsOpened_;
    return true;
}

xcb_connection_t* PointerPipeline::connection() {
    return connect() ? connection_ : nullptr;
}

void PointerPipeline::send(Clock::TimePoint now) {
    pending_ = xcb_query_pointer(connection_, root_).sequence;
    answer_.reset();
    sentAt_ = now;
    xcb_flush(connection_);
}

namespace {

std::optional<PointerPipeline::State> stateOf(xcb_query_pointer_reply_t* reply, xcb_generic_error_t* error) {
    std::free(error);
    if (!reply) return std::nullopt;
    // Button1Mask is bit 8; Button5Mask bit 12.
    const PointerPipeline::State state{reply->root_x, reply->root_y, (static_cast<uint32_t>(reply->mask) >> 8) & 0x1fu};
    std::free(reply);
    return state;
}

}  // namespace

bool PointerPipeline::answerArrived() {
    if (answer_) return true;
    if (!pending_ || !connection_) return false;
    xcb_query_pointer_reply_t* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Reads what the socket holds without blocking.
    if (!xcb_poll_for_reply(connection_, *pending_, reinterpret_cast<void**>(&reply), &error)) return false;
    const auto state = stateOf(reply, error);
    if (!state) {
        // Answered with an error: the next read asks again.
        pending_.reset();
        return false;
    }
    answer_ = state;
    return true;
}

std::optional<PointerPipeline::State> PointerPipeline::read(Clock::TimePoint now) {
    if (!connect()) return std::nullopt;
    if (pending_ && now - sentAt_ > maxAge_) {
        // Too old to stand for now: its answer is dropped.
        if (!answer_) xcb_discard_reply(connection_, *pending_);
        pending_.reset();
        answer_.reset();
    }
    const bool fresh = !pending_;
    if (fresh) {
        ++freshReads_;
        send(now);
    }
    const unsigned asked = *pending_;
    std::optional<State> state = answer_;
    // The next read's query goes first: the write that sends it takes in this one's answer, which
    // then costs no read of its own. A fresh read's query waits for its answer before the next.
    if (!fresh) send(now);
    if (!state) {
        xcb_query_pointer_reply_t* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection_, asked, reinterpret_cast<void**>(&reply), &error))
            state = stateOf(reply, error);
        else
            state = stateOf(xcb_query_pointer_reply(connection_, xcb_query_pointer_cookie_t{asked}, &error), error);
    }
    if (fresh) {
        pending_.reset();
        answer_.reset();
        if (state && !xcb_connection_has_error(connection_)) send(now);
    }
    // Events sent to every client (a changed keyboard mapping) would pile up here unread.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) std::free(event);
    return state;
}

}  // namespace Platform::Kit
