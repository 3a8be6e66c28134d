/*
 * Runs the client's half of a login through the caller's Io callbacks. It always opens with the
 * challenge step. When no offer arrives, or the offer is the legacy marker, it sends the password
 * login if that is allowed. Otherwise it answers the challenge and checks the service's signature.
 * A failed send returns the result as it stands, without a reply.
 */
#include "common/protocol/TLoginExchange.h"

#include "common/protocol/PacketTypes.h"
#include "common/security/ScramClient.h"

namespace kovan {

TLoginExchange::Result TLoginExchange::run(const Io& io, const std::string& userName, const std::string& password,
                                           bool allowLegacy) {
    Result result;
    security::ScramClient scram(userName, password);
    rCmdCommonMsg begin;
    begin.code = cmdLoginBegin;
    begin.param1 = userName;
    begin.param2 = scram.firstText();
    if (!io.sendCommand(begin)) return result;
    const std::optional<rRspCommonMsg> offer = io.awaitCommand(cmdLoginBegin);
    if (!offer || offer->param1 == kLegacyOffer) {
        if (!allowLegacy) return result;
        rCmdLogin login;
        login.userName = userName;
        login.password = password;
        result.method = Method::kLegacy;
        if (io.sendLogin(login)) result.reply = io.awaitLogin();
        return result;
    }
    result.method = Method::kChallenge;
    // A malformed offer still gets an answer, so the service closes the attempt as a refusal.
    const std::optional<std::string> proof = scram.respond(offer->param1);
    rCmdCommonMsg answer;
    answer.code = cmdLoginProof;
    answer.param1 = proof.value_or("r=,p=");
    if (!io.sendCommand(answer)) return result;
    result.reply = io.awaitLogin();
    // An accepted reply is marked forged when the offer could not be answered or the signature in
    // reserved1 does not verify. A refusal is left as it came.
    if (result.reply && result.reply->result == 1 && (!proof || !scram.verifyServer(result.reply->reserved1)))
        result.forged = true;
    return result;
}

}  // namespace kovan
