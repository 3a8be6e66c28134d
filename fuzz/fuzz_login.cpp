// Arbitrary texts through both halves of the login: the stored verifier's parser, the service's handling
// of a client's first and final texts, the client's handling of an offer and a signature, the login
// exchange driven by made-up replies, and the UTF-8 check of stored texts. The input is cut at 0x00
// bytes into the texts each step takes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/PacketTypes.h"
#include "common/protocol/TLoginExchange.h"
#include "common/security/PasswordVerifier.h"
#include "common/security/ScramClient.h"
#include "common/security/ScramServer.h"
#include "common/text/FieldLimits.h"

namespace {

using namespace kovan;

// Small enough that every derivation the fuzzer reaches is quick.
constexpr security::KdfCost kCheap{8, 1};

std::vector<std::string> pieces(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && out.size() < 8) {
            out.emplace_back();
        } else {
            out.back() += static_cast<char>(data[i]);
        }
    }
    out.resize(8);
    return out;
}

const std::string& knownVerifier() {
    static const std::string text = security::makeVerifier("parola", kCheap);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> p = pieces(data, size);

    // A verifier that parses formats to a text that parses to the same verifier.
    if (const auto v = security::parseVerifier(p[0])) {
        const auto again = security::parseVerifier(security::formatVerifier(*v));
        if (!again || again->salt != v->salt || !security::equalKeys(again->storedKey, v->storedKey) ||
            !security::equalKeys(again->serverKey, v->serverKey) || !(again->cost == v->cost))
            abort();
    }

    // The service: any client first and final text, for a known user and for a stranger. A proof made
    // without the password never passes.
    for (const bool known : {true, false}) {
        security::ScramServer server;
        std::optional<security::Verifier> verifier;
        if (known) verifier = security::parseVerifier(knownVerifier());
        const std::string offer = server.begin(p[1], p[2], verifier, "secret");
        if (!offer.empty() && server.finish(p[3])) abort();
    }

    // The client: any offer and any signature. An offer taken yields a final text the service can parse.
    security::ScramClient client("admin", "parola", kCheap);
    if (const auto final = client.respond(p[4])) {
        if (final->find(",p=") == std::string::npos) abort();
    }
    if (client.verifyServer(p[5])) abort();

    // The exchange against replies made of the input.
    TLoginExchange::Io io;
    io.sendCommand = [](const rCmdCommonMsg&) { return true; };
    io.sendLogin = [](const rCmdLogin&) { return true; };
    io.awaitCommand = [&](std::uint16_t code) -> std::optional<rRspCommonMsg> {
        if (p[6].empty()) return std::nullopt;
        return rRspCommonMsg{code, p[6], {}};
    };
    io.awaitLogin = [&]() -> std::optional<rRspLogin> {
        rRspLogin reply;
        reply.result = p[7].empty() ? 0 : static_cast<unsigned char>(p[7][0]) % 4;
        reply.reserved1 = p[7];
        return reply;
    };
    // The offer in p[6] carries no nonce of this run's client, so a challenge login is never accepted.
    const TLoginExchange::Result result = TLoginExchange::run(io, "admin", "parola");
    if (result.method == TLoginExchange::Method::kChallenge && result.accepted()) abort();

    (void)limits::isValidUtf8(p[0]);
    return 0;
}
