/*
 * Turns kovanctl's argument list into a CtlOptions and checks everything that can be checked
 * offline. parse walks the arguments once: global options are applied wherever they appear,
 * verb-specific options are set and remembered, and the first plain word becomes the verb while
 * later ones become operands. Only then, once the verb is known, is it looked up in the verb table
 * and the remembered options, operand count and operand formats are checked against it.
 * parseHostPort and parseInt are shared helpers, and resolvePassword runs later to pick the
 * password source.
 */
#include "tools/kovanctl/CtlOptions.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>

#include "tools/kovanctl/Texts.h"

namespace kovan::ctl {
namespace {

// What each verb accepts: operand counts and its own options.
struct VerbRule {
    const char* name;
    // Bounds on the number of operands after the verb; the verb itself is not counted.
    int minOperands;
    int maxOperands;
    // Verb-specific options this verb accepts; global options such as --host are valid with every
    // verb and are not listed here.
    std::vector<std::string> options;
    const char* help;
};

// Built once on first use, so findVerb can return pointers into it that stay valid for the whole
// run.
const std::vector<VerbRule>& verbRules() {
    static const std::vector<VerbRule> rules = {
        {"login", 0, 0, {}, texts::kLoginHelp},
        {"states", 0, 0, {"--follow"}, texts::kStatesHelp},
        {"search", 0, 0, {"--where", "--block", "--all"}, texts::kSearchHelp},
        {"record", 1, 1, {}, texts::kRecordHelp},
        {"fetch", 1, 1, {"--out"}, texts::kFetchHelp},
        {"log", 0, 0, {}, texts::kLogHelp},
        {"listen", 1, 1, {"--seconds", "--out"}, texts::kListenHelp},
        {"play", 1, 1, {"--out"}, texts::kPlayHelp},
        {"dial", 1, 1, {}, texts::kDialHelp},
        {"phonebook", 0, 0, {"--csv"}, texts::kPhonebookHelp},
        {"command", 1, 3, {}, texts::kCommandHelp},
    };
    return rules;
}

// Linear search by exact name; null for an unknown verb.
const VerbRule* findVerb(const std::string& name) {
    for (const auto& rule : verbRules())
        if (name == rule.name) return &rule;
    return nullptr;
}

// from_chars must consume the whole text, so "12x", " 12", "+12" and "" all fail, while "080"
// gives 80. A value outside low..high fails before the cast, so callers' ranges must lie within
// int.
bool parseInt(const std::string& text, long long low, long long high, int& out) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || at != end || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

// A lone "-" counts as an operand (as in "--out -"), while "-5" counts as an option.
bool isOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-' && arg != "-"; }

}  // namespace

bool parseHostPort(const std::string& text, std::string& host, int& port) {
    std::string h = text;
    std::string p;
    // Bracketed form: "[::1]:80" gives host "::1" and port 80, and "[::1]" keeps the default port.
    // Anything after "]" other than ":PORT" is rejected.
    if (!h.empty() && h.front() == '[') {
        const auto close = h.find(']');
        if (close == std::string::npos) return false;
        const std::string rest = h.substr(close + 1);
        h = h.substr(1, close - 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            p = rest.substr(1);
            if (p.empty()) return false;
        }
    } else if (std::count(h.begin(), h.end(), ':') == 1) {
        const auto colon = h.find(':');
        p = h.substr(colon + 1);
        h = h.substr(0, colon);
        // "db:" with nothing after the colon is rejected rather than given the default port.
        if (p.empty()) return false;
    }
    if (h.empty()) return false;
    // Stays at the default when no port text was found.
    int value = CtlOptions::kDefaultPort;
    if (!p.empty() && !parseInt(p, 1, 65535, value)) return false;
    host = h;
    port = value;
    return true;
}

const char* CtlOptions::helpText(const std::string& verb) {
    const VerbRule* rule = findVerb(verb);
    return rule ? rule->help : texts::kUsage;
}

bool CtlOptions::parse(const std::vector<std::string>& args, CtlOptions& o, std::string& error) {
    // Starts from the defaults, so nothing from an earlier parse leaks into this one.
    o = CtlOptions{};
    std::vector<std::string> verbOptions;  // seen, to check against the verb afterwards
    bool passwordGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Consumes the next argument as the option's value, advancing i so the loop skips it; when
        // nothing follows, the error names the option.
        const auto value = [&](std::string& target) {
            if (i + 1 >= args.size()) {
                error = texts::kMissingValue + arg;
                return false;
            }
            target = args[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--host") {
            if (!value(text)) return false;
            if (!parseHostPort(text, o.host, o.port)) {
                error = texts::kBadHost;
                return false;
            }
        } else if (arg == "--user") {
            if (!value(o.user)) return false;
        } else if (arg == "--password") {
            std::string password;
            if (!value(password)) return false;
            o.password = password;
            passwordGiven = true;
        } else if (arg == "--password-file") {
            if (!value(o.passwordFile)) return false;
        } else if (arg == "--timeout") {
            if (!value(text)) return false;
            if (!parseInt(text, 1, 3600, o.timeoutSeconds)) {
                error = texts::kBadTimeout;
                return false;
            }
        } else if (arg == "--follow" || arg == "--all" || arg == "--csv") {
            (arg == "--follow" ? o.follow : arg == "--all" ? o.all : o.csv) = true;
            // Kept for the check after the loop, because the verb may only appear later on the
            // line.
            verbOptions.push_back(arg);
        } else if (arg == "--where" || arg == "--out") {
            if (!value(arg == "--where" ? o.where : o.out)) return false;
            verbOptions.push_back(arg);
        } else if (arg == "--block" || arg == "--seconds") {
            if (!value(text)) return false;
            const bool block = arg == "--block";
            if (!parseInt(text, 1, block ? 10000 : 86400, block ? o.block : o.seconds)) {
                error = block ? texts::kBadBlock : texts::kBadSeconds;
                return false;
            }
            verbOptions.push_back(arg);
        } else if (arg == "--") {
            // Everything after "--" is verb or operand even if it starts with '-': "-- command 5
            // -x" gives verb command and operands "5" and "-x".
            for (++i; i < args.size(); ++i) (o.verb.empty() ? o.verb : o.operands.emplace_back()) = args[i];
        } else if (isOption(arg) && !(o.verb == "command" || o.verb == "dial")) {
            // Operands of command may start with '-' (a parameter text); dial refuses them below.
            error = texts::kUnknownOption + arg;
            return false;
        } else if (o.verb.empty()) {
            o.verb = arg;
        } else {
            o.operands.push_back(arg);
        }
    }
    // --help and --version skip every later check, even an unknown or missing verb.
    if (o.help || o.version) return true;
    if (o.verb.empty()) {
        error = texts::kMissingVerb;
        return false;
    }
    const VerbRule* rule = findVerb(o.verb);
    if (rule == nullptr) {
        error = texts::kUnknownVerb + o.verb;
        return false;
    }
    // "--csv" with the verb states is rejected here, because states accepts only --follow.
    for (const auto& option : verbOptions) {
        if (std::find(rule->options.begin(), rule->options.end(), option) == rule->options.end()) {
            error = option + texts::kNotForVerb + o.verb;
            return false;
        }
    }
    const int count = static_cast<int>(o.operands.size());
    if (count < rule->minOperands) {
        error = texts::kTooFewArguments + o.verb;
        return false;
    }
    // For command the table allows one to three operands: the code and up to two parameter texts.
    if (count > rule->maxOperands) {
        error = texts::kTooManyArguments + o.verb;
        return false;
    }
    // Both password sources at once is an error; it is reported only after the verb checks pass.
    if (passwordGiven && !o.passwordFile.empty()) {
        error = texts::kTwoPasswords;
        return false;
    }
    int number = 0;
    if (o.verb == "record" || o.verb == "fetch" || o.verb == "listen" || o.verb == "play") {
        // Ids span the whole 32-bit signed range, so the later std::stoi on these operands cannot
        // throw: "record 2147483648" fails here.
        if (!parseInt(o.operands[0], -2147483648LL, 2147483647LL, number)) {
            error = (o.verb == "listen" ? "CHANNEL_ID" : "ID") + std::string(texts::kBadNumber);
            return false;
        }
    }
    // The code must fit in 16 bits, as it is later cast to std::uint16_t.
    if (o.verb == "command" && !parseInt(o.operands[0], 0, 65535, number)) {
        error = texts::kBadCode;
        return false;
    }
    // Only digits, '*', '#' and ',' pass; an operand like "-5", let through as an operand earlier,
    // is refused here.
    if (o.verb == "dial" &&
        (o.operands[0].empty() || o.operands[0].find_first_not_of("0123456789*#,") != std::string::npos)) {
        error = texts::kBadDialNumber;
        return false;
    }
    if (o.verb == "search" && o.where.empty()) {
        error = texts::kMissingWhere;
        return false;
    }
    if ((o.verb == "listen" || o.verb == "play") && o.out.empty()) {
        error = o.verb + texts::kMissingOut;
        return false;
    }
    // Zero can only mean --seconds was not given, since an explicit value must be 1..86400.
    if (o.verb == "listen" && o.seconds == 0) {
        error = texts::kMissingSeconds;
        return false;
    }
    return true;
}

// Sources in order: --password, the first line of --password-file, then KOVAN_PASSWORD. An empty
// file gives an empty password, and a trailing CR from a CRLF file is dropped. A missing variable
// also gives an empty password.
bool CtlOptions::resolvePassword(std::string& out, std::string& error) const {
    if (password) {
        out = *password;
        return true;
    }
    if (!passwordFile.empty()) {
        std::ifstream in(passwordFile, std::ios::binary);
        std::string line;
        if (!in) {
            error = texts::kCannotReadPasswordFile + passwordFile;
            return false;
        }
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out = line;
        return true;
    }
    const char* env = std::getenv("KOVAN_PASSWORD");
    out = env ? env : "";
    return true;
}

}  // namespace kovan::ctl
