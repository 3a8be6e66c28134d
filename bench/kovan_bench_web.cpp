// kovan-web's speeds:
//  1. Transcoding GSM 6.10 WAVE to Ogg Opus, in multiples of real time on one core, against libgsm
//     decoding alone on the same audio (target: the transcoder ≥ 100× real time).
//  2. Time to the first audio byte of a one-hour recording through kovan-web (fetching the file from the
//     service included), and with the file already fetched; target 300 ms.
//  3. The results page of a search over 1,000,000 records through kovan-web against the same search over
//     the desktop protocol (target ≤ 1.5×).
// Parts 2 and 3 use the database that kovan_bench_db makes (bench-db beside the programs; run it first).
//
// Usage: kovan_bench_web [bench-db folder]

#include <httplib.h>
#include <time.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "common/audio/Gsm610Decoder.h"
#include "common/audio/Gsm610Encoder.h"
#include "common/audio/GsmWaveWriter.h"
#include "web/OggOpusStream.h"

namespace fs = std::filesystem;

namespace {

using namespace kovan;
using bench::Clock;
using bench::msSince;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) { return bench::percentile(std::move(v), 50); }

// Speech-like test audio: a tone gliding through the voice band with noise, in GSM 6.10 blocks.
std::vector<std::uint8_t> gsmAudio(double seconds) {
    std::vector<std::uint8_t> blocks;
    audio::Gsm610Encoder encoder([&](std::span<const std::uint8_t> b) { blocks.insert(blocks.end(), b.begin(), b.end()); });
    std::mt19937 rng(7);
    std::vector<std::int16_t> pcm(22050);
    double phase = 0;
    for (int s = 0; s < int(seconds); ++s) {
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            const double hz = 300 + 900 * (0.5 + 0.5 * std::sin(2 * M_PI * (s * 22050.0 + double(i)) / 22050.0 / 3.0));
            phase += 2 * M_PI * hz / 22050;
            pcm[i] = std::int16_t(6000 * std::sin(phase) + int(rng() % 1001) - 500);
        }
        encoder.write(pcm);
    }
    encoder.flush();
    return blocks;
}

void transcoder() {
    const double seconds = 300;
    const auto blocks = gsmAudio(seconds);
    std::printf("1. transcoding %.0f s of GSM 6.10 to Ogg Opus (one thread, CPU time, median of 3)\n", seconds);
    std::vector<double> decodeTimes, transcodeTimes;
    std::size_t bytes = 0;
    for (int rep = 0; rep < 3; ++rep) {
        double t0 = cpuSeconds();
        audio::Gsm610Decoder decoder;
        std::array<std::int16_t, audio::kGsmBlockSamples> pcm{};
        long long sum = 0;
        for (std::size_t b = 0; b + audio::kGsmBlockBytes <= blocks.size(); b += audio::kGsmBlockBytes) {
            decoder.decodeBlock(std::span<const std::uint8_t, audio::kGsmBlockBytes>(blocks.data() + b, audio::kGsmBlockBytes), pcm);
            sum += pcm[0];
        }
        decodeTimes.push_back(cpuSeconds() - t0);
        t0 = cpuSeconds();
        web::OggOpusStream stream(blocks, 22050);
        bytes = 0;
        stream.produce(0, stream.size(), [&](const char*, std::size_t n) {
            bytes += n;
            return true;
        });
        transcodeTimes.push_back(cpuSeconds() - t0);
        if (sum == 42) std::printf(" ");  // keeps the decoding from being optimised away
    }
    const double decode = median(decodeTimes), transcode = median(transcodeTimes);
    std::printf("  libgsm decoding alone %7.0f x real time\n", seconds / decode);
    std::printf("  GSM -> Ogg Opus       %7.0f x real time (target >= 100), %.1f x the decoding's time; %zu bytes "
                "(%.1f kbit/s)\n",
                seconds / transcode, transcode / decode, bytes, double(bytes) * 8 / seconds / 1000);
}

