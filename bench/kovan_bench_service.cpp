// The service from outside: kovansvc as its own process, fed by simulated devices (the simulator runs in
// this program, so its work is not counted as the service's), and a protocol client. Each figure is
// printed with its reference measured in the same run:
//   1. idle reading: the CPU of the service with N connected, silent devices, as a share of one core;
//   2. recording: the service's CPU per recorded channel-second with N lines off hook with a tone, against
//      libgsm encoding the same PCM alone;
//   3. live latency: from a tone's onset in the simulator to the first live audio packet carrying it, p50
//      and p99, against the floor of one 640-sample channel block plus one 256-byte live chunk;
//   4. fetching a 20 MB recording over the protocol against a plain loopback TCP copy of as many bytes,
//      and the service's memory before and after.
// Usage: kovan_bench_service [devices] [part]   (default 16 devices; part: recording, live or fetch, else all)

#include <sqlite3.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <csignal>

#include "bench/BenchSupport.h"
#include "common/audio/ALaw.h"
#include "common/audio/Gsm610Decoder.h"
#include "common/audio/Gsm610Encoder.h"
#include "tools/devsim/ScriptParser.h"
#include "tools/devsim/SimServer.h"

namespace {

using namespace kovan;
using namespace kovan::bench;
using namespace std::chrono_literals;

constexpr double kMeasureSeconds = 10;

double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::unique_ptr<devsim::SimServer> startSimulator(const ScratchHome& home, int devices, const std::string& script) {
    devsim::ScriptParser parser(devices);
    if (!parser.parse(script)) {
        std::fprintf(stderr, "bad script\n");
        return nullptr;
    }
    devsim::Script parsed = parser.script();
    std::string error;
    if (!devsim::SimServer::prepare(parsed, error)) return nullptr;
    devsim::SimOptions options;
    options.socketPath = home.file("sim.sock");
    options.devices = devices;
    auto sim = std::make_unique<devsim::SimServer>(options, std::move(parsed));
    if (!sim->start(error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return nullptr;
    }
    return sim;
}

std::string simIni(const ScratchHome& home) {
    return "[Devices]\nSimSocket=" + home.file("sim.sock") + "\n";
}

// Waits until the service has opened every device and made its channels.
bool devicesUp(Service& service, int devices) {
    return waitUntil([&] { return service.count("W* Aygıt açıldı.") >= static_cast<std::size_t>(devices); },
                     120s) &&
           waitUntil([&] { return service.count("Restarting") == 0; }, 1s);
}

// CPU of the service over kMeasureSeconds, in seconds.
double serviceCpuOver(Service& service) {
    const double before = service.process().cpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
    const double wall = msSince(start) / 1000.0;
    return (service.process().cpuSeconds() - before) * kMeasureSeconds / wall;
}

// The PCM the simulator's tone becomes after A-law: what the channels encode.
std::vector<std::int16_t> tonePcm(double seconds, double hz, double dbfs) {
    const auto n = static_cast<std::size_t>(seconds * 22050);
    std::vector<std::int16_t> pcm(n);
    const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20.0);
    for (std::size_t i = 0; i < n; ++i) {
        const auto sample = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / 22050));
        pcm[i] = audio::ALaw::expand(audio::ALaw::compress(sample));
    }
    return pcm;
}

