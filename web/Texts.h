/*
 * Holds the usage screen, the command-line error texts and the log-line prefixes as named
 * constants; callers join each one with the value it reports.
 */
#pragma once

// Every text kovan-web prints or logs, in one place. The pages' own texts live in static/i18n.js.
namespace kovan::web::texts {

inline constexpr const char* kUsage =
    "usage: kovan-web [--config FILE] [--listen ADDRESS] [--port N] [--service HOST[:PORT]]\n"
    "                 [--static DIR] [--plain-http]\n"
    "\n"
    "Kovan in the browser: an HTTPS server that logs its users in to the Kovan recorder service and\n"
    "lets them watch the lines, search, listen to and download recordings, and keep the phone book.\n"
    "\n"
    "Options:\n"
    "  --config FILE        settings file (default /etc/kovan/kovan-web.ini), section [Web]:\n"
    "                       Listen, Port (8443), Certificate, Key, Service (host:port), StaticDir,\n"
    "                       IdleMinutes (30)\n"
    "  --listen ADDRESS     address to listen on (default 0.0.0.0)\n"
    "  --port N             port to listen on (default 8443)\n"
    "  --service HOST[:P]   the Kovan service (default 127.0.0.1:18000)\n"
    "  --static DIR         the folder of the pages\n"
    "  --plain-http         plain HTTP instead of HTTPS, only with --listen 127.0.0.1 (for tests)\n"
    "  --help, --version\n"
    "\n"
    "Without a certificate, the first start makes a self-signed one beside the settings file. To use\n"
    "the office's own, name its PEM files in Certificate and Key and restart.\n";

// Unlike its neighbours, this is appended after the option's name, which is why it starts with a
// space; the others are prefixes followed by the bad value.
inline constexpr const char* kNeedsValue = " needs a value";
inline constexpr const char* kBadPort = "not a port: ";
inline constexpr const char* kBadService = "not a service address (HOST[:PORT]): ";
inline constexpr const char* kUnknownOption = "unknown option: ";
// Printed whole, with no value after it.
inline constexpr const char* kPlainOnlyLoopback = "--plain-http is only allowed with --listen 127.0.0.1";
// A trailer for the command-line errors above, pointing the user to the kUsage screen.
inline constexpr const char* kSeeHelp = "(see kovan-web --help)";

inline constexpr const char* kMadeCertificate = "made a self-signed certificate: ";
// Ends with "of " so that the settings file's path can follow it.
inline constexpr const char* kOwnCertificate =
    "to use the office's own certificate, name its PEM files in [Web] Certificate and Key of ";
inline constexpr const char* kCannotMakeCertificate = "cannot make a certificate: ";
inline constexpr const char* kCannotListen = "cannot listen on ";
inline constexpr const char* kListening = "listening on ";
// In WebServer::login, kLoggedIn and kLoginRefused are followed by the user name, " from " and the
// address, while kLoginSlowed is followed by the address alone.
inline constexpr const char* kLoggedIn = "logged in: ";
inline constexpr const char* kLoginRefused = "login refused: ";
inline constexpr const char* kLoginSlowed = "logins from this address are slowed down: ";
inline constexpr const char* kSessionClosed = "session closed: ";

}  // namespace kovan::web::texts
