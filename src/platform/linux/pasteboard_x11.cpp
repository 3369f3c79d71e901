// The CLIPBOARD selection on X11.
//
// Owning: the program's text is served by a thread of its own on a private
// connection with a small unmapped window. It answers TARGETS, UTF8_STRING,
// TEXT (as UTF-8) and STRING (Latin-1, other characters as "?"); a text
// larger than INCR_CHUNK goes by the INCR protocol, one chunk per property
// deletion of the requestor. The same thread counts selection-owner changes
// of CLIPBOARD reported by XFixes: that is the change count.
//
// Reading: when the program owns the clipboard its own text is the answer;
// otherwise a reading connection (kept between reads) asks the owner for
// UTF8_STRING (then STRING) and follows INCR, within READ_TIMEOUT per step.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text_util.hpp"
#include "platform/pasteboard.hpp"
#include "platform/linux/xcb.hpp"

namespace platform::pasteboard {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

using xcb::Reply;
using xcb::take;

// Texts above this size go in chunks of this size (INCR): small enough for
// any client's single property read.
constexpr std::size_t INCR_CHUNK = 64 * 1024;
// How long a reader waits for the owner's next answer.
constexpr auto READ_TIMEOUT = 1000ms;
// An INCR transfer whose requestor has not taken a chunk for this long is dropped.
constexpr auto TRANSFER_STALE = 5s;

struct Atoms {
    xcb_atom_t clipboard = XCB_NONE, targets = XCB_NONE, utf8 = XCB_NONE, text = XCB_NONE, incr = XCB_NONE,
               property = XCB_NONE;
};

std::optional<Atoms> intern_atoms(xcb_connection_t* c) {
    const char* names[] = {"CLIPBOARD", "TARGETS", "UTF8_STRING", "TEXT", "INCR", "CORVOLIN_CLIPBOARD"};
    xcb_intern_atom_cookie_t cookies[6];
    for (int i = 0; i < 6; ++i)
        cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t out[6];
    bool ok = true;
    for (int i = 0; i < 6; ++i) {
        auto r = take(xcb_intern_atom_reply(c, cookies[i], nullptr));
        out[i] = r ? r->atom : XCB_NONE;
        ok = ok && r;
    }
    if (!ok) return std::nullopt;
    return Atoms{out[0], out[1], out[2], out[3], out[4], out[5]};
}

xcb_window_t make_window(xcb_connection_t* c, std::uint32_t event_mask) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &event_mask);
    return w;
}

std::string latin1_of(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto d = text_util::decode_utf8_strict(std::string_view(utf8).substr(i));
        if (!d) {
            out.push_back('?');
            ++i;
            continue;
        }
        out.push_back(d->cp <= 0xFF ? static_cast<char>(d->cp) : '?');
        i += d->len;
    }
    return out;
}

std::string utf8_of_latin1(const std::string& latin1) {
    std::string out;
    for (unsigned char ch : latin1) text_util::put_utf8(out, ch);
    return out;
}

