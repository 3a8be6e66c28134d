/*
 * Test helpers that each open their own ClientSession to the service, return false if login fails,
 * and then change one piece of service state through the session's database proxy. Sessions use
 * the constructor's empty default password, so every helper depends on that login succeeding.
 */
#include "client/support/ClientSession.h"

#include "common/model/TGeneralParms.h"
#include "common/model/TItemLists.h"
#include "common/model/TPhoneBook.h"
#include "common/security/EncDec.h"

namespace kovan::client::test {

bool setAdminPassword(const QString& address, const std::string& password, const std::string& clue) {
    ClientSession s(address);
    if (!s.loggedIn) return false;
    TUserList users(&s.db);
    s.db.loadUserList(users);
    TUser* admin = users.findByName("admin");
    if (!admin) return false;
    TUser changed;
    // Copying admin through its text form keeps every other field of the user; only PASSWORD and
    // CLUE are replaced before the update.
    changed.fromText(admin->toText());
    changed.PASSWORD = PasswordDigest(password);
    changed.CLUE = clue;
    return s.db.updateUser(changed);
}

bool setServerName(const QString& address, const std::string& name) {
    ClientSession s(address);
    if (!s.loggedIn) return false;
    TGeneralParms parms;
    if (!s.db.loadGeneralParms(parms)) return false;
    parms.SERVER_NAME = name;
    // A failed save shows up here only as an exception, so any exception becomes false.
    try {
        s.db.saveGeneralParms(parms);
    } catch (...) {
        return false;
    }
    return true;
}

bool addPhoneBookEntry(const QString& address, const std::string& name, const std::string& number,
                       const std::string& email, const std::string& note) {
    ClientSession s(address);
    if (!s.loggedIn) return false;
    TPBEntry entry;
    entry.setName(name);
    entry.addNumber(number);
    entry.EMAIL = email;
    entry.NOTE = note;
    s.db.addPBEntry(entry);
    TPhoneBook book;  // the service does not answer the add: a reload shows it arrived
    return s.db.loadPhoneBook(book) && book.findByName(name) != nullptr;
}

}  // namespace kovan::client::test
