#include "client/ui/main/TGlobalObjects.h"

#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"
#include "common/log/LogLevel.h"
#include "common/log/TLogger.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TItemLists.h"
#include "common/model/TPhoneBook.h"

namespace kovan::client {

TGlobalObjects::TGlobalObjects(TClientUser& user, TAbstractList::ObserverCountHook countHook,
                               std::function<void(const std::string&)> logLine, QObject* parent)
    : QObject(parent),
      m_user(user),
      m_logger(std::make_unique<TLogger>(std::string(), kLogDebug)),
      m_database(std::make_unique<TDatabase>(user)),
      m_phoneBook(std::make_unique<TPhoneBook>()),
      m_users(std::make_unique<TUserList>(m_database.get(), countHook)),
      m_channels(std::make_unique<TChannelPropertyList>(m_database.get(), countHook)),
      m_liveChannels(std::make_unique<TLiveChannelList>(m_database.get(), countHook)),
      m_parms(std::make_unique<TGeneralParms>()) {
    if (logLine) m_logger->setDisplayOutput(std::move(logLine));
    m_logger->setDisplayLevel(kLogDebug);
    m_logger->open(false);
}

TGlobalObjects::~TGlobalObjects() {
    // The logger goes first, and with its output: its destructor hands every line still queued to the
    // output (the line said just before a disconnect among them), and the output is safe to call until the
    // logger has gone.
    m_logger.reset();
}

TGeneralParms& TGlobalObjects::generalParms() {
    if (!m_parmsLoaded) loadGeneralParms();
    return *m_parms;
}

bool TGlobalObjects::loadGeneralParms() {
    TGeneralParms fresh;
    if (!m_database->loadGeneralParms(fresh)) return false;
    *m_parms = fresh;
    m_parmsLoaded = true;
    return true;
}

bool TGlobalObjects::reloadPhoneBook() {
    auto fresh = std::make_unique<TPhoneBook>();
    if (!m_database->loadPhoneBook(*fresh)) return false;
    m_phoneBook->swapContents(*fresh);
    return true;
}

}  // namespace kovan::client
