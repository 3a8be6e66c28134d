#pragma once
// The details of a call record as an HTML fragment, the body of every mail about a recording (after-call
// mails and recordings mailed on request), and the names of the call types. Pure functions; any thread.

#include <string>

#include "common/model/TKytRecord.h"

namespace kovan {

// "Gelen", "Giden", "Mikrofon", "Cevapsız Çağrı", "Telesekreter" for TYPE 0..4; empty for any other.
std::string callTypeName(int32_t type);

// Lines joined by "<br>": type, number and phone-book name (not for microphone recordings), start date
// as day/month/year, start time, duration, note and the recording's file name (no "<br>" after it).
// `bookName` is the phone-book name of the record's number (empty when none).
std::string recordDetails(const TKytRecord& record, const std::string& bookName);

}  // namespace kovan
