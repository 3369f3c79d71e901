// The permissions as a Linux desktop can tell them: the sound server (its
// input sources) or ALSA device nodes for the microphone, the AT-SPI bus for accessibility, the X11
// display for screen capture. None of them prompts the user.
#include <fcntl.h>
#include <gio/gio.h>
#include <pulse/pulseaudio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.hpp"
#include "platform/permissions.hpp"
#include "base/diag.hpp"

namespace platform::permissions {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// The ALSA capture nodes in `dir` ("pcmC<card>D<device>c"), in name order.
std::vector<fs::path> capture_nodes(const fs::path& dir) {
    static const std::regex capture(R"(pcmC[0-9]+D[0-9]+c)");
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (std::regex_match(it->path().filename().string(), capture)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

const fs::path SND_DIR = "/dev/snd";

class LinuxPermissions final : public Backend {
public:
    Permission microphone() override {
        return linux_rules::microphone_at(SND_DIR, linux_rules::sound_server_at(linux_rules::pulse_socket()));
    }

    std::expected<void, std::string> open_capture() override {
        auto nodes = capture_nodes(SND_DIR);
        std::string why = "no capture device";
        for (const auto& node : nodes) {
            int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                return {};
            }
            why = node.string() + ": " + diag::os_error(errno);
        }
        // The sound server opens the device on our behalf.
        if (linux_rules::sound_server_at(linux_rules::pulse_socket()) == linux_rules::SoundServer::input) return {};
        return std::unexpected(why);
    }

    bool accessibility_trusted(bool) override {
        auto address = linux_rules::atspi_bus_address();
        return address && linux_rules::dbus_reachable(*address);
    }

    bool screen_capture_allowed() override { return env("DISPLAY").has_value(); }
    bool request_screen_capture() override { return screen_capture_allowed(); }

    std::expected<void, std::string> open_settings(std::string_view address) override {
        return process::spawn_detached({process::opener_program(), std::string(address)});
    }
};

// A private connection to the bus at `address` (closed by the caller), or null.
GDBusConnection* connect_bus(const std::string& address) {
    GError* error = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
    if (!c) g_clear_error(&error);
    return c;
}

void close_bus(GDBusConnection* c) {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
}

// How long the session bus may take to hand out the AT-SPI address (it may
// have to start the bus launcher first).
constexpr int GET_ADDRESS_TIMEOUT_MS = 3000;

}  // namespace

Backend& system() {
    static LinuxPermissions* backend = new LinuxPermissions();  // lives for the whole process
    return *backend;
}

namespace linux_rules {

Permission microphone_at(const fs::path& snd_dir, SoundServer server) {
    if (server == SoundServer::input) return Permission::granted;
    if (server == SoundServer::refused) return Permission::denied;
    auto nodes = capture_nodes(snd_dir);
    for (const auto& node : nodes)
        if (::access(node.c_str(), R_OK | W_OK) == 0) return Permission::granted;
    return nodes.empty() ? Permission::undetermined : Permission::denied;
}

SoundServer sound_server_at(const std::optional<std::string>& socket, std::chrono::milliseconds timeout) {
    if (!socket || socket->empty()) return SoundServer::absent;
    struct Ask {
        pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
        bool listed = false;
        bool input = false;
    } ask;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return SoundServer::absent;
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "corvolin-permissions");
    if (!ctx) {
        pa_mainloop_free(loop);
        return SoundServer::absent;
    }
    pa_context_set_state_callback(
        ctx, [](pa_context* c, void* data) { static_cast<Ask*>(data)->state = pa_context_get_state(c); }, &ask);
    const std::string address = "unix:" + *socket;
    SoundServer out = SoundServer::absent;
    if (pa_context_connect(ctx, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        pa_operation* listing = nullptr;
        auto step = [&]() -> bool {  // one turn of the loop; false at the deadline
            auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0) return false;
            if (pa_mainloop_poll(loop) < 0) return false;
            return pa_mainloop_dispatch(loop) >= 0;
        };
        while (ask.state != PA_CONTEXT_READY && ask.state != PA_CONTEXT_FAILED && ask.state != PA_CONTEXT_TERMINATED)
            if (!step()) break;
        if (ask.state == PA_CONTEXT_READY) {
            listing = pa_context_get_source_info_list(
                ctx,
                [](pa_context*, const pa_source_info* info, int eol, void* data) {
                    auto* a = static_cast<Ask*>(data);
                    if (eol)
                        a->listed = true;
                    else if (info && info->monitor_of_sink == PA_INVALID_INDEX)
                        a->input = true;
                },
                &ask);
            while (listing && !ask.listed)
                if (!step()) break;
            if (listing) pa_operation_unref(listing);
            out = ask.input ? SoundServer::input : SoundServer::no_input;
        } else if (ask.state == PA_CONTEXT_FAILED && pa_context_errno(ctx) == PA_ERR_ACCESS) {
            out = SoundServer::refused;
        }
        pa_context_disconnect(ctx);
    }
    pa_context_unref(ctx);
    pa_mainloop_free(loop);
    return out;
}

std::optional<std::string> pulse_socket() {
    if (auto server = env("PULSE_SERVER")) {
        // A list of servers separated by white space; the first Unix one counts.
        std::size_t i = 0;
        while (i < server->size()) {
            std::size_t start = server->find_first_not_of(" \t", i);
            if (start == std::string::npos) break;
            std::size_t end = server->find_first_of(" \t", start);
            std::string token = server->substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (token.starts_with("unix:")) return token.substr(5);
            if (token.starts_with("/")) return token;
            if (end == std::string::npos) break;
            i = end;
        }
        return std::nullopt;
    }
    if (auto runtime = env("XDG_RUNTIME_DIR")) return (fs::path(*runtime) / "pulse" / "native").string();
    return std::nullopt;
}

bool dbus_reachable(const std::string& address) {
    GDBusConnection* c = connect_bus(address);
    if (!c) return false;
    close_bus(c);
    return true;
}

std::optional<std::string> atspi_bus_address() {
    if (auto direct = env("AT_SPI_BUS_ADDRESS")) return direct;
    // The session bus, as its address says; no autolaunch of a new one.
    std::optional<std::string> session = env("DBUS_SESSION_BUS_ADDRESS");
    if (!session) {
        auto runtime = env("XDG_RUNTIME_DIR");
        std::error_code ec;
        if (!runtime || !fs::exists(fs::path(*runtime) / "bus", ec)) return std::nullopt;
        session = "unix:path=" + (fs::path(*runtime) / "bus").string();
    }
    GDBusConnection* c = connect_bus(*session);
    if (!c) return std::nullopt;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(c, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                  nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                  GET_ADDRESS_TIMEOUT_MS, nullptr, &error);
    std::optional<std::string> out;
    if (reply) {
        const gchar* text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        if (text && *text) out = std::string(text);
        g_variant_unref(reply);
    } else {
        g_clear_error(&error);
    }
    close_bus(c);
    return out;
}

}  // namespace linux_rules

}  // namespace platform::permissions
