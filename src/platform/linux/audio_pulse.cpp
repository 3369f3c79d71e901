// The audio device layer on PulseAudio's client library (a PipeWire system
// answers the same protocol). One connection per backend runs a threaded
// main loop; every query is issued under the loop's lock and waited for.
// The loop's thread is the audio thread: stream callbacks run there.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/audio.hpp"

namespace platform::audio {

namespace {

// Holds the main loop's lock (unless already on the loop's own thread, where
// callbacks run with it held).
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* ml) : ml_(ml), held_(!pa_threaded_mainloop_in_thread(ml)) {
        if (held_) pa_threaded_mainloop_lock(ml_);
    }
    ~LoopLock() {
        if (held_) pa_threaded_mainloop_unlock(ml_);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* ml_;
    bool held_;
};

struct Listeners {
    std::mutex mutex;
    std::vector<std::function<void()>> all;
    void fire() {
        std::lock_guard lock(mutex);
        for (auto& f : all) f();
    }
};

// One connection to the server: a main loop thread and a context.
class Connection {
public:
    Connection(pa_threaded_mainloop* ml, pa_context* ctx) : ml(ml), ctx(ctx) {}
    ~Connection() {
        {
            LoopLock lock(ml);
            pa_context_set_state_callback(ctx, nullptr, nullptr);
            pa_context_set_subscribe_callback(ctx, nullptr, nullptr);
            pa_context_disconnect(ctx);
            pa_context_unref(ctx);
        }
        pa_threaded_mainloop_stop(ml);
        pa_threaded_mainloop_free(ml);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ready() {
        LoopLock lock(ml);
        return pa_context_get_state(ctx) == PA_CONTEXT_READY;
    }
    std::string error_text() { return pa_strerror(pa_context_errno(ctx)); }

    // Waits (the lock held) until `op` is done; false when it was cancelled.
    bool wait(pa_operation* op) {
        if (!op) return false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ml);
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        return done;
    }

    static std::expected<std::shared_ptr<Connection>, std::string> open(std::shared_ptr<Listeners> listeners) {
        pa_threaded_mainloop* ml = pa_threaded_mainloop_new();
        if (!ml) return std::unexpected("could not create the PulseAudio main loop");
        pa_context* ctx = pa_context_new(pa_threaded_mainloop_get_api(ml), "CorvoLin");
        if (!ctx) {
            pa_threaded_mainloop_free(ml);
            return std::unexpected("could not create a PulseAudio context");
        }
        auto conn = std::make_shared<Connection>(ml, ctx);
        conn->listeners_ = std::move(listeners);
        pa_context_set_state_callback(ctx, &Connection::on_state, conn.get());
        // Never start a server of our own: use the session's, or none.
        if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return std::unexpected(conn->error_text());
        if (pa_threaded_mainloop_start(ml) < 0) return std::unexpected("could not start the PulseAudio main loop");
        LoopLock lock(ml);
        for (;;) {
            const pa_context_state_t st = pa_context_get_state(ctx);
            if (st == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(st)) return std::unexpected(conn->error_text());
            pa_threaded_mainloop_wait(ml);
        }
        pa_context_set_subscribe_callback(ctx, &Connection::on_event, conn.get());
        if (!conn->wait(pa_context_subscribe(ctx, PA_SUBSCRIPTION_MASK_SOURCE, &Connection::on_success, conn.get())))
            return std::unexpected(conn->error_text());
        return conn;
    }

    static void on_success(pa_context*, int, void* self) {
        pa_threaded_mainloop_signal(static_cast<Connection*>(self)->ml, 0);
    }

