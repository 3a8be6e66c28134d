#pragma once
// The command messages of one client connection (rCmdCommonMsg): each code's action on the service's
// shared objects and its reply (rRspCommonMsg under the same code). Codes nobody knows are logged and get
// no reply; an exception while a command runs is logged ("Genel Arayüz hatası: ...") and gets no reply
// either, so the client's wait ends by its time-out.
//
// Ids in parameters are parsed as plain integers; anything else gets the command's failure reply. List
// changes are made with the connection as originator, so every other connection is told and this one not.
//
// Threads: the connection thread, one command at a time.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/Packets.h"

namespace kovan {

class TServerUser;
class TMainThread;

class TCommandSet {
public:
    explicit TCommandSet(TServerUser& user);

    void execute(const rCmdCommonMsg& command);

    // The mount points of real file systems in a mounts table (the form of /proc/self/mounts), in table
    // order, each once, joined by ",".
    static std::string drivesText(std::string_view mounts);

private:
    void run(const rCmdCommonMsg& command);
    void reply(std::uint16_t code, std::string param1, std::string param2 = {});
    void replyStatus(std::uint16_t code, bool ok);

    void setParms(const std::string& text);
    void openQuery(const std::string& condition, const std::string& blockSize);
    void queryBlock(std::uint16_t code);
    void updateRecord(const std::string& text);
    void getRecord(const std::string& idText);
    void getRecordFile(const std::string& idText);
    void mailRecord(const std::string& request);
    void testMail(const std::string& request);
    void sendLineStates();
    std::string liveChannelsText();
    std::string devicesText();
    std::string phoneBookText();
    // The user list as clients see it: without what passwords are checked against.
    std::string usersText();
    // Commands 35 and 36.
    void storeUser(std::uint16_t code, const std::string& text);

    TServerUser& m_user;
    TMainThread& m_main;
};

}  // namespace kovan
