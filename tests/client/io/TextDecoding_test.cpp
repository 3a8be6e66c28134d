// Which bytes count as UTF-8, and the Windows-1254 letters of older Turkish files.

#include <QtTest>

#include "client/io/TextDecoding.h"

using namespace kovan::client;

// Every utf8Validity row also goes through decodeTextFile, which must report UTF-8 exactly when
// isValidUtf8 accepts the bytes and Windows-1254 otherwise. The invalid rows are: a lone 1254
// letter, a lead byte with nothing after it, an overlong form, an encoded surrogate, a code point
// past U+10FFFF, and a stray continuation byte.
class TextDecodingTest : public QObject {
    Q_OBJECT
private slots:
    void utf8Validity_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("abc;123") << true;
        QTest::newRow("turkish letters") << QString::fromUtf8("ŞşİıĞğÜüÖöÇç").toUtf8() << true;
        QTest::newRow("four-byte emoji") << QByteArray("\xF0\x9F\x93\x9E") << true;
        QTest::newRow("1254 S-cedilla") << QByteArray("\xDE") << false;
        QTest::newRow("lead byte at the end") << QByteArray("ab\xC3") << false;
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("lone continuation") << QByteArray("\x80") << false;
    }
    void utf8Validity() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(isValidUtf8(bytes), valid);
        TextEncoding used;
        decodeTextFile(bytes, &used);
        QCOMPARE(used, valid ? TextEncoding::Utf8 : TextEncoding::Windows1254);
    }

    void windows1254TurkishLettersAndPunctuation() {
        // Every letter that differs from ISO-8859-1, the other Turkish letters, and a few of 0x80–0x9F.
        const QByteArray bytes("\xD0\xF0\xDD\xFD\xDE\xFE\xC7\xE7\xD6\xF6\xDC\xFC\x80\x93\x94\x96");
        // Each of the sixteen bytes maps to one character, in the same order.
        QCOMPARE(decodeWindows1254(bytes), QString::fromUtf8("ĞğİıŞşÇçÖöÜü€“”–"));
    }
};

QTEST_GUILESS_MAIN(TextDecodingTest)
#include "TextDecoding_test.moc"