    pa_threaded_mainloop* ml;
    pa_context* ctx;

private:
    static void on_state(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Connection*>(self)->ml, 0);
    }
    static void on_event(pa_context*, pa_subscription_event_type_t t, uint32_t, void* self) {
        const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility != PA_SUBSCRIPTION_EVENT_SOURCE) return;
        if (type != PA_SUBSCRIPTION_EVENT_NEW && type != PA_SUBSCRIPTION_EVENT_REMOVE) return;
        if (auto& l = static_cast<Connection*>(self)->listeners_) l->fire();
    }
    std::shared_ptr<Listeners> listeners_;
};

struct SourceInfo {
    std::string name;
    std::optional<std::string> description;
    bool monitor = false;
    pa_sample_spec spec{};
};

struct ListState {
    Connection* conn;
    std::vector<SourceInfo> sources;
};

void collect_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* st = static_cast<ListState*>(userdata);
    if (eol != 0 || !info) {
        pa_threaded_mainloop_signal(st->conn->ml, 0);
        return;
    }
    SourceInfo s;
    s.name = info->name ? info->name : "";
    if (info->description) s.description = info->description;
    s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    s.spec = info->sample_spec;
    st->sources.push_back(std::move(s));
}

struct ServerState {
    Connection* conn;
    std::optional<std::string> default_source;
    std::optional<std::string> default_sink;
};

void collect_server(pa_context*, const pa_server_info* info, void* userdata) {
    auto* st = static_cast<ServerState*>(userdata);
    if (info && info->default_source_name) st->default_source = info->default_source_name;
    if (info && info->default_sink_name) st->default_sink = info->default_sink_name;
    pa_threaded_mainloop_signal(st->conn->ml, 0);
}

struct SinkState {
    Connection* conn;
    bool found = false;
    std::optional<std::string> monitor;
    std::optional<std::string> description;
    std::uint32_t rate = 0;
};

void collect_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* st = static_cast<SinkState*>(userdata);
    if (eol != 0 || !info) {
        pa_threaded_mainloop_signal(st->conn->ml, 0);
        return;
    }
    st->found = true;
    if (info->monitor_source_name && *info->monitor_source_name) st->monitor = info->monitor_source_name;
    if (info->description) st->description = info->description;
    st->rate = info->sample_spec.rate;
}

std::optional<SampleFormat> from_pulse(pa_sample_format_t f) {
    switch (f) {
        case PA_SAMPLE_U8: return SampleFormat::U8;
        // A-law and µ-law decode to 16-bit linear samples.
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW:
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE: return SampleFormat::I16;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
        default: return std::nullopt;
    }
}

std::optional<pa_sample_format_t> to_pulse(SampleFormat f) {
    switch (f) {
        case SampleFormat::U8: return PA_SAMPLE_U8;
        case SampleFormat::I16: return PA_SAMPLE_S16NE;
        case SampleFormat::I32: return PA_SAMPLE_S32NE;
        case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
        default: return std::nullopt;
    }
}

class PulseStream final : public InputStream {
public:
    PulseStream(std::shared_ptr<Connection> conn, std::size_t frame_bytes, DataCallback on_data, ErrorCallback on_error)
        : conn_(std::move(conn)),
          frame_bytes_(frame_bytes),
          on_data_(std::move(on_data)),
          on_error_(std::move(on_error)) {}

    ~PulseStream() override {
        LoopLock lock(conn_->ml);
        if (!stream_) return;
        // Once the callbacks are gone (under the lock) none can run again.
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // Connects the record stream (corked) and waits until it is ready.
    std::expected<void, std::string> connect(const std::string& source, const pa_sample_spec& spec,
                                             const char* name = "Microphone") {
        LoopLock lock(conn_->ml);
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
        stream_ = pa_stream_new_with_proplist(conn_->ctx, name, &spec, nullptr, props);
        pa_proplist_free(props);
        if (!stream_) return std::unexpected(conn_->error_text());
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        // Blocks of about 20 ms, as a sound card's period would give.
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec));
        // A stream whose source goes away ends (and reports it) instead of
        // moving silently to another microphone.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0)
            return std::unexpected(conn_->error_text());
        for (;;) {
            const pa_stream_state_t st = pa_stream_get_state(stream_);
            if (st == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(st)) return std::unexpected(conn_->error_text());
            pa_threaded_mainloop_wait(conn_->ml);
        }
        ready_ = true;
        return {};
    }

    std::expected<void, std::string> play() override { return cork(false); }
    std::expected<void, std::string> pause() override { return cork(true); }

