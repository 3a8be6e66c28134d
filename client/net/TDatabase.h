#pragma once
// The client's database: every operation the screens need, turned into a service command and its reply.
// It is also the backing store of the client's lists (channel settings, users, live channels), so a
// change a screen makes to a list travels to the service. GUI thread only; requests wait up to 30 s.

#include <cstdint>
#include <string>

#include "common/model/TAbstractList.h"

namespace kovan {
class TPhoneBook;
class TPBEntry;
class TUserList;
class TUser;
class TLiveChannelList;
class TChannelPropertyList;
class TChannelProperties;
class TGeneralParms;
class TKytRecordList;
class TKytRecord;
class TZelDeviceList;
}  // namespace kovan

namespace kovan::client {

class TClientUser;

class TDatabase : public TListStore {
public:
    static constexpr int kTimeoutMs = 30000;

    explicit TDatabase(TClientUser& user) : m_user(user) {}
    TClientUser& user() const { return m_user; }

    // Phone book (the service does not answer 6, 7, 8, 10: reload to see their effect).
    bool loadPhoneBook(TPhoneBook& book);
    void addPBEntry(const TPBEntry& entry);
    void updatePBEntry(const TPBEntry& entry);
    void deletePBEntry(const TPBEntry& entry);
    std::string findNumbers(const std::string& name);
    void addNumber(std::int32_t entryId, const std::string& number);

    // Users.
    bool loadUserList(TUserList& list);
    bool addUser(TUser& user);  // assigns the new id
    bool updateUser(const TUser& user);
    bool deleteUser(const TUser& user);

    // Lines.
    bool loadLiveChannelList(TLiveChannelList& list);
    bool loadChannelSettings(TChannelPropertyList& list);
    bool addChannel(TChannelProperties& channel);
    bool updateChannel(const TChannelProperties& channel);
    bool deleteChannel(const TChannelProperties& channel);
    bool loadDeviceList(TZelDeviceList& list);

    // General parameters. Saving raises KytErrDBInUse, KytErrCopyDir, KytErrCreateDir, KytErrMDBExist
    // (ClientErrors.h) or KytException for the service's refusals.
    bool loadGeneralParms(TGeneralParms& parms);
    void saveGeneralParms(const TGeneralParms& parms);

    // Call-record search, block by block.
    bool openSearch(const std::string& condition, TKytRecordList& list, int blockSize);
    bool firstBlock(TKytRecordList& list);
    bool lastBlock(TKytRecordList& list);
    bool nextBlock(TKytRecordList& list);
    bool previousBlock(TKytRecordList& list);
    bool deleteRecord(const std::string& idText);
    bool updateRecord(const TKytRecord& record);
    bool getRecord(std::int32_t id, TKytRecord& record);

    // TListStore: the lists' loads and changes go to the service by list kind.
    bool loadList(TAbstractList& list) override;
    bool insertItem(TAbstractList& list, TAbstractItem& item) override;
    bool updateItem(TAbstractList& list, const TAbstractItem& item) override;
    bool deleteItem(TAbstractList& list, const TAbstractItem& item) override;

    // The reply of a status command counts as success unless it is chr(1) + "Fl" (a time-out is success).
    static bool statusOk(const std::string& reply);

private:
    std::string request(std::uint16_t code, const std::string& p1 = {}, const std::string& p2 = {});
    bool addItem(std::uint16_t code, TAbstractItem& item);
    bool loadBlock(std::uint16_t code, TKytRecordList& list);

    TClientUser& m_user;
};

}  // namespace kovan::client
