#pragma once
// kovan-web's command line and settings file. The INI file is named by --config (default
// /etc/kovan/kovan-web.ini); its [Web] section holds Listen, Port, Certificate, Key, Service, StaticDir,
// IdleMinutes and PlainHttp. Relative certificate paths are taken beside the settings file.
//
// Threads: read once at start-up.

#include <filesystem>
#include <string>
#include <vector>

namespace kovan::web {

struct WebSettings {
    static constexpr const char* kDefaultConfig = "/etc/kovan/kovan-web.ini";
    static constexpr int kDefaultPort = 8443;

    std::filesystem::path configFile = kDefaultConfig;
    std::string listen = "0.0.0.0";
    int port = kDefaultPort;
    std::filesystem::path certificate;  // default: kovan-web.crt beside the settings file
    std::filesystem::path key;          // default: kovan-web.key beside the settings file
    std::string serviceHost = "127.0.0.1";
    int servicePort = 18000;
    std::filesystem::path staticDir;
    int idleMinutes = 30;
    bool plainHttp = false;  // tests only; refused unless listening on 127.0.0.1

    bool help = false;
    bool version = false;

    // Command line first (to find the settings file), then the file, then the command line again so
    // that it wins. False with error set on a bad line or value.
    static bool load(const std::vector<std::string>& args, WebSettings& settings, std::string& error);
};

}  // namespace kovan::web
