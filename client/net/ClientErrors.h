#pragma once
// The refusals of a data-folder move, raised by TDatabase::saveGeneralParms. They carry no message.

#include "common/log/KytException.h"

namespace kovan::client {

struct KytErrDBInUse : KytException {
    KytErrDBInUse() : KytException({}) {}
};
struct KytErrCopyDir : KytException {
    KytErrCopyDir() : KytException({}) {}
};
struct KytErrCreateDir : KytException {
    KytErrCreateDir() : KytException({}) {}
};
struct KytErrMDBExist : KytException {
    KytErrMDBExist() : KytException({}) {}
};

}  // namespace kovan::client