private:
    std::expected<void, std::string> cork(bool on) {
        LoopLock lock(conn_->ml);
        if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
            return std::unexpected(failed_ ? std::string("the input device went away") : conn_->error_text());
        corked_ok_ = false;
        if (!conn_->wait(pa_stream_cork(stream_, on ? 1 : 0, &PulseStream::on_corked, this)) || !corked_ok_)
            return std::unexpected(conn_->error_text());
        return {};
    }

    static void on_corked(pa_stream*, int success, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        s->corked_ok_ = success != 0;
        pa_threaded_mainloop_signal(s->conn_->ml, 0);
    }

    static void on_state(pa_stream* stream, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        pa_threaded_mainloop_signal(s->conn_->ml, 0);
        const pa_stream_state_t st = pa_stream_get_state(stream);
        if (s->ready_ && !s->failed_ && (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED)) {
            // The server ended the stream: its source was removed or the
            // server went away. Nothing more will arrive.
            s->failed_ = true;
            if (s->on_error_) s->on_error_("input device disconnected (" + s->conn_->error_text() + ")");
        }
    }

    static void on_read(pa_stream* stream, size_t, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        for (;;) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // A hole (no data) is dropped; blocks are whole frames.
            if (data) {
                const size_t whole = bytes - bytes % s->frame_bytes_;
                s->on_data_(std::span<const std::byte>(static_cast<const std::byte*>(data), whole));
            }
            pa_stream_drop(stream);
        }
    }

    std::shared_ptr<Connection> conn_;
    pa_stream* stream_ = nullptr;
    std::size_t frame_bytes_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    bool ready_ = false;      // under the loop's lock
    bool failed_ = false;     // under the loop's lock
    bool corked_ok_ = false;  // under the loop's lock
};

class PulseAudio final : public Audio {
public:
    std::expected<std::vector<Device>, std::string> input_devices() override {
        auto sources = list_sources();
        if (!sources) return std::unexpected(sources.error());
        std::vector<Device> out;
        for (auto& s : *sources)
            if (!s.monitor) out.push_back(Device{s.name, s.description});
        return out;
    }

    std::optional<Device> default_input_device() override {
        auto conn = connection();
        if (!conn) return std::nullopt;
        ServerState server{conn->get(), std::nullopt, std::nullopt};
        {
            LoopLock lock((*conn)->ml);
            if (!(*conn)->wait(pa_context_get_server_info((*conn)->ctx, &collect_server, &server))) return std::nullopt;
        }
        if (!server.default_source) return std::nullopt;
        auto sources = list_sources();
        if (!sources) return std::nullopt;
        // The monitor of a sink (the server's fallback without a microphone)
        // is not an input device.
        for (auto& s : *sources)
            if (s.name == *server.default_source && !s.monitor) return Device{s.name, s.description};
        return std::nullopt;
    }

