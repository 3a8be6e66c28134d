/*
 * Matches record-file replies to requests in send order: each fetch queues its callback, then asks
 * the connection for the file, and each arriving file completes the oldest entry. Without a
 * connection, or when it drops, callbacks get a lost reply.
 */
#include "client/ui/results/TRecordFetcher.h"

#include "client/net/TClientUser.h"

namespace kovan::client {

TRecordFetcher::TRecordFetcher(TClientUser& user, QObject* parent) : QObject(parent), m_user(user) {
    connect(&m_user, &TClientUser::recordFile, this, &TRecordFetcher::received);
    connect(&m_user, &TClientUser::disconnected, this, &TRecordFetcher::connectionLost);
}

void TRecordFetcher::fetch(std::int32_t recordId, Callback done) {
    fetch(recordId, nullptr, std::move(done));
}

void TRecordFetcher::fetch(std::int32_t recordId, const QObject* owner, Callback done) {
    if (!m_user.isConnected()) {
        if (done) done(Reply{{}, {}, true});
        return;
    }
    m_queue.push_back({owner, std::move(done)});
    m_user.getRecordFile(recordId);
}

void TRecordFetcher::forget(const QObject* owner) {
    for (Pending& p : m_queue)
        if (owner && p.owner == owner) p.done = {};
}

void TRecordFetcher::received(const QString& fileName, const QByteArray& bytes) {
    if (m_queue.empty()) return;  // asked by someone else
    Pending p = std::move(m_queue.front());
    m_queue.pop_front();
    if (p.done) p.done(Reply{fileName, bytes, false});
}

void TRecordFetcher::connectionLost() {
    std::deque<Pending> queue;
    // Swapped out first, so callbacks that call fetch or forget do not change the queue being
    // walked.
    queue.swap(m_queue);
    for (Pending& p : queue)
        if (p.done) p.done(Reply{{}, {}, true});
}

}  // namespace kovan::client