// 1 and 2.
void recordingPipeline(int devices) {
    std::printf("recording pipeline, %d simulated devices (2 inputs each), %.0f s windows\n", devices,
                kMeasureSeconds);
    double idleCpu = 0;
    {
        ScratchHome home;
        auto sim = startSimulator(home, devices, "");
        if (!sim) return;
        Service service(home, simIni(home));
        if (!devicesUp(service, devices)) {
            std::printf("  the devices did not come up\n");
            return;
        }
        std::this_thread::sleep_for(2s);
        idleCpu = serviceCpuOver(service);
        std::printf("  idle: %d silent devices take %.2f %% of a core (target <= 3 %%), %.3f %% per device\n",
                    devices, 100 * idleCpu / kMeasureSeconds, 100 * idleCpu / kMeasureSeconds / devices);
        sim->stop();
    }
    ScratchHome home;
    auto sim = startSimulator(home, devices, "0 hook off\n0 audio 1 tone 440 -10\n");
    if (!sim) return;
    Service service(home, simIni(home));
    if (!devicesUp(service, devices)) {
        std::printf("  the devices did not come up\n");
        return;
    }
    std::this_thread::sleep_for(3s);  // every line off hook and recording

    // The reference: libgsm encoding as many channel-seconds of the same PCM, on this thread, in the same
    // window as the service's measurement (a second of every line at the start of each second), so both
    // run on a machine in the same state.
    const std::vector<std::int16_t> pcm = tonePcm(1, 440, -10);
    std::vector<std::unique_ptr<audio::Gsm610Encoder>> encoders;
    std::size_t blocks = 0;
    for (int d = 0; d < devices; ++d)
        encoders.push_back(std::make_unique<audio::Gsm610Encoder>([&](std::span<const std::uint8_t>) { ++blocks; }));
    double gsmCpu = 0;
    const double serviceBefore = service.process().cpuSeconds();
    const auto windowStart = Clock::now();
    for (int second = 0; second < static_cast<int>(kMeasureSeconds); ++second) {
        const double start = threadCpuSeconds();
        for (auto& encoder : encoders) encoder->write(pcm);
        gsmCpu += threadCpuSeconds() - start;
        std::this_thread::sleep_until(windowStart + std::chrono::seconds(second + 1));
    }
    const double wall = msSince(windowStart) / 1000.0;
    const double busyCpu = (service.process().cpuSeconds() - serviceBefore) * kMeasureSeconds / wall;
    const double channelSeconds = devices * kMeasureSeconds;
    const double perChannel = busyCpu / channelSeconds;
    const double gsmPerChannel = gsmCpu / channelSeconds;
    std::printf("  recording %d lines: service %.3f ms CPU per channel-second, libgsm alone %.3f ms: ratio %.2f "
                "(target <= 1.30), %.0f recorded lines per core\n",
                devices, 1000 * perChannel, 1000 * gsmPerChannel, perChannel / gsmPerChannel, 1.0 / perChannel);
    std::printf("  net of idle reading: %.3f ms per channel-second, ratio %.2f\n",
                1000 * (busyCpu - idleCpu) / channelSeconds, (busyCpu - idleCpu) / channelSeconds / gsmPerChannel);
    sim->stop();
}

int lineChannelId(const std::string& database, const std::string& serial) {
    sqlite3* db = nullptr;
    int id = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT ID FROM CHANNEL WHERE DEVICE_ID = ? AND CH_NUMBER = 1", -1, &s, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(s, 1, serial.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(s) == SQLITE_ROW) id = sqlite3_column_int(s, 0);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return id;
}

devsim::ScriptEvent audioEvent(bool tone) {
    devsim::ScriptEvent e;
    e.verb = devsim::ScriptVerb::Audio;
    e.value = 1;
    e.audio = tone ? devsim::AudioKind::Tone : devsim::AudioKind::Silence;
    e.frequency = 1000;
    e.level = -6;
    return e;
}

