/*
 * Turns kovan-web's command line and settings file into a WebSettings. applyArgs walks the
 * arguments once. load calls it twice. The first pass only records --config, --help and --version,
 * consuming but ignoring the other values, so that it can find the file. Then the [Web] section is
 * read and the certificate and key paths are completed. The second pass applies every option, so
 * the command line wins over the file. Unknown options and missing values fail in the first pass;
 * bad ports and services fail only in the second.
 */
#include "web/WebSettings.h"

#include "common/platform/IniFile.h"
#include "tools/kovanctl/CtlOptions.h"
#include "web/Texts.h"

namespace kovan::web {

namespace {

// Allowing at most five digits keeps std::stoi from throwing or overflowing. The range check then
// rejects values such as "0" or "70000".
bool parsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

// Applies the options of the command line; the settings file's name alone when configOnly.
bool applyArgs(const std::vector<std::string>& args, WebSettings& s, bool configOnly, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the value and advances i past it, so the loop does not read
        // it as an option. A trailing "--port" with nothing after it fails here.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = a + texts::kNeedsValue;
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            s.help = true;
        } else if (a == "--version") {
            s.version = true;
        } else if (a == "--config") {
            if (!value(v)) return false;
            s.configFile = v;
        } else if (a == "--listen") {
            if (!value(v)) return false;
            if (!configOnly) s.listen = v;
        } else if (a == "--port") {
            if (!value(v)) return false;
            // In the configOnly pass the value is neither checked nor stored, so a bad --port is
            // reported only after the file has been read.
            if (!configOnly && !parsePort(v, s.port)) {
                error = texts::kBadPort + v;
                return false;
            }
        } else if (a == "--service") {
            if (!value(v)) return false;
            if (!configOnly && !ctl::parseHostPort(v, s.serviceHost, s.servicePort)) {
                error = texts::kBadService + v;
                return false;
            }
        } else if (a == "--static") {
            if (!value(v)) return false;
            if (!configOnly) s.staticDir = v;
        } else if (a == "--plain-http") {
            if (!configOnly) s.plainHttp = true;
        } else {
            error = texts::kUnknownOption + a;
            return false;
        }
    }
    return true;
}

}  // namespace

bool WebSettings::load(const std::vector<std::string>& args, WebSettings& s, std::string& error) {
    if (!applyArgs(args, s, true, error)) return false;
    if (s.help || s.version) return true;
    // Taken before the file is read, because relative certificate and key paths are resolved
    // against it. For example, with /etc/kovan/kovan-web.ini and Certificate=web.crt, the path
    // becomes /etc/kovan/web.crt.
    const auto folder = s.configFile.parent_path();
    std::error_code ec;
    // A missing settings file is not an error: the defaults and the command line stand. The
    // error_code overload keeps exists from throwing.
    if (std::filesystem::exists(s.configFile, ec)) {
        IniFile ini(s.configFile);
        s.listen = ini.readString("Web", "Listen", s.listen);
        const std::string port = ini.readString("Web", "Port", std::to_string(s.port));
        if (!parsePort(port, s.port)) {
            error = texts::kBadPort + port;
            return false;
        }
        s.certificate = ini.readString("Web", "Certificate", "");
        s.key = ini.readString("Web", "Key", "");
        const std::string service = ini.readString("Web", "Service", "");
        if (!service.empty() && !ctl::parseHostPort(service, s.serviceHost, s.servicePort)) {
            error = texts::kBadService + service;
            return false;
        }
        const std::string dir = ini.readString("Web", "StaticDir", "");
        if (!dir.empty()) s.staticDir = dir;
        // Any IdleMinutes value below 1 is raised to 1.
        s.idleMinutes = std::max(1, ini.readInt("Web", "IdleMinutes", s.idleMinutes));
        s.plainHttp = ini.readBool("Web", "PlainHttp", false);
    }
    if (s.certificate.empty()) s.certificate = folder / "kovan-web.crt";
    if (s.key.empty()) s.key = folder / "kovan-web.key";
    if (s.certificate.is_relative()) s.certificate = folder / s.certificate;
    if (s.key.is_relative()) s.key = folder / s.key;
    if (!applyArgs(args, s, false, error)) return false;
    // The build-time folder is used only when neither the file nor the command line named one.
    if (s.staticDir.empty()) s.staticDir = KOVAN_WEB_STATIC_DIR;
    if (s.plainHttp && s.listen != "127.0.0.1") {
        error = texts::kPlainOnlyLoopback;
        return false;
    }
    return true;
}

}  // namespace kovan::web
