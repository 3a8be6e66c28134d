// Arbitrary bytes as a phone-book text file: decoding (UTF-8 or Windows-1254), lines, fields, numbers and
// the entry rules. Every entry that passes is written out again and must read back with the same fields.
// A progress callback that stops the reading part-way (the first byte picks when) leaves no entries.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "client/io/TPBCsv.h"
#include "client/io/TextDecoding.h"

namespace {

using namespace kovan::client;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "phone-book text file: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString name = QStringLiteral("rehber.csv");

    TextEncoding used = TextEncoding::Utf8;
    const QString text = decodeTextFile(bytes, &used);
    check((used == TextEncoding::Utf8) == isValidUtf8(bytes), "encoding chosen against the UTF-8 check");

    const PBFileResult result = TPBCsv::read(bytes, name);
    if (!result.readable()) {
        check(result.entries.empty(), "entries with a file error");
    } else {
        const PBFileResult again = TPBCsv::read(TPBCsv::write(result.entries), name);
        check(again.readable() && again.refused == 0, "written entries refused");
        check(again.entries.size() == result.entries.size(), "written entries lost");
        for (std::size_t i = 0; i < again.entries.size(); ++i)
            check(again.entries[i].sameFields(result.entries[i]), "an entry changed on the way through a file");
    }

    if (size > 0) {
        const qint64 stopAt = data[0];
        const PBFileResult stopped =
            TPBCsv::read(bytes, name, [stopAt](qint64 done, qint64) { return done < stopAt; });
        check(stopped.readable() || stopped.entries.empty(), "entries after stopping");
    }
    return 0;
}
