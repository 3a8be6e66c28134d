/*
 * Defines the abstract mixer interface's defaulted virtual destructor in this source file.
 */
#include "client/ui/mixer/TMixer.h"

namespace kovan::client {

TMixer::~TMixer() = default;

}  // namespace kovan::client
