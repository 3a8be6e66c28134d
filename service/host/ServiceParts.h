#pragma once
// The parts of the service this build provides, handed to the main thread's start-up.

#include "service/host/ServiceSeams.h"

namespace kovan {

TServiceParts makeServiceParts();

}  // namespace kovan