// Waits for the next event on `c` until `deadline`; null at the deadline or
// when the connection broke.
xcb_generic_event_t* next_event(xcb_connection_t* c, SteadyTime deadline) {
    for (;;) {
        if (auto* ev = xcb_poll_for_event(c)) return ev;
        if (xcb_connection_has_error(c)) return nullptr;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return nullptr;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
}

// Reads the text of the selection's current owner (not us) through a
// connection of its own, kept from one read to the next (opening a
// connection costs more than the read). A read that times out or breaks
// drops the connection, so a late answer to it can never be taken for the
// answer to the next one.
class ForeignReader {
public:
    ~ForeignReader() { drop(); }

    // None when there is no text.
    std::optional<std::string> read(const std::string& display) {
        std::lock_guard lock(mu_);
        if (!connect(display)) return std::nullopt;
        bool broken = false;
        auto text = read_once(broken);
        if (broken) drop();
        return text;
    }

private:
    bool connect(const std::string& display) {
        if (c_ && !xcb_connection_has_error(c_) && display == display_) return true;
        drop();
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return false;
        }
        auto atoms = intern_atoms(c);
        if (!atoms) {
            xcb_disconnect(c);
            return false;
        }
        c_ = c;
        display_ = display;
        atoms_ = *atoms;
        w_ = make_window(c, XCB_EVENT_MASK_PROPERTY_CHANGE);
        return true;
    }

    void drop() {
        if (c_) xcb_disconnect(c_);
        c_ = nullptr;
    }

    std::optional<std::string> read_once(bool& broken) {
        xcb_connection_t* c = c_;
        const xcb_window_t w = w_;
        const Atoms& atoms = atoms_;
        // What an earlier, finished read left behind (its property changes).
        while (auto* stale = xcb_poll_for_event(c)) std::free(stale);
        // Without an owner the server itself refuses both conversions.
        for (xcb_atom_t target : {atoms.utf8, static_cast<xcb_atom_t>(XCB_ATOM_STRING)}) {
            xcb_delete_property(c, w, atoms.property);
            xcb_convert_selection(c, w, atoms.clipboard, target, atoms.property, XCB_CURRENT_TIME);
            xcb_flush(c);
            auto deadline = std::chrono::steady_clock::now() + READ_TIMEOUT;
            bool answered = false, refused = false;
            while (!answered) {
                auto ev = take(next_event(c, deadline));
                if (!ev) {
                    broken = true;
                    return std::nullopt;
                }
                if ((ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
                auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev.get());
                if (n->requestor != w || n->selection != atoms.clipboard) continue;
                answered = true;
                refused = n->property == XCB_NONE;
            }
            if (refused) continue;
            auto r = take(xcb_get_property_reply(
                c, xcb_get_property(c, 1, w, atoms.property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr));
            if (!r) {
                broken = true;
                return std::nullopt;
            }
            std::string data;
            xcb_atom_t type = r->type;
            if (type == atoms.incr) {
                // The owner sends chunks, one per deletion of our property, and
                // ends with an empty one.
                xcb_flush(c);
                for (;;) {
                    auto deadline2 = std::chrono::steady_clock::now() + READ_TIMEOUT;
                    auto ev = take(next_event(c, deadline2));
                    if (!ev) {
                        broken = true;
                        return std::nullopt;
                    }
                    if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
                    auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev.get());
                    if (p->window != w || p->atom != atoms.property || p->state != XCB_PROPERTY_NEW_VALUE) continue;
                    auto chunk = take(xcb_get_property_reply(
                        c, xcb_get_property(c, 1, w, atoms.property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                        nullptr));
                    if (!chunk) {
                        broken = true;
                        return std::nullopt;
                    }
                    const int len = xcb_get_property_value_length(chunk.get());
                    xcb_flush(c);
                    if (len == 0) break;
                    type = chunk->type;
                    data.append(static_cast<const char*>(xcb_get_property_value(chunk.get())), len);
                }
            } else {
                data.assign(static_cast<const char*>(xcb_get_property_value(r.get())),
                            xcb_get_property_value_length(r.get()));
            }
            if (target == XCB_ATOM_STRING || type == XCB_ATOM_STRING) data = utf8_of_latin1(data);
            return data;
        }
        return std::nullopt;
    }

    std::mutex mu_;  // one read at a time on the connection
    xcb_connection_t* c_ = nullptr;
    std::string display_;
    Atoms atoms_;
    xcb_window_t w_ = XCB_NONE;
};

class X11Pasteboard final : public Pasteboard {
public:
    ~X11Pasteboard() override {
        std::lock_guard lock(mu_);
        disconnect();
    }

    std::int64_t change_count() override {
        {
            std::lock_guard lock(mu_);
            if (!connect()) return 0;
        }
        return changes_.load();
    }

    std::expected<void, std::string> open() override {
        std::lock_guard lock(mu_);
        if (!connect()) return std::unexpected(last_error_);
        return {};
    }

    std::expected<void, std::string> set_text(const std::string& text) override {
        std::lock_guard lock(mu_);
        if (!connect()) return std::unexpected(last_error_);
        {
            std::lock_guard own(own_mu_);
            text_ = std::make_shared<const std::string>(text);
            ++generation_;
            reads_ = 0;
            owned_ = true;
        }
        xcb_set_selection_owner(conn_, window_, atoms_.clipboard, XCB_CURRENT_TIME);
        auto owner =
            take(xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atoms_.clipboard), nullptr));
        // The owner change is reported before that answer, so it is queued
        // already: counted here, the caller sees the count move without
        // waiting for the serving thread to be scheduled.
        handle_queued();
        wake();
        if (!owner || owner->owner != window_) {
            std::lock_guard own(own_mu_);
            owned_ = false;
            return std::unexpected(std::string("the display refused the clipboard"));
        }
        return {};
    }

    std::optional<std::string> text() override {
        std::string display;
        {
            std::lock_guard lock(mu_);
            if (!connect()) return std::nullopt;
            auto owner =
                take(xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atoms_.clipboard), nullptr));
            wake();
            if (!owner) return std::nullopt;
            if (owner->owner == XCB_NONE) return std::nullopt;
            if (owner->owner == window_) {
                std::lock_guard own(own_mu_);
                if (owned_ && text_) return *text_;
            }
            display = display_;
        }
        return reader_.read(display);
    }

    std::optional<std::uint64_t> own_text_reads() override {
        std::lock_guard own(own_mu_);
        if (!owned_) return std::nullopt;
        return reads_;
    }