// 3.
void liveLatency() {
    constexpr int kOnsets = 60;
    std::printf("live listening, tone onset to the first audio packet carrying it (%d onsets)\n", kOnsets);
    ScratchHome home;
    auto sim = startSimulator(home, 1, "0 hook off\n");
    if (!sim) return;
    Service service(home, simIni(home));
    if (!devicesUp(service, 1)) return;
    int channel = -1;
    waitUntil([&] { return (channel = lineChannelId(home.file("Data/Kovan.db"), "KV000001")) >= 0; });
    std::unique_ptr<Client> connection;
    waitUntil([&] {
        connection = std::make_unique<Client>(service.port());
        return connection->ok();
    });
    Client& client = *connection;
    if (!client.ok() || !client.login()) {
        std::printf("  no client connection\n");
        return;
    }
    std::mutex lock;
    std::condition_variable loudCame;
    bool loud = false;
    std::optional<Clock::time_point> loudAt;
    bool blockLoud = false;
    audio::Gsm610Decoder decoder([&](std::span<const std::int16_t> samples) {
        int peak = 0;
        for (const std::int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
        blockLoud = blockLoud || peak > 8000;
    });
    std::vector<Clock::time_point> arrivals;
    client.watch = [&](const Packet& p, Clock::time_point at) {
        const auto* audio = p.as<rRspAudio>();
        if (!audio) return;
        blockLoud = false;
        decoder.write(std::span(reinterpret_cast<const std::uint8_t*>(audio->data.data()), audio->data.size()));
        std::lock_guard g(lock);
        arrivals.push_back(at);
        if (blockLoud != loud) {
            loud = blockLoud;
            if (loud) loudAt = at;
            loudCame.notify_all();
        }
    };
    rCmdPlay play;
    play.id = channel;
    play.playKind = rCmdPlay::kLiveLine;
    client.send(play);
    if (!client.waitFor<rRspPlay>(nullptr)) return;

    std::vector<double> latencies;
    std::mt19937 rng(7);
    for (int i = 0; i < kOnsets; ++i) {
        // Silence first, long enough for a whole chunk of it; then a tone at a random moment.
        sim->post(1, audioEvent(false));
        {
            std::unique_lock g(lock);
            loudCame.wait_for(g, 5s, [&] { return !loud; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 100));
        Clock::time_point onset;
        {
            std::lock_guard g(lock);
            loudAt.reset();
            onset = Clock::now();
        }
        sim->post(1, audioEvent(true));
        std::unique_lock g(lock);
        if (loudCame.wait_for(g, 5s, [&] { return loudAt.has_value(); }))
            latencies.push_back(std::chrono::duration<double, std::milli>(*loudAt - onset).count());
    }
    // Packet pacing: the gaps between arrivals while the tone plays.
    std::vector<double> gaps;
    {
        std::lock_guard g(lock);
        for (std::size_t i = 1; i < arrivals.size(); ++i)
            gaps.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    }
    const double floorMs = 640.0 / 22050 * 1000 + 256.0 / 65 * 320 / 22050 * 1000;
    const double p50 = percentile(latencies, 50), p99 = percentile(latencies, 99);
    std::printf("  %zu onsets: p50 %.1f ms, p99 %.1f ms; floor %.1f ms: p99 %.2f x floor (target <= 1.20)\n",
                latencies.size(), p50, p99, floorMs, p99 / floorMs);
    std::printf("  packet gaps: p50 %.1f ms, p99 %.1f ms (one 256-byte chunk is %.1f ms of audio)\n",
                percentile(gaps, 50), percentile(gaps, 99), 256.0 / 65 * 320 / 22050 * 1000);
    client.close();
    sim->stop();
}

// A plain loopback TCP copy of `bytes`: milliseconds.
double loopbackCopy(std::size_t bytes) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(server, 1);
    socklen_t n = sizeof a;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &n);
    std::thread sender([&] {
        const int c = ::accept(server, nullptr, nullptr);
        std::vector<char> buffer(65536, 'x');
        std::size_t sent = 0;
        while (sent < bytes) {
            const ssize_t k = ::send(c, buffer.data(), std::min(buffer.size(), bytes - sent), 0);
            if (k <= 0) break;
            sent += static_cast<std::size_t>(k);
        }
        ::close(c);
    });
    const auto start = Clock::now();
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::vector<char> buffer(65536);
    std::size_t got = 0;
    std::string copy;  // the receiver keeps the bytes, as the client keeps the file
    copy.reserve(bytes);
    while (got < bytes) {
        const ssize_t k = ::recv(c, buffer.data(), buffer.size(), 0);
        if (k <= 0) break;
        copy.append(buffer.data(), static_cast<std::size_t>(k));
        got += static_cast<std::size_t>(k);
    }
    const double ms = msSince(start);
    sender.join();
    ::close(c);
    ::close(server);
    return ms;
}

