#pragma once
// Converts one WAVE file into the device playback format (unsigned 8-bit PCM, mono, 22050 Hz) for
// playing into a line: any WAVE libsndfile reads (PCM of any width and rate, A-law, u-law, GSM 6.10 ...)
// is decoded to mono, resampled to 22050 Hz and written as a canonical 44-byte-header WAVE next to the
// source under a working name (".res.part"); the samples without the header then go to ".tmp", which is
// renamed to the extension ".res" once whole, so the ".res" file holds the raw samples the device plays.
// A ".res" file is never seen half written: the announcement list and the line player take only ".res"
// names. A failure is logged and leaves no ".res" file and no working file.
//
// Threads: one conversion belongs to the thread that made it (the events thread for announcements, a
// connection thread for playing a recording to the line).

#include <string>

#include "common/audio/CodecDefs.h"
#include "common/log/TLogger.h"

namespace kovan {

class TConverter {
public:
    static constexpr std::size_t kCanonicalHeaderSize = 44;
    // Appended to the ".res" name while the converted WAVE is being written.
    static constexpr const char* kPartSuffix = ".part";

    // logger may be null (nothing is logged then).
    explicit TConverter(std::string sourcePath, TLogger* logger = nullptr);

    // Converts synchronously; true when resultPath() names the finished ".res" file.
    bool Convert();

    const std::string& sourcePath() const { return m_sourcePath; }
    // The source path with the extension ".res" (appended when it has none).
    const std::string& outputPath() const { return m_outputPath; }
    // Set once the conversion completed; empty otherwise.
    const std::string& resultPath() const { return m_resultPath; }
    // Preset to the recording codec; the source file's own format once it was opened.
    const audio::WaveFormat& inputFormat() const { return m_inputFormat; }
    const audio::WaveFormat& outputFormat() const { return m_outputFormat; }

    // `path` with its extension replaced by `extension` (which starts with a dot), or with it appended.
    static std::string withExtension(const std::string& path, const std::string& extension);

private:
    bool convertToOutput();
    bool TrimHeader();

    std::string m_sourcePath;
    std::string m_outputPath;
    std::string m_workPath;  // m_outputPath + kPartSuffix
    std::string m_resultPath;
    audio::WaveFormat m_inputFormat;
    audio::WaveFormat m_outputFormat;
    TLogger* m_logger;
};

}  // namespace kovan