// A one-hour GSM WAVE file for record 1 of the benchmark database, in its day folder.
bool placeHourRecording(const fs::path& data) {
    const fs::path file = data / "2023" / "02" / "01" / "1.wav";
    if (fs::exists(file) && fs::file_size(file) > 15'000'000) return true;
    fs::create_directories(file.parent_path());
    const auto blocks = gsmAudio(60);
    auto writer = audio::GsmWaveWriter::createFile(file.string());
    if (!writer || !writer->open()) return false;
    for (int minute = 0; minute < 60; ++minute)
        if (!writer->write(blocks)) return false;
    return writer->close();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kovan;
    transcoder();

    const fs::path folder =
        argc > 1 ? fs::path(argv[1]) : fs::read_symlink("/proc/self/exe").parent_path() / "bench-db";
    if (!fs::exists(folder / "Data" / "Kovan.db")) {
        std::printf("2., 3.: no benchmark database in %s (run kovan_bench_db first)\n", folder.c_str());
        return 0;
    }
    if (!placeHourRecording(folder / "Data")) {
        std::printf("2.: cannot write the one-hour recording\n");
        return 1;
    }
    const bench::ScratchHome scratch;
    const int svcPort = bench::freePort(), webPort = bench::freePort();
    std::ofstream(folder / "Kovan.INI") << "[General]\nLogLevel=0\nMaxSessions=8\nListenPort=" << svcPort << "\n";
    bench::Process service({(bench::buildFolder() / "service" / "kovansvc").string(), "-S", "--home", folder.string()},
                           scratch.file("svc.out"));
    bench::Process web({(bench::buildFolder() / "web" / "kovan-web").string(), "--config", scratch.file("web.ini"),
                        "--listen", "127.0.0.1", "--port", std::to_string(webPort), "--plain-http", "--service",
                        "127.0.0.1:" + std::to_string(svcPort), "--static", scratch.path()},
                       scratch.file("web.out"));
    httplib::Client http("127.0.0.1", webPort);
    http.set_read_timeout(120, 0);
    std::string cookie;
    bench::waitUntil([&] {
        auto r = http.Post("/api/login", "user=admin&password=", "application/x-www-form-urlencoded");
        if (!r || r->status != 200) return false;
        const std::string c = r->get_header_value("Set-Cookie");
        cookie = c.substr(0, c.find(';'));
        return true;
    });
    if (cookie.empty()) {
        std::printf("2., 3.: cannot log in through kovan-web\n%s\n", bench::readText(scratch.file("web.out")).c_str());
        return 1;
    }
    const httplib::Headers headers = {{"Cookie", cookie}};

    std::printf("2. first audio byte of a one-hour recording through kovan-web\n");
    for (const char* label : {"file fetched from the service", "file already fetched"}) {
        const auto start = Clock::now();
        double first = -1;
        std::size_t got = 0;
        http.Get("/api/audio/1.opus", headers, [&](const char*, std::size_t n) {
            if (first < 0) first = msSince(start);
            got += n;
            return got < 65536;  // the player's first read
        });
        std::printf("  %-30s %8.1f ms (target 300)\n", label, first);
    }

    std::printf("3. results page of a search over 1,000,000 records (median of 5)\n");
    const std::string condition =
        " ((CHANNEL.CH_NUMBER=1) OR (CHANNEL.CH_NUMBER=2))  AND ((STARTDATE+STARTTIME >= \"2023/01/31\"+\"00:00:00\" ) AND "
        "(STARTDATE+STARTTIME <= \"2024/01/31\"+\"23:59:59\")) ORDER BY RECORD.ID DESC";
    // kovan-web first: until the service holds several sessions, the protocol client's login ends the
    // web server's session.
    std::vector<double> viaWeb, viaProtocol;
    for (int rep = 0; rep <= 5; ++rep) {
        const auto start = Clock::now();
        auto r = http.Get("/api/search?from=2023-01-31&to=2024-01-31&page=0&size=20", headers);
        if (!r || r->status != 200) {
            std::printf("  the results page failed: %d\n", r ? r->status : -1);
            return 1;
        }
        if (rep > 0) viaWeb.push_back(msSince(start));  // the first run warms the caches
    }
    bench::Client client(svcPort);
    if (!client.ok() || !client.login()) {
        std::printf("  no protocol connection\n");
        return 1;
    }
    for (int rep = 0; rep <= 5; ++rep) {
        const auto start = Clock::now();
        if (!client.request(cmdQueryOpen, condition, "20")) {
            std::printf("  no protocol reply\n");
            return 1;
        }
        if (rep > 0) viaProtocol.push_back(msSince(start));
    }
    std::printf("  kovan-web %8.1f ms   desktop protocol %8.1f ms   ratio %.2f (target <= 1.50)\n", median(viaWeb),
                median(viaProtocol), median(viaWeb) / median(viaProtocol));
    client.close();
    web.stop();
    service.stop();
    return 0;
}
