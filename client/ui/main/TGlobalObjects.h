#pragma once
// The per-connection container handed to every screen: the client-side copies of the service's lists, the
// database proxy bound to the connection, the general parameters and the client log. A fresh one is made
// for every connection; the old one is released with deleteLater(), so a screen that is still inside a
// reply wait when the connection drops finishes with valid objects.
//
// GUI thread only (the logger writes its lines from its own thread, through its display output).

#include <QObject>

#include <functional>
#include <memory>

#include "common/model/TAbstractList.h"

namespace kovan {
class TLogger;
class TPhoneBook;
class TUserList;
class TChannelPropertyList;
class TLiveChannelList;
class TGeneralParms;
}  // namespace kovan

namespace kovan::client {

class TClientUser;
class TDatabase;

class TGlobalObjects : public QObject {
    Q_OBJECT
public:
    // countHook: called when an observer registers with one of the lists (the live view subscribes to that
    // list's change kind and loads it). logLine: receives every line of the client log, on the logger's
    // thread or, for the lines still queued when the objects go, on the thread that deletes them; it must
    // stay safe to call until then.
    TGlobalObjects(TClientUser& user, TAbstractList::ObserverCountHook countHook,
                   std::function<void(const std::string&)> logLine, QObject* parent = nullptr);
    ~TGlobalObjects() override;

    TClientUser& clientUser() const { return m_user; }
    TDatabase& database() const { return *m_database; }
    TLogger& logger() const { return *m_logger; }
    TPhoneBook& phoneBook() const { return *m_phoneBook; }
    TUserList& users() const { return *m_users; }
    TChannelPropertyList& channels() const { return *m_channels; }
    TLiveChannelList& liveChannels() const { return *m_liveChannels; }

    // The general parameters, fetched from the service on first use (request 62) or again with reload.
    TGeneralParms& generalParms();
    bool loadGeneralParms();
    bool hasGeneralParms() const { return m_parmsLoaded; }

    // Replaces the phone book with a fresh copy from the service.
    bool reloadPhoneBook();

private:
    TClientUser& m_user;
    std::unique_ptr<TLogger> m_logger;
    std::unique_ptr<TDatabase> m_database;
    std::unique_ptr<TPhoneBook> m_phoneBook;
    std::unique_ptr<TUserList> m_users;
    std::unique_ptr<TChannelPropertyList> m_channels;
    std::unique_ptr<TLiveChannelList> m_liveChannels;
    std::unique_ptr<TGeneralParms> m_parms;
    bool m_parmsLoaded = false;
};

}  // namespace kovan::client
