#pragma once
// The events thread owns the mailer; client connections queue their e-mail requests (commands 84 and
// 200) through it. The events part implements this beside IEventsPart.

namespace kovan {

class TMailerThread;

class IMailerOwner {
public:
    virtual ~IMailerOwner() = default;
    // Null while there is no mailer running.
    virtual TMailerThread* mailer() = 0;
};

}  // namespace kovan
