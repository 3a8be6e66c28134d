#pragma once

#include <QString>
#include <QStringList>

#include "client/io/PBFileEntry.h"

// Builds a phone-book file entry in one expression, for the import/export tests.
namespace kovan::client::test {

inline PBFileEntry entry(const QString& name, const QString& email, const QString& address,
                         const QStringList& numbers, const QString& note) {
    PBFileEntry e;
    e.name = name;
    e.email = email;
    e.address = address;
    e.numbers = numbers;
    e.note = note;
    return e;
}

}  // namespace kovan::client::test
