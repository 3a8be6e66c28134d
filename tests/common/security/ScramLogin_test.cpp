// The stored verifier and the challenge-response login, client half against service half.

#include <gtest/gtest.h>

#include <string>

#include "common/security/EncDec.h"
#include "common/security/PasswordVerifier.h"
#include "common/security/ScramClient.h"
#include "common/security/ScramServer.h"

using namespace kovan::security;

namespace {

// Cheap enough for a table of cases; the format and the arithmetic do not depend on the cost.
constexpr KdfCost kTestCost{64, 1};

// Result of one login: accepted when the service's finish step produced a final text,
// serverVerified when the client also accepted that text.
struct Outcome {
    bool accepted = false;
    bool serverVerified = false;
};

// Runs one whole exchange in order: client first text, service begin, client respond, service
// finish, client verifyServer. An unknown user gets no verifier, yet begin must still answer with
// a challenge, so the refusal shows only at finish.
Outcome runLogin(const std::string& storedVerifier, const std::string& typedPassword, bool knownUser = true) {
    ScramClient client("Ayşe", typedPassword);
    ScramServer server;
    std::optional<Verifier> verifier;
    if (knownUser) verifier = parseVerifier(storedVerifier);
    const std::string serverFirst = server.begin(client.userName(), client.firstText(), verifier, "secret");
    EXPECT_FALSE(serverFirst.empty());
    const std::optional<std::string> clientFinal = client.respond(serverFirst);
    EXPECT_TRUE(clientFinal.has_value());
    Outcome out;
    const std::optional<std::string> serverFinal = server.finish(*clientFinal);
    out.accepted = serverFinal.has_value();
    // The client's check is tried only once the service has accepted; otherwise there is no final
    // text to check.
    out.serverVerified = out.accepted && client.verifyServer(*serverFinal);
    return out;
}

}  // namespace

// The stored text must parse back to the same cost and salt size, format to the identical text,
// match only the exact password and never contain it.
TEST(PasswordVerifier, FormatRoundTripsAndHoldsNoPasswordEquivalent) {
    const std::string text = makeVerifier("gizli parola", kTestCost);
    ASSERT_TRUE(text.starts_with(kVerifierPrefix)) << text;
    const std::optional<Verifier> v = parseVerifier(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->cost, kTestCost);
    EXPECT_EQ(v->salt.size(), kSaltBytes);
    EXPECT_EQ(formatVerifier(*v), text);
    EXPECT_TRUE(passwordMatches(*v, "gizli parola"));
    EXPECT_FALSE(passwordMatches(*v, "gizli parolA"));
    // Fresh salt every time: the same password never gives the same text.
    EXPECT_NE(makeVerifier("gizli parola", kTestCost), text);
    EXPECT_EQ(text.find("gizli"), std::string::npos);
}

// Each case breaks one part of a good verifier: prefix only, the version, memory or time outside
// their ranges, the field separator, the field sizes, an extra field or a cut-off end.
TEST(PasswordVerifier, MalformedOrOutOfRangeTextsAreRefused) {
    const std::string good = makeVerifier("x", kTestCost);
    const std::string tail = good.substr(good.find("$", kVerifierPrefix.size() + 4));  // from "$<salt>..."
    const std::string cases[] = {
        "",
        "CADBBE3D",
        std::string(kVerifierPrefix),
        "$scram-argon2id$v=2$m=64,t=1" + tail,
        "$scram-argon2id$v=1$m=4,t=1" + tail,            // below the smallest memory
        "$scram-argon2id$v=1$m=2097152,t=1" + tail,      // above the largest
        "$scram-argon2id$v=1$m=64,t=0" + tail,
        "$scram-argon2id$v=1$m=64,t=99" + tail,
        "$scram-argon2id$v=1$m=64;t=1" + tail,
        "$scram-argon2id$v=1$m=64,t=1$AAAA$AAAA$AAAA",  // salt and keys of the wrong size
        good + "$extra",
        good.substr(0, good.size() - 4),
    };
    for (const std::string& c : cases) EXPECT_FALSE(parseVerifier(c)) << c;
    EXPECT_TRUE(parseVerifier(good));
}

// A legacy digest is exactly eight upper-case hex digits: the digest of the empty password
// qualifies, while lower case, seven digits and a new verifier do not.
TEST(PasswordVerifier, LegacyDigestShape) {
    EXPECT_TRUE(isLegacyDigest(kovan::PasswordDigest("")));
    EXPECT_TRUE(isLegacyDigest("0123ABCD"));
    EXPECT_FALSE(isLegacyDigest("0123abcd"));
    EXPECT_FALSE(isLegacyDigest("0123ABC"));
    EXPECT_FALSE(isLegacyDigest(makeVerifier("", kTestCost)));
}

