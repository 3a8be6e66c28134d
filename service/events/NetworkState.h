#pragma once
// Whether the machine is on a network at all: the mailer sends nothing while it is not. True when some
// interface other than the loopback is up and has an address (IPv4 or IPv6). Any thread.

namespace kovan {

bool hasNetworkConnection();

}  // namespace kovan
