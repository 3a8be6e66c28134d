#pragma once
// The e-mail address check of the client's dialogs. An empty text passes.

#include <QString>

namespace kovan::client {

bool isValidEmail(const QString& address);

}  // namespace kovan::client