private:
    // A live connection to the display DISPLAY names now, with the serving
    // thread running; a broken one, or one to another display, is replaced.
    bool connect() {
        const char* d = std::getenv("DISPLAY");
        const std::string display = d ? d : "";
        if (conn_ && !xcb_connection_has_error(conn_) && display == display_ && !thread_done_.load()) return true;
        disconnect();
        if (display.empty()) {
            last_error_ = "no X display (DISPLAY is not set)";
            return false;
        }
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            last_error_ = "cannot open display " + display;
            return false;
        }
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
        auto version = take(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        auto atoms = intern_atoms(c);
        if (!ext || !ext->present || !version || !atoms) {
            xcb_disconnect(c);
            last_error_ = "the display " + display + " has no XFixes extension";
            return false;
        }
        conn_ = c;
        display_ = display;
        atoms_ = *atoms;
        xfixes_event_ = ext->first_event;
        window_ = make_window(c, XCB_EVENT_MASK_PROPERTY_CHANGE);
        xcb_xfixes_select_selection_input(c, window_, atoms_.clipboard,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        // A round trip: from here on every owner change is counted.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        stop_.store(false);
        thread_done_.store(false);
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    void disconnect() {
        if (thread_.joinable()) {
            stop_.store(true);
            wake();
            thread_.join();
        }
        if (wake_fd_ >= 0) ::close(wake_fd_);
        wake_fd_ = -1;
        if (conn_) xcb_disconnect(conn_);
        conn_ = nullptr;
        std::lock_guard own(own_mu_);
        owned_ = false;
        transfers_.clear();
    }

    // Lets the serving thread look at events another thread's round trip queued.
    void wake() {
        if (wake_fd_ < 0) return;
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof(one));
    }

    // The serving thread: answers requests for the text, follows INCR
    // transfers and counts owner changes until stopped or the display goes.
    void serve() {
        while (!stop_.load()) {
            {
                std::lock_guard handling(handle_mu_);
                while (auto* raw = xcb_poll_for_event(conn_)) {
                    auto ev = take(raw);
                    handle(ev.get());
                }
            }
            xcb_flush(conn_);
            if (xcb_connection_has_error(conn_)) break;
            drop_stale_transfers();
            pollfd p[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            ::poll(p, 2, 1000);
            if (p[1].revents & POLLIN) {
                std::uint64_t n;
                [[maybe_unused]] auto r = ::read(wake_fd_, &n, sizeof(n));
            }
        }
        thread_done_.store(true);
    }

    // Handles the events already read from the connection, in order with
    // the serving thread's.
    void handle_queued() {
        std::lock_guard handling(handle_mu_);
        while (auto* raw = xcb_poll_for_queued_event(conn_)) {
            auto ev = take(raw);
            handle(ev.get());
        }
    }

    void handle(xcb_generic_event_t* ev) {
        const std::uint8_t type = ev->response_type & 0x7f;
        if (type == xfixes_event_ + XCB_XFIXES_SELECTION_NOTIFY) {
            auto* n = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev);
            if (n->selection == atoms_.clipboard) changes_.fetch_add(1);
        } else if (type == XCB_SELECTION_REQUEST) {
            answer(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
        } else if (type == XCB_SELECTION_CLEAR) {
            auto* c = reinterpret_cast<xcb_selection_clear_event_t*>(ev);
            if (c->selection == atoms_.clipboard && c->owner == window_) {
                // A clear may be older than our latest claim: only the owner now counts.
                auto owner = take(
                    xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atoms_.clipboard), nullptr));
                if (!owner || owner->owner != window_) {
                    std::lock_guard own(own_mu_);
                    owned_ = false;
                }
            }
        } else if (type == XCB_PROPERTY_NOTIFY) {
            auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
            if (p->state == XCB_PROPERTY_DELETE) next_chunk(p->window, p->atom);
        }
    }

    void notify(const xcb_selection_request_event_t& req, xcb_atom_t property) {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = req.time;
        n.requestor = req.requestor;
        n.selection = req.selection;
        n.target = req.target;
        n.property = property;
        char buf[32] = {};
        std::memcpy(buf, &n, sizeof(n));
        xcb_send_event(conn_, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, buf);
    }

    void answer(const xcb_selection_request_event_t& req) {
        // Clients from before ICCCM 2 name no property: the target is used.
        const xcb_atom_t property = req.property == XCB_NONE ? req.target : req.property;
        std::shared_ptr<const std::string> text;
        std::uint64_t generation;
        {
            std::lock_guard own(own_mu_);
            if (owned_) text = text_;
            generation = generation_;
        }
        if (req.selection != atoms_.clipboard || req.owner != window_ || !text) {
            notify(req, XCB_NONE);
            return;
        }
        if (req.target == atoms_.targets) {
            const xcb_atom_t list[] = {atoms_.targets, atoms_.utf8, XCB_ATOM_STRING, atoms_.text};
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM, 32, 4, list);
            notify(req, property);
            return;
        }
        std::shared_ptr<const std::string> data;
        xcb_atom_t type;
        if (req.target == atoms_.utf8 || req.target == atoms_.text) {
            data = text;
            type = atoms_.utf8;
        } else if (req.target == XCB_ATOM_STRING) {
            data = std::make_shared<const std::string>(latin1_of(*text));
            type = XCB_ATOM_STRING;
        } else {
            notify(req, XCB_NONE);
            return;
        }
        if (data->size() > INCR_CHUNK) {
            const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(conn_, req.requestor, XCB_CW_EVENT_MASK, &events);
            const std::uint32_t size = static_cast<std::uint32_t>(data->size());
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, req.requestor, property, atoms_.incr, 32, 1, &size);
            {
                std::lock_guard own(own_mu_);
                transfers_[{req.requestor, property}] =
                    Transfer{data, type, 0, generation, std::chrono::steady_clock::now()};
            }
            notify(req, property);
            return;
        }
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, req.requestor, property, type, 8,
                            static_cast<std::uint32_t>(data->size()), data->data());
        notify(req, property);
        count_read(generation);
    }

    // The requestor deleted the property: it took the last chunk; send the
    // next one, or the empty one that ends the transfer.
    void next_chunk(xcb_window_t requestor, xcb_atom_t property) {
        std::lock_guard own(own_mu_);
        auto it = transfers_.find({requestor, property});
        if (it == transfers_.end()) return;
        Transfer& t = it->second;
        const std::size_t n = std::min(INCR_CHUNK, t.data->size() - t.offset);
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, t.type, 8, static_cast<std::uint32_t>(n),
                            t.data->data() + t.offset);
        t.last = std::chrono::steady_clock::now();
        if (n == 0) {
            if (t.generation == generation_ && owned_) ++reads_;
            transfers_.erase(it);
            return;
        }
        t.offset += n;
    }

    void count_read(std::uint64_t generation) {
        std::lock_guard own(own_mu_);
        if (generation == generation_ && owned_) ++reads_;
    }

    void drop_stale_transfers() {
        std::lock_guard own(own_mu_);
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(transfers_, [&](const auto& kv) { return now - kv.second.last > TRANSFER_STALE; });
    }

    struct Transfer {
        std::shared_ptr<const std::string> data;
        xcb_atom_t type;
        std::size_t offset;
        std::uint64_t generation;
        SteadyTime last;
    };

    std::mutex mu_;  // the connection's set-up and tear-down, and callers' requests
    xcb_connection_t* conn_ = nullptr;
    std::string display_;
    std::string last_error_;
    Atoms atoms_;
    std::uint8_t xfixes_event_ = 0;
    xcb_window_t window_ = XCB_NONE;
    int wake_fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> thread_done_{false};
    std::atomic<std::int64_t> changes_{0};
    std::mutex handle_mu_;  // taking events off the connection and handling them, one thread at a time

    std::mutex own_mu_;  // what the program offers, shared with the serving thread
    std::shared_ptr<const std::string> text_;
    std::uint64_t generation_ = 0;
    std::uint64_t reads_ = 0;
    bool owned_ = false;
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;

    ForeignReader reader_;
};

}  // namespace

Pasteboard& x11_pasteboard() {
    static X11Pasteboard* board = new X11Pasteboard();  // lives for the whole process
    return *board;
}

}  // namespace platform::pasteboard