    std::expected<StreamConfig, std::string> default_input_config(const Device& device) override {
        auto source = find_source(device.id);
        if (!source) return std::unexpected(source.error());
        auto format = from_pulse(source->spec.format);
        if (!format)
            return std::unexpected(std::string("unknown sample format ") +
                                   pa_sample_format_to_string(source->spec.format));
        return StreamConfig{source->spec.rate, static_cast<std::uint16_t>(source->spec.channels), *format};
    }

    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const Device& device,
                                                                                const StreamConfig& config,
                                                                                DataCallback on_data,
                                                                                ErrorCallback on_error) override {
        auto format = to_pulse(config.format);
        if (!format)
            return std::unexpected("the sound server does not deliver " + std::string(format_name(config.format)) +
                                   " samples");
        pa_sample_spec spec{*format, config.sample_rate, static_cast<uint8_t>(config.channels)};
        if (!pa_sample_spec_valid(&spec)) return std::unexpected("invalid sample specification");
        auto conn = connection();
        if (!conn) return std::unexpected(conn.error());
        auto stream =
            std::make_unique<PulseStream>(*conn, pa_frame_size(&spec), std::move(on_data), std::move(on_error));
        if (auto connected = stream->connect(device.id, spec); !connected) return std::unexpected(connected.error());
        return stream;
    }

    bool add_device_listener(std::function<void()> on_change) override {
        if (!connection()) return false;
        std::lock_guard lock(listeners_->mutex);
        listeners_->all.push_back(std::move(on_change));
        return true;
    }

    std::expected<Monitor, std::string> default_monitor() override {
        auto conn = connection();
        if (!conn) return std::unexpected(conn.error());
        ServerState server{conn->get(), std::nullopt, std::nullopt};
        LoopLock lock((*conn)->ml);
        if (!(*conn)->wait(pa_context_get_server_info((*conn)->ctx, &collect_server, &server)))
            return std::unexpected((*conn)->error_text());
        if (!server.default_sink) return std::unexpected(std::string("no default output"));
        SinkState sink{conn->get(), false, std::nullopt, std::nullopt, 0};
        if (!(*conn)->wait(
                pa_context_get_sink_info_by_name((*conn)->ctx, server.default_sink->c_str(), &collect_sink, &sink)) ||
            !sink.found)
            return std::unexpected(std::string("no default output"));
        if (!sink.monitor) return std::unexpected(std::string("the default output has no monitor"));
        return Monitor{Device{*sink.monitor, sink.description}, sink.rate};
    }

    std::expected<std::unique_ptr<InputStream>, std::string> build_monitor_stream(const Monitor& monitor,
                                                                                  DataCallback on_data,
                                                                                  ErrorCallback on_error) override {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, monitor.sample_rate, 1};
        if (!pa_sample_spec_valid(&spec)) return std::unexpected("invalid sample specification");
        auto conn = connection();
        if (!conn) return std::unexpected(conn.error());
        auto stream =
            std::make_unique<PulseStream>(*conn, pa_frame_size(&spec), std::move(on_data), std::move(on_error));
        if (auto connected = stream->connect(monitor.device.id, spec, "System audio"); !connected)
            return std::unexpected(connected.error());
        return stream;
    }

private:
    // The live connection, made anew when there is none or it broke.
    std::expected<std::shared_ptr<Connection>, std::string> connection() {
        std::lock_guard lock(mutex_);
        if (conn_ && conn_->ready()) return conn_;
        auto fresh = Connection::open(listeners_);
        if (!fresh) return std::unexpected(fresh.error());
        conn_ = *fresh;
        return conn_;
    }

    std::expected<std::vector<SourceInfo>, std::string> list_sources() {
        auto conn = connection();
        if (!conn) return std::unexpected(conn.error());
        ListState st{conn->get(), {}};
        LoopLock lock((*conn)->ml);
        if (!(*conn)->wait(pa_context_get_source_info_list((*conn)->ctx, &collect_source, &st)))
            return std::unexpected((*conn)->error_text());
        return std::move(st.sources);
    }

    std::expected<SourceInfo, std::string> find_source(const std::string& name) {
        auto sources = list_sources();
        if (!sources) return std::unexpected(sources.error());
        for (auto& s : *sources)
            if (s.name == name) return s;
        return std::unexpected("no such source: " + name);
    }

    std::mutex mutex_;
    std::shared_ptr<Connection> conn_;
    std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

}  // namespace

std::unique_ptr<Audio> make_pulse() { return std::make_unique<PulseAudio>(); }

}  // namespace platform::audio
