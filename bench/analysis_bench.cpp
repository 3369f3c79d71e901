// Memory of one meeting analysis: a 60-minute meeting recorded on both
// channels (two recordings of 115 MB) analysed against services that answer
// at once. The peak resident size during the run may be at most 10 % above
// the idle footprint plus the two recordings: the upload reads each
// recording where it lies, so no copy of a recording may appear.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/headless/headless.hpp"
#include "notes/analysis.hpp"
#include "notes/library.hpp"
#include "notes/meeting_record.hpp"

namespace analysis_bench {

// Speech and language-model services in one loopback server that reads each
// request's body into a small buffer and throws it away.
class InstantServices {
public:
    InstantServices() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~InstantServices() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    static std::string answer(const std::string& head) {
        auto line_end = head.find("\r\n");
        std::string line = head.substr(0, line_end);
        std::string body = "{}";
        if (line.starts_with("POST /v1/files"))
            body = R"({"id":"f1"})";
        else if (line.starts_with("POST /v1/transcriptions"))
            body = R"({"id":"j1"})";
        else if (line.starts_with("GET /v1/transcriptions/j1/transcript"))
            body = R"({"tokens":[{"text":"Let us begin.","speaker":1,"start_ms":0,"end_ms":900}]})";
        else if (line.starts_with("GET /v1/transcriptions/j1"))
            body = R"({"status":"completed"})";
        else if (line.starts_with("POST /v1beta/models/gemini-3.6-flash"))
            body =
                R"({"candidates":[{"content":{"parts":[{"text":"{\"title\":\"T\",\"overview\":\"O\",\"key_points\":[],\"decisions\":[],\"action_items\":[],\"participants\":[]}"}]},"finishReason":"STOP"}]})";
        else if (line.starts_with("POST /v1beta/models/"))
            body = R"({"candidates":[{"content":{"parts":[{"text":"{\"speakers\":[]}"}]}}]})";
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    void serve() {
        while (!stop_) {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::string head;
            char buf[65536];
            std::size_t header_end = std::string::npos;
            while (header_end == std::string::npos) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
                header_end = head.find("\r\n\r\n");
            }
            if (header_end != std::string::npos) {
                std::size_t length = 0;
                for (const char* key : {"Content-Length: ", "content-length: "})
                    if (auto at = head.find(key); at != std::string::npos && at < header_end)
                        length = std::strtoull(head.c_str() + at + std::strlen(key), nullptr, 10);
                std::size_t have = head.size() - header_end - 4;
                while (have < length) {
                    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    have += static_cast<std::size_t>(n);
                }
                std::string reply = answer(head.substr(0, header_end));
                (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ::close(fd);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::size_t status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
    return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_AnalysisOfAnHourLongMeetingPeakMemory(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("corvolin-analysis-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    InstantServices services;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::unsetenv("CORVOLIN_NOTES_BASE");
    ::setenv("CORVOLIN_SONIOX_API_BASE", services.base().c_str(), 1);
    ::setenv("CORVOLIN_GEMINI_BASE", services.base().c_str(), 1);
    ::setenv("SONIOX_API_KEY", "bench-soniox", 1);
    ::setenv("GEMINI_API_KEY", "bench-gemini", 1);
    constexpr std::size_t HOUR_BYTES = 60ull * 60 * 32000;
    double ratio = 0;
    for (auto _ : state) {
        framework::testing::HeadlessApp app;
        notes::Meeting meeting;
        meeting.id = "1700000000-0b0b";
        meeting.title = "Untitled meeting";
        meeting.segments = {{0, "Let us begin.", "en", 0, 0, "You"}};
        (void)notes::save(app.app(), meeting);
        reset_peak();
        const std::size_t idle_kb = status_kb("VmRSS:");
        std::vector<std::uint8_t> you(HOUR_BYTES), them(HOUR_BYTES);
        for (std::size_t i = 0; i < HOUR_BYTES; ++i) {
            you[i] = static_cast<std::uint8_t>(i * 31);
            them[i] = static_cast<std::uint8_t>(i * 17);
        }
        notes::run_analysis(app.app(), meeting.id, you, them, {});
        const std::size_t peak_kb = status_kb("VmHWM:");
        ratio = static_cast<double>(peak_kb) / static_cast<double>(idle_kb + 2 * HOUR_BYTES / 1024);
        state.counters["idle_MB"] = static_cast<double>(idle_kb) / 1024;
        state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024;
    }
    state.counters["peak_over_budget"] = ratio;
    if (ratio > 1.10) state.SkipWithError("the peak exceeds the recordings plus the idle footprint by more than 10 %");
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_AnalysisOfAnHourLongMeetingPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace analysis_bench
