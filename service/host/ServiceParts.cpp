#include "service/host/ServiceParts.h"

namespace kovan {

TServiceParts makeServiceParts() {
    TServiceParts parts;
    // Each piece registers its factory here as it joins the service.
    return parts;
}

}  // namespace kovan
