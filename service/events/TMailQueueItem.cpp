/*
 * Turns a mail outcome into a queue message and reads its code back out of one.
 */
#include "service/events/TMailQueueItem.h"

namespace kovan {

TMailReply mailReplyTo(std::weak_ptr<MessageQueue> queue) {
    return [queue = std::move(queue)](int forTest, int code) {
        if (const std::shared_ptr<MessageQueue> target = queue.lock()) {
            // Code -1 is sign-extended first, so lParam holds all ones and mailOutcomeCode gives
            // -1 again.
            target->post(kMsgMailOutcome, static_cast<std::uint64_t>(forTest),
                         static_cast<std::uint64_t>(static_cast<std::int64_t>(code)));
        }
    };
}

int mailOutcomeCode(const Message& message) {
    return static_cast<int>(static_cast<std::int64_t>(message.lParam));
}

}  // namespace kovan
