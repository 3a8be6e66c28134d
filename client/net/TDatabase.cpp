/*
 * Each operation becomes one service command sent through the shared TClientUser. Queries use
 * request(), which blocks in TClientUser's reply wait for up to kTimeoutMs and returns the reply's
 * parameter 1, while phone-book edits use send() and get no answer. Replies are parsed into model
 * objects with fromText or loadFromText, and item lists are filled with change suppression on.
 * Status commands are judged by statusOk, and adds by reading a numeric id from the reply. The
 * TListStore overrides route by list kind to the same typed helpers, so a screen's list edits and
 * the direct calls reach the service the same way.
 */
#include "client/net/TDatabase.h"

#include <QString>

#include "client/net/ClientErrors.h"
#include "client/net/TClientUser.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TItemLists.h"
#include "common/model/TKytRecord.h"
#include "common/model/TPhoneBook.h"
#include "common/protocol/PacketTypes.h"

namespace kovan::client {

namespace {
// The only reply that status commands treat as refusal: byte 1 followed by "Fl". saveGeneralParms
// reads other byte-1 replies as well.
const std::string kFail = std::string(1, '\x01') + "Fl";

// Fills a list from a service text without sending anything back or telling observers item by item.
void fillQuietly(TAbstractList& list, const std::string& text) {
    // Suppression on both sides is started before the load and ended after it, so loaded items are
    // neither sent back to the service nor announced one by one. The begin/end pair must stay
    // balanced.
    list.beginSuppression(TAbstractList::smBoth);
    list.loadFromText(text);
    list.endSuppression(TAbstractList::smBoth);
}
}

bool TDatabase::statusOk(const std::string& reply) {
    // An empty reply, from a time-out or a dropped connection, is not equal to kFail, so it
    // passes.
    return reply != kFail;
}

std::string TDatabase::request(std::uint16_t code, const std::string& p1, const std::string& p2) {
    // Every request made here uses kTimeoutMs (30 000 ms) rather than TClientUser's default.
    return m_user.request(code, p1, p2, kTimeoutMs);
}

bool TDatabase::loadPhoneBook(TPhoneBook& book) {
    // Checked first so an offline client never parses an empty reply into the book. After the
    // request the connection state alone decides the result, so a time-out while still connected
    // returns true.
    if (!m_user.isConnected()) return false;
    const std::string text = request(cmdGetPhoneBook);
    book.fromText(text);
    return m_user.isConnected();
}

void TDatabase::addPBEntry(const TPBEntry& entry) {
    // No reply is awaited, so these edits cannot report failure; a reload shows their effect.
    m_user.send(cmdAddPBEntry, entry.toText());
}

void TDatabase::updatePBEntry(const TPBEntry& entry) {
    m_user.send(cmdUpdatePBEntry, entry.toText());
}

void TDatabase::deletePBEntry(const TPBEntry& entry) {
    m_user.send(cmdDeletePBEntry, entry.toText());
}

std::string TDatabase::findNumbers(const std::string& name) {
    return request(cmdFindNumbers, name);
}

void TDatabase::addNumber(std::int32_t entryId, const std::string& number) {
    m_user.send(cmdAddNumber, std::to_string(entryId), number);
}

bool TDatabase::loadUserList(TUserList& list) {
    // There is no connection check here. An empty reply still returns true after the list is
    // filled from the empty text.
    fillQuietly(list, request(cmdGetUsers));
    return true;
}

bool TDatabase::addItem(std::uint16_t code, TAbstractItem& item) {
    // The reply is read as the new id in decimal text. For example, " 42\n" trims to 42 and
    // becomes the item's id, while "abc" sets the id to -1.
    const std::string reply = request(code, item.toText());
    // On an empty reply the item keeps its previous id, and the method returns false whatever that
    // id is.
    if (!reply.empty()) {
        bool ok = false;
        const int id = QString::fromStdString(reply).trimmed().toInt(&ok);
        item.setId(ok ? id : -1);
    }
    // Success needs both a non-empty reply and a non-negative id, so a reply of "-1" fails.
    return !reply.empty() && item.id() >= 0;
}

bool TDatabase::addUser(TUser& user) {
    return addItem(cmdAddUser, user);
}

bool TDatabase::updateUser(const TUser& user) {
    return statusOk(request(cmdUpdateUser, user.toText()));
}

bool TDatabase::deleteUser(const TUser& user) {
    return statusOk(request(cmdDeleteUser, user.toText()));
}

bool TDatabase::loadLiveChannelList(TLiveChannelList& list) {
    fillQuietly(list, request(cmdGetLiveChannels));
    return true;
}

bool TDatabase::loadChannelSettings(TChannelPropertyList& list) {
    fillQuietly(list, request(cmdGetChannels));
    return true;
}

bool TDatabase::addChannel(TChannelProperties& channel) {
    return addItem(cmdAddChannel, channel);
}

bool TDatabase::updateChannel(const TChannelProperties& channel) {
    return statusOk(request(cmdUpdateChannel, channel.toText()));
}

bool TDatabase::deleteChannel(const TChannelProperties& channel) {
    return statusOk(request(cmdDeleteChannel, channel.toText()));
}

// Unlike the user and channel loads, this reports the connection state after the request.
bool TDatabase::loadDeviceList(TZelDeviceList& list) {
    const std::string text = request(cmdGetDevices);
    fillQuietly(list, text);
    return m_user.isConnected();
}

bool TDatabase::loadGeneralParms(TGeneralParms& parms) {
    const std::string text = request(cmdGetParms);
    // An empty reply leaves parms untouched.
    if (text.empty()) return false;
    parms.fromText(text);
    return true;
}

void TDatabase::saveGeneralParms(const TGeneralParms& parms) {
    const std::string reply = request(cmdSetParms, parms.toText());
    // A reply shorter than two bytes (including a time-out's empty reply) or one not starting with
    // byte 1 counts as success. For example, "\x01EDBInUse" gives the status "EDBInUse" and throws
    // KytErrDBInUse.
    if (reply.size() < 2 || reply[0] != '\x01') return;
    const std::string status = reply.substr(1);
    if (status == "EDBInUse") throw KytErrDBInUse();
    if (status == "ECopyDir") throw KytErrCopyDir();
    if (status == "ECreateDir") throw KytErrCreateDir();
    if (status == "EDBexist") throw KytErrMDBExist();
    // A byte-1 reply whose status matches none of these returns without throwing.
    if (status == "Fl") throw KytException({});
}

bool TDatabase::loadBlock(std::uint16_t code, TKytRecordList& list) {
    const std::string text = request(code);
    list.fromText(text);
    // The list is parsed even from an empty reply; the result only tells whether any text came
    // back.
    return !text.empty();
}

bool TDatabase::openSearch(const std::string& condition, TKytRecordList& list, int blockSize) {
    // The block size goes as decimal text in parameter 2. The block-moving calls below send
    // neither a condition nor a size.
    const std::string text = request(cmdQueryOpen, condition, std::to_string(blockSize));
    list.fromText(text);
    return !text.empty();
}

bool TDatabase::firstBlock(TKytRecordList& list) {
    return loadBlock(cmdQueryFirst, list);
}

bool TDatabase::lastBlock(TKytRecordList& list) {
    return loadBlock(cmdQueryLast, list);
}

bool TDatabase::nextBlock(TKytRecordList& list) {
    return loadBlock(cmdQueryNext, list);
}

bool TDatabase::previousBlock(TKytRecordList& list) {
    return loadBlock(cmdQueryPrev, list);
}

bool TDatabase::deleteRecord(const std::string& idText) {
    return statusOk(request(cmdDeleteRecord, idText));
}

bool TDatabase::updateRecord(const TKytRecord& record) {
    return statusOk(request(cmdUpdateRecord, record.toText()));
}

bool TDatabase::getRecord(std::int32_t id, TKytRecord& record) {
    const std::string text = request(cmdGetRecord, std::to_string(id));
    if (text.empty()) return false;
    record.fromText(text);
    return true;
}

bool TDatabase::loadList(TAbstractList& list) {
    switch (list.kind()) {
    case lkLiveChannels:
        // Two list types share lkLiveChannels, so the concrete type is found with dynamic_cast.
        // Any other list of that kind loads nothing and returns false.
        if (auto* live = dynamic_cast<TLiveChannelList*>(&list)) return loadLiveChannelList(*live);
        if (auto* devices = dynamic_cast<TZelDeviceList*>(&list)) return loadDeviceList(*devices);
        return false;
    case lkChannelProperties:
        // The static_cast assumes that every list reporting lkChannelProperties is a
        // TChannelPropertyList, and likewise for lkUsers below.
        return loadChannelSettings(static_cast<TChannelPropertyList&>(list));
    case lkUsers:
        return loadUserList(static_cast<TUserList&>(list));
    default:
        return false;
    }
}

bool TDatabase::insertItem(TAbstractList& list, TAbstractItem& item) {
    switch (list.kind()) {
    // Only channel settings and users can be changed through the store. Every other kind returns
    // false without contacting the service.
    case lkChannelProperties: return addItem(cmdAddChannel, item);
    case lkUsers: return addItem(cmdAddUser, item);
    default: return false;
    }
}

bool TDatabase::updateItem(TAbstractList& list, const TAbstractItem& item) {
    switch (list.kind()) {
    // These are the same commands and text as updateChannel and updateUser, so a list edit behaves
    // like the typed call.
    case lkChannelProperties: return statusOk(request(cmdUpdateChannel, item.toText()));
    case lkUsers: return statusOk(request(cmdUpdateUser, item.toText()));
    default: return false;
    }
}

bool TDatabase::deleteItem(TAbstractList& list, const TAbstractItem& item) {
    switch (list.kind()) {
    case lkChannelProperties: return statusOk(request(cmdDeleteChannel, item.toText()));
    case lkUsers: return statusOk(request(cmdDeleteUser, item.toText()));
    default: return false;
    }
}

}  // namespace kovan::client
