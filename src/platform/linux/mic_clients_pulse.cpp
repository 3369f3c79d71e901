// The microphone's clients on PulseAudio (a PipeWire system answers the same
// protocol). One connection, made on the first listing and made again after
// it fails, serves every listing: the source list says which sources are
// monitors, the source-output list which streams record and for whom. With
// no server to reach, the next attempt waits five seconds.
#include <pulse/pulseaudio.h>
#include <unistd.h>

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

struct Output {
    uint32_t source = PA_INVALID_INDEX;
    bool corked = false;
    std::string name;
};

struct Listing {
    pa_threaded_mainloop* ml = nullptr;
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
        if (!connected()) {
            // Without a server each attempt costs a thread: one every few seconds.
            const clk::MonoTime now = clk::now();
            if (now < retry_at_) return {};
            if (!connect()) {
                retry_at_ = now + std::chrono::seconds(5);
                return {};
            }
        }
        Listing l;
        l.ml = ml_;
        pa_threaded_mainloop_lock(ml_);
        const bool ok = wait(pa_context_get_source_info_list(ctx_, &on_source, &l)) &&
                        wait(pa_context_get_source_output_info_list(ctx_, &on_output, &l));
        pa_threaded_mainloop_unlock(ml_);
        if (!ok) {
            disconnect();
            return {};
        }
        std::vector<std::string> out;
        for (const Output& o : l.outputs)
            if (!o.corked && !o.name.empty() && o.source != PA_INVALID_INDEX && !l.monitors.contains(o.source))
                out.push_back(o.name);
        return out;
    }

private:
    static void on_source(pa_context*, const pa_source_info* i, int eol, void* self) {
        auto* l = static_cast<Listing*>(self);
        if (eol) {
            pa_threaded_mainloop_signal(l->ml, 0);
            return;
        }
        if (i && i->monitor_of_sink != PA_INVALID_INDEX) l->monitors.insert(i->index);
    }

    static void on_output(pa_context*, const pa_source_output_info* i, int eol, void* self) {
        auto* l = static_cast<Listing*>(self);
        if (eol) {
            pa_threaded_mainloop_signal(l->ml, 0);
            return;
        }
        if (!i) return;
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

    static void on_state(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseMicClients*>(self)->ml_, 0);
    }

    // Under the loop's lock: waits until `op` is done; false when it failed.
    bool wait(pa_operation* op) {
        if (!op) return false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (pa_context_get_state(ctx_) != PA_CONTEXT_READY) {
                pa_operation_cancel(op);
                break;
            }
            pa_threaded_mainloop_wait(ml_);
        }
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        return done;
    }

    bool connected() {
        if (!ml_) return false;
        pa_threaded_mainloop_lock(ml_);
        const bool ready = pa_context_get_state(ctx_) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(ml_);
        if (!ready) disconnect();
        return ready;
    }

    bool connect() {
        ml_ = pa_threaded_mainloop_new();
        if (!ml_) return false;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.corvolin.app");
        ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(ml_), "CorvoLin", props);
        pa_proplist_free(props);
        if (!ctx_) {
            pa_threaded_mainloop_free(ml_);
            ml_ = nullptr;
            return false;
        }
        pa_context_set_state_callback(ctx_, &on_state, this);
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pa_threaded_mainloop_start(ml_) < 0) {
            disconnect();
            return false;
        }
        pa_threaded_mainloop_lock(ml_);
        pa_context_state_t st;
        while ((st = pa_context_get_state(ctx_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(st))
            pa_threaded_mainloop_wait(ml_);
        pa_threaded_mainloop_unlock(ml_);
        if (st != PA_CONTEXT_READY) {
            disconnect();
            return false;
        }
        return true;
    }

    void disconnect() {
        if (!ml_) return;
        if (ctx_) {
            pa_threaded_mainloop_lock(ml_);
            pa_context_set_state_callback(ctx_, nullptr, nullptr);
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
            pa_threaded_mainloop_unlock(ml_);
            ctx_ = nullptr;
        }
        pa_threaded_mainloop_stop(ml_);
        pa_threaded_mainloop_free(ml_);
        ml_ = nullptr;
    }

    std::mutex mu_;
    clk::MonoTime retry_at_{};
    pa_threaded_mainloop* ml_ = nullptr;
    pa_context* ctx_ = nullptr;
};

}  // namespace

MicClients& pulse_backend() {
    static PulseMicClients* backend = new PulseMicClients();  // lives for the whole process
    return *backend;
}

}  // namespace platform::mic_clients