// A wrong password, an empty one and an unknown user are all refused at the service's finish step.
TEST(ScramLogin, RightPasswordIsAcceptedAndTheServiceProvesItself) {
    const std::string stored = makeVerifier("doğru", kTestCost);
    const Outcome right = runLogin(stored, "doğru");
    EXPECT_TRUE(right.accepted);
    EXPECT_TRUE(right.serverVerified);
    EXPECT_FALSE(runLogin(stored, "yanlış").accepted);
    EXPECT_FALSE(runLogin(stored, "").accepted);
    EXPECT_FALSE(runLogin(stored, "doğru", false).accepted);  // unknown user
}

TEST(ScramLogin, UnknownUsersGetAStableSaltLikeAnyOther) {
    ScramServer a, b;
    ScramClient client("nobody", "x");
    const std::string first = a.begin("nobody", client.firstText(), std::nullopt, "secret");
    const std::string second = b.begin("NOBODY", client.firstText(), std::nullopt, "secret");
    // Takes the text from ",s=" up to ",m=", which is the salt field with its leading separator.
    auto saltOf = [](const std::string& t) { return t.substr(t.find(",s="), t.find(",m=") - t.find(",s=")); };
    // Names that differ only in letter case get the same salt from separate services, and a
    // different name gets another, so an unknown name answers like a stored one.
    EXPECT_EQ(saltOf(first), saltOf(second));
    ScramServer c;
    EXPECT_NE(saltOf(c.begin("other", client.firstText(), std::nullopt, "secret")), saltOf(first));
}

TEST(ScramLogin, AProofIsGoodForItsOwnChallengeOnly) {
    const std::string stored = makeVerifier("p", kTestCost);
    ScramClient client("u", "p");
    ScramServer server;
    const std::string first = server.begin("u", client.firstText(), parseVerifier(stored), "s");
    const std::optional<std::string> proof = client.respond(first);
    ASSERT_TRUE(proof);
    // Replayed against a new challenge for the same client nonce: the nonces differ.
    ScramServer replay;
    // A new service adds its own nonce part, so the old proof does not fit its combined nonce.
    replay.begin("u", client.firstText(), parseVerifier(stored), "s");
    EXPECT_FALSE(replay.finish(*proof));
    // Answered twice: only the first counts.
    EXPECT_TRUE(server.finish(*proof));
    EXPECT_FALSE(server.finish(*proof));
}

TEST(ScramLogin, ClientRefusesOffersItShouldNotTake) {
    ScramClient client("u", "p");
    // Drops the leading "r=" to keep only the client's nonce.
    const std::string nonce = client.firstText().substr(2);
    const std::string salt = toBase64(std::string(kSaltBytes, 'x'));
    // Each refused offer differs in a single field from the offer accepted after the loop.
    const std::string cases[] = {
        "",
        "legacy",
        "r=" + nonce + ",s=" + salt + ",m=64,t=1",                  // no server part in the nonce
        "r=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA,s=" + salt + ",m=64,t=1",  // not our nonce
        "r=" + nonce + "QUJD,s=" + salt + ",m=4194304,t=1",         // 4 GiB asked
        "r=" + nonce + "QUJD,s=" + salt + ",m=64,t=1000",
        "r=" + nonce + "QUJD,s=QUJD,m=64,t=1",                      // short salt
        "r=" + nonce + "QUJD,s=" + salt + ",m=64",
    };
    for (const std::string& c : cases) EXPECT_FALSE(client.respond(c)) << c;
    EXPECT_TRUE(client.respond("r=" + nonce + "QUJD,s=" + salt + ",m=64,t=1"));
    // A signature the service did not compute is refused.
    EXPECT_FALSE(client.verifyServer("v=" + toBase64(std::string(32, 'a'))));
}

TEST(ScramLogin, ServerRefusesMalformedClientTexts) {
    ScramServer server;
    // begin returns empty text for a nonce that is too short, a first field other than r, or a
    // trailing extra field.
    EXPECT_TRUE(server.begin("u", "r=short", std::nullopt, "s").empty());
    EXPECT_TRUE(server.begin("u", "x=AAAAAAAAAAAAAAAAAAAA", std::nullopt, "s").empty());
    EXPECT_TRUE(server.begin("u", "r=AAAAAAAAAAAAAAAA,AAAA", std::nullopt, "s").empty());
    EXPECT_FALSE(server.finish("r=x,p=y"));  // nothing begun
}
