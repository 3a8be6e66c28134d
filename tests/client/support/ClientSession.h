#pragma once
// A second, plain protocol session for client tests: logs in as admin to the fixture's service and offers
// the database proxy, so a test can change what the window under test should learn about.

#include <memory>
#include <string>

#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"

namespace kovan::client::test {

class ClientSession {
public:
    explicit ClientSession(const QString& address, const QString& password = {}) {
        user.setAddress(address);
        user.setPassword(password);
        if (user.connectToService()) loggedIn = user.login().result == 1;
    }
    TClientUser user;
    TDatabase db{user};
    bool loggedIn = false;
};

// Sets admin's password (and clue) through a session.
bool setAdminPassword(const QString& address, const std::string& password, const std::string& clue);
// Sets the service's SERVER_NAME through a session.
bool setServerName(const QString& address, const std::string& name);
// Adds a phone-book entry with one number, an e-mail address and a note.
bool addPhoneBookEntry(const QString& address, const std::string& name, const std::string& number,
                       const std::string& email = {}, const std::string& note = {});

}  // namespace kovan::client::test
