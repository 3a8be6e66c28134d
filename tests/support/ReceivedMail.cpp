/*
 * Turns a saved .eml file into a ReceivedMail by letting mail_inspect.py take it apart. The script
 * writes summary.txt, made of key=value lines, plus partN.bin and partN.txt files into a scratch
 * folder. readReceivedMail then folds those back into parts and headers. The scratch folder lives
 * only for the call, so every file is read before it returns.
 */
#include "support/ReceivedMail.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/ScratchDir.h"
#include "support/SmtpTestServer.h"

namespace kovan::test {

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Undoes the summary's escapes: backslash followed by n becomes a newline, and backslash followed
// by any other character yields that character, so a doubled backslash gives one backslash; a lone
// trailing backslash is kept as is.
std::string unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
            out.push_back(value[i] == 'n' ? '\n' : value[i]);
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

}  // namespace

std::string ReceivedMail::header(const std::string& key) const {
    const auto it = headers.find(key);
    return it == headers.end() ? std::string() : it->second;
}

const MailPart* ReceivedMail::part(const std::string& type) const {
    for (const MailPart& p : parts)
        if (p.contentType == type) return &p;
    return nullptr;
}

ReceivedMail readReceivedMail(const std::string& emlPath) {
    ReceivedMail mail;
    mail.raw = readText(emlPath);
    ScratchDir out;
    const int rc = runSupportScript("mail_inspect.py", {emlPath, out.path().string()});
    if (rc != 0) {
        mail.error = "mail_inspect.py failed with " + std::to_string(rc);
        return mail;
    }
    std::ifstream summary(out.path() / "summary.txt");
    std::string line;
    std::map<std::string, std::string> all;
    while (std::getline(summary, line)) {
        const std::size_t eq = line.find('=');
        // Lines without '=' are skipped; the value is everything after the first '=', so it may
        // itself contain '='.
        if (eq != std::string::npos) all[line.substr(0, eq)] = unescape(line.substr(eq + 1));
    }
    // Parts are numbered from 1; a key missing from the summary reads as an empty string, because
    // operator[] inserts it.
    const int count = all.count("parts") ? std::stoi(all["parts"]) : 0;
    for (int i = 1; i <= count; ++i) {
        const std::string key = "part" + std::to_string(i) + ".";
        MailPart part;
        part.contentType = all[key + "content_type"];
        part.charset = all[key + "charset"];
        part.transferEncoding = all[key + "transfer_encoding"];
        part.disposition = all[key + "disposition"];
        part.filename = all[key + "filename"];
        const std::string bytes = readText(out.path() / ("part" + std::to_string(i) + ".bin"));
        part.bytes.assign(bytes.begin(), bytes.end());
        const fs::path text = out.path() / ("part" + std::to_string(i) + ".txt");
        if (fs::exists(text)) part.text = readText(text);
        mail.parts.push_back(std::move(part));
    }
    for (auto& [k, v] : all)
        if (k.rfind("part", 0) != 0 || k == "parts") mail.headers[k] = v;
    mail.ok = true;
    return mail;
}

}  // namespace kovan::test
