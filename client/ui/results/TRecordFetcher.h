#pragma once
// Fetches recording files (request 96) for the results and player pages. The service answers these
// requests in the order they were sent on the connection, each with a file name and the bytes (an empty
// name when it could not read the file), so the answers are matched to a queue of waiting callers. When
// the connection ends every waiting caller is told at once (lost = true).
//
// Threads: GUI thread.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>

namespace kovan::client {

class TClientUser;

class TRecordFetcher : public QObject {
    Q_OBJECT
public:
    struct Reply {
        QString fileName;  // empty: the service could not give the file
        QByteArray bytes;
        bool lost = false;  // the connection ended before the answer
    };
    using Callback = std::function<void(const Reply&)>;

    explicit TRecordFetcher(TClientUser& user, QObject* parent = nullptr);

    // Asks for the record's file; the callback runs once, later, on the GUI thread.
    void fetch(std::int32_t recordId, Callback done);
    // Callers that gave up: their answers are still taken from the queue but go nowhere.
    void forget(const QObject* owner);
    void fetch(std::int32_t recordId, const QObject* owner, Callback done);
    int waiting() const { return static_cast<int>(m_queue.size()); }

private:
    struct Pending {
        const QObject* owner = nullptr;
        Callback done;
    };
    void received(const QString& fileName, const QByteArray& bytes);
    void connectionLost();

    TClientUser& m_user;
    std::deque<Pending> m_queue;
};

}  // namespace kovan::client