// 4.
void fetch() {
    constexpr std::size_t kBytes = 20 * 1000 * 1000;
    constexpr int kRounds = 5;
    std::printf("fetching a %zu-byte recording (command 96)\n", kBytes);
    ScratchHome home;
    {
        Service first(home, "");
        waitUntil([&] { return std::filesystem::exists(home.file("Data/Kovan.db")) && first.count("W*") + first.count("I*") > 0; });
        std::this_thread::sleep_for(1s);
    }
    // One record and its file, put in place while the service is down.
    sqlite3* db = nullptr;
    sqlite3_open(home.file("Data/Kovan.db").c_str(), &db);
    const char* insert =
        "INSERT INTO RECORD (ID, CH_ID, TYPE, NUMBER, STARTDATE, ENDDATE, STARTTIME, ENDTIME, DURATION, \"DESC\","
        " SOUNDFNAME, FLAG) VALUES (1, 1, 0, '5321234567', '2024/03/27', '2024/03/27', '10:00:00', '10:15:00',"
        " '00:15:00', '', '1.wav', 0);";
    char* error = nullptr;
    if (sqlite3_exec(db, insert, nullptr, nullptr, &error) != SQLITE_OK) {
        std::printf("  cannot add the record: %s\n", error ? error : "?");
        sqlite3_free(error);
        sqlite3_close(db);
        return;
    }
    sqlite3_close(db);
    std::filesystem::create_directories(home.file("Data/2024/03/27"));
    {
        std::string content(kBytes, '\0');
        for (std::size_t i = 0; i < kBytes; ++i) content[i] = static_cast<char>((i * 31) >> 3);
        std::ofstream(home.file("Data/2024/03/27/1.wav"), std::ios::binary).write(content.data(), kBytes);
    }
    Service service(home, "");
    std::unique_ptr<Client> connection;
    waitUntil([&] {
        connection = std::make_unique<Client>(service.port());
        return connection->ok();
    });
    Client& client = *connection;
    if (!client.ok() || !client.login()) {
        std::printf("  no client connection\n");
        return;
    }
    client.request(cmdBannerAllowed);
    std::this_thread::sleep_for(1s);
    const double rssBefore = service.process().rssMiB();
    double peak = 0;
    std::vector<double> ours, plain;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        const auto reply = client.request(cmdGetRecordFile, "1");
        ours.push_back(msSince(start));
        if (!reply || reply->param2.size() != kBytes) {
            std::printf("  the fetch failed\n");
            return;
        }
        peak = std::max(peak, service.process().rssMiB());
        plain.push_back(loopbackCopy(kBytes));
    }
    std::this_thread::sleep_for(1500ms);  // the listener's housekeeping runs twice a second
    const double rssAfter = service.process().rssMiB();
    const double oursMs = percentile(ours, 50), plainMs = percentile(plain, 50);
    std::printf("  protocol %.1f ms (%.0f MB/s), plain loopback copy %.1f ms (%.0f MB/s): %.2f x loopback (target >= 0.50)\n",
                oursMs, kBytes / oursMs / 1000, plainMs, kBytes / plainMs / 1000, plainMs / oursMs);
    std::printf("  service RSS %.1f MiB before, %.1f MiB at most during, %.1f MiB after: +%.1f MiB (target <= 5)\n",
                rssBefore, peak, rssAfter, rssAfter - rssBefore);
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 16) : 16;
    const std::string part = argc > 2 ? argv[2] : "";
    std::signal(SIGPIPE, SIG_IGN);
    if (part.empty() || part == "recording") recordingPipeline(devices);
    if (part.empty() || part == "live") liveLatency();
    if (part.empty() || part == "fetch") fetch();
    return 0;
}
