// The microphone's clients on PulseAudio (a PipeWire system answers the same
// protocol). One connection, made on the first listing and made again after
// it fails, serves every listing. It has no thread of its own: the caller's
// thread drives it (a plain main loop, iterated only inside `holding`), so
// an idle listing wakes nobody else. The connection subscribes to the
// server's source and source-output events; a listing asks the server again
// only after one of them arrived (or on a fresh connection), and then asks
// for the source list (which sources are monitors) and the source-output list
// (which streams record and for whom) in one round trip. With no server to
// reach, the next attempt waits five seconds. Between listings the caller
// may block on the connection until the next event (`wait_for_change`), so
// that nothing wakes while nothing changes.
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/clk.hpp"
#include "platform/mic_clients.hpp"
#include "platform/running_apps.hpp"

namespace platform::mic_clients {

namespace {

// The longest a connection or a listing waits for the server's answers. It
// bounds a wait on the socket, so it is real time, not the program clock.
constexpr auto ANSWER_DEADLINE = std::chrono::seconds(2);

struct Output {
    uint32_t source = PA_INVALID_INDEX;
    bool corked = false;
    std::string name;
};

struct Listing {
    std::set<uint32_t> monitors;
    std::vector<Output> outputs;
};

std::string prop(const pa_proplist* p, const char* key) {
    const char* v = p ? pa_proplist_gets(p, key) : nullptr;
    return v ? std::string(v) : std::string();
}

class PulseMicClients final : public MicClients {
public:
    std::vector<std::string> holding() override {
        std::lock_guard lock(mu_);
        // What arrived since the last listing: events, or the server's end.
        if (ctx_) pump();
        if (!ready()) {
            disconnect();
            // Without a server each attempt costs a connection: one every few seconds.
            const clk::MonoTime now = clk::now();
            if (now < retry_at_) return {};
            if (!connect()) {
                disconnect();
                retry_at_ = now + std::chrono::seconds(5);
                return {};
            }
        }
        if (!changed_) return held_;
        // Cleared before asking: an event that comes meanwhile asks again next time.
        changed_ = false;
        Listing l;
        pa_operation* sources = pa_context_get_source_info_list(ctx_, &on_source, &l);
        pa_operation* outputs = pa_context_get_source_output_info_list(ctx_, &on_output, &l);
        const bool ok = sources && outputs && run_until([&] { return !running(sources) && !running(outputs); }) &&
                        pa_operation_get_state(sources) == PA_OPERATION_DONE &&
                        pa_operation_get_state(outputs) == PA_OPERATION_DONE;
        for (pa_operation* op : {sources, outputs}) {
            if (!op) continue;
            if (running(op)) pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        if (!ok) {
            disconnect();
            return {};
        }
        held_.clear();
        for (const Output& o : l.outputs)
            if (!o.corked && !o.name.empty() && o.source != PA_INVALID_INDEX && !l.monitors.contains(o.source))
                held_.push_back(o.name);
        return held_;
    }

    Wait wait_for_change(clk::Interrupt& interrupt) override {
        std::lock_guard lock(mu_);
        if (!ctx_) return Wait::unavailable;
        pump();
        // A connection that ended since the listing: the next one says so.
        if (!ready() || changed_) return Wait::changed;
        // Set before the loop is woken, so that a wake-up that comes between
        // two iterations is not taken for a stray one.
        std::atomic<bool> woken{false};
        pa_mainloop* ml = ml_;
        const bool interrupted = interrupt.wait_unless_fired(
            [&woken, ml] {
                woken.store(true);
                pa_mainloop_wakeup(ml);
            },
            [&] {
                while (!woken.load() && !changed_ && ready())
                    if (pa_mainloop_iterate(ml_, 1, nullptr) < 0) break;
            });
        if (interrupted) return Wait::interrupted;
        // An event, or the connection's end or failure: the next listing
        // asks again, and makes the connection again when it has to.
        return Wait::changed;
    }

private:
    static void on_source(pa_context*, const pa_source_info* i, int eol, void* self) {
        auto* l = static_cast<Listing*>(self);
        if (!eol && i && i->monitor_of_sink != PA_INVALID_INDEX) l->monitors.insert(i->index);
    }

    static void on_output(pa_context*, const pa_source_output_info* i, int eol, void* self) {
        auto* l = static_cast<Listing*>(self);
        if (eol || !i) return;
        Output o;
        o.source = i->source;
        o.corked = i->corked != 0;
        const std::string pid = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        if (!pid.empty() && pid == std::to_string(::getpid())) {
            o.name = "com.corvolin.app";
        } else {
            std::string name = prop(i->proplist, PA_PROP_APPLICATION_ID);
            if (name.empty()) name = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
            o.name = apps::identifier(name);
        }
        l->outputs.push_back(std::move(o));
    }

    // A source or a recording stream came, went or changed (corked,
    // moved, renamed): the next listing asks again.
    static void on_event(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
        static_cast<PulseMicClients*>(self)->changed_ = true;
    }

    static void on_subscribed(pa_context*, int success, void* self) {
        static_cast<PulseMicClients*>(self)->subscribed_ = success != 0;
    }

    static bool running(pa_operation* op) { return pa_operation_get_state(op) == PA_OPERATION_RUNNING; }

    bool ready() const { return ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY; }

    // Dispatches whatever the server already sent, without waiting.
    void pump() {
        for (int i = 0; i < 64 && pa_mainloop_iterate(ml_, 0, nullptr) > 0; ++i) {}
    }

    // Runs the loop until `done` holds; false when the connection fails or
    // the server does not answer in time.
    template <typename Done>
    bool run_until(Done done) {
        const auto end = std::chrono::steady_clock::now() + ANSWER_DEADLINE;
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_))) return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (pa_mainloop_prepare(ml_, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(ml_) < 0 ||
                pa_mainloop_dispatch(ml_) < 0)
                return false;
        }
        return true;
    }

    bool connect() {
        ml_ = pa_mainloop_new();
        if (!ml_) return false;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.corvolin.app");
        ctx_ = pa_context_new_with_proplist(pa_mainloop_get_api(ml_), "CorvoLin", props);
        pa_proplist_free(props);
        if (!ctx_) return false;
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        if (!run_until([this] { return pa_context_get_state(ctx_) == PA_CONTEXT_READY; })) return false;
        pa_context_set_subscribe_callback(ctx_, &on_event, this);
        subscribed_ = false;
        pa_operation* op = pa_context_subscribe(
            ctx_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
            &on_subscribed, this);
        if (!op) return false;
        const bool done = run_until([op] { return !running(op); });
        if (running(op)) pa_operation_cancel(op);
        pa_operation_unref(op);
        // Without the events a kept listing could go stale: no connection then.
        if (!done || !subscribed_) return false;
        changed_ = true;
        return true;
    }

    void disconnect() {
        if (ctx_) {
            pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
            ctx_ = nullptr;
        }
        if (ml_) {
            pa_mainloop_free(ml_);
            ml_ = nullptr;
        }
        held_.clear();
    }

    std::mutex mu_;
    clk::MonoTime retry_at_{};
    pa_mainloop* ml_ = nullptr;
    pa_context* ctx_ = nullptr;
    bool subscribed_ = false;
    // An event came since the last listing (or the connection is new).
    bool changed_ = true;
    // The last listing's answer.
    std::vector<std::string> held_;
};

}  // namespace

MicClients& pulse_backend() {
    static PulseMicClients* backend = new PulseMicClients();  // lives for the whole process
    return *backend;
}

}  // namespace platform::mic_clients
