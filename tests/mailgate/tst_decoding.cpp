/*
 * Tests the mail gateway's header decoding: the hex and base64 digit lookups, Unquote for
 * attachment names, and DecodeHeader for encoded words. Table rows pair a raw header with the
 * bytes expected after decoding and the value KoiFlag must hold afterwards; UTF-8 words are
 * expected as the same bytes as the windows-1251 ones, with '?' for what has no place there.
 * Further tests check that a bad escape throws ConversionError, that random and broken input
 * always ends, and that very large headers decode without hanging.
 */
#include <QRandomGenerator>
#include <QTest>

#include "decoding.h"

using namespace vlm;

class TestDecoding : public QObject
{
    Q_OBJECT
private slots:
    void hexValue_data();
    void hexValue();
    void base64Index_data();
    void base64Index();
    void unquote_data();
    void unquote();
    void decodeHeader_data();
    void decodeHeader();
    void decodeHeaderBadEscape();
    void decodeHeaderAlwaysEnds();
    void decodeHeaderLarge_data();
    void decodeHeaderLarge();
};

// Digits of either case give 0 to 15; every other character, NUL and a byte above 127 among them,
// is expected to give the same value as 'g'.
void TestDecoding::hexValue_data()
{
    QTest::addColumn<char>("c");
    QTest::addColumn<int>("value");
    QTest::newRow("0") << '0' << 0;
    QTest::newRow("9") << '9' << 9;
    QTest::newRow("A") << 'A' << 10;
    QTest::newRow("lower f") << 'f' << 15;
    QTest::newRow("F") << 'F' << 15;
    QTest::newRow("g") << 'g' << 777;
    QTest::newRow("blank") << ' ' << 777;
    QTest::newRow("NUL") << '\0' << 777;
    QTest::newRow("high byte") << '\xC1' << 777;
}

void TestDecoding::hexValue()
{
    QFETCH(char, c);
    QFETCH(int, value);
    QCOMPARE(HexValue(c), value);
}

// Standard base64 alphabet in order; padding '=', the URL-safe '-' and a byte above 127 all give
// 0, like 'A', so the value alone cannot tell them apart.
void TestDecoding::base64Index_data()
{
    QTest::addColumn<char>("c");
    QTest::addColumn<int>("index");
    QTest::newRow("A") << 'A' << 0;
    QTest::newRow("Z") << 'Z' << 25;
    QTest::newRow("a") << 'a' << 26;
    QTest::newRow("z") << 'z' << 51;
    QTest::newRow("0") << '0' << 52;
    QTest::newRow("+") << '+' << 62;
    QTest::newRow("/") << '/' << 63;
    QTest::newRow("=") << '=' << 0;
    QTest::newRow("-") << '-' << 0;
    QTest::newRow("high byte") << '\xFF' << 0;
}

void TestDecoding::base64Index()
{
    QFETCH(char, c);
    QFETCH(int, index);
    QCOMPARE(Base64Index(c), index);
}

// Blanks and control characters are trimmed, an opening quote is dropped and the name ends at the
// next quote: abc"def.txt keeps only abc, and bytes above 127 stay.
void TestDecoding::unquote_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("cleaned");
    QTest::newRow("quoted with blanks") << QByteArray("  \"file name.txt\"  ") << QByteArray("file name.txt");
    QTest::newRow("inner quote") << QByteArray("abc\"def.txt") << QByteArray("abc");
    QTest::newRow("opening quote only") << QByteArray("\"abc def.txt") << QByteArray("abc def.txt");
    QTest::newRow("no quotes") << QByteArray(" plain.txt\t") << QByteArray("plain.txt");
    QTest::newRow("control characters") << QByteArray("\x01\r\nname\x1F") << QByteArray("name");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("only quotes") << QByteArray("\"\"") << QByteArray();
    QTest::newRow("Cyrillic kept") << QByteArray("\"\xCF\xF0\xE8.doc\"") << QByteArray("\xCF\xF0\xE8.doc");
}

void TestDecoding::unquote()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, cleaned);
    THeaderDecoding d;
    QCOMPARE(d.Unquote(name), cleaned);
}

void TestDecoding::decodeHeader_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("decoded");
    QTest::addColumn<QByteArray>("koiFlag");
    const QByteArray test("\xD2\xE5\xF1\xF2");           // "Тест" in Windows-1251
    const QByteArray privet("\xCF\xF0\xE8\xE2\xE5\xF2");  // "Привет"

    QTest::newRow("no words") << QByteArray("Printer 7 is broken") << QByteArray("Printer 7 is broken") << QByteArray();
    QTest::newRow("NUL removed") << QByteArray("a\0b\0", 4) << QByteArray("ab") << QByteArray();
    QTest::newRow("KOI8 B") << QByteArray("=?KOI8-R?B?9MXT1A==?=") << test << QByteArray("koi");
    QTest::newRow("koi8 lower case") << QByteArray("=?koi8-r?b?9MXT1A==?=") << test << QByteArray("koi");
    QTest::newRow("WINDOWS Q") << QByteArray("=?windows-1251?Q?=CF=F0=E8=E2=E5=F2?=") << privet << QByteArray();
    QTest::newRow("Q underscore") << QByteArray("=?ISO-8859-1?Q?a_b?=") << QByteArray("a b") << QByteArray();
    // In Q an underscore gives a blank while a literal blank is dropped.
    QTest::newRow("Q blank dropped") << QByteArray("=?ISO-8859-1?Q?a b?=") << QByteArray("ab") << QByteArray();
    // An '=' with fewer than two characters before the payload's end stays as text; two non-hex
    // characters throw instead, as decodeHeaderBadEscape shows.
    QTest::newRow("Q equals and one more") << QByteArray("=?ISO-8859-1?Q?ab=4?=") << QByteArray("ab=4") << QByteArray();
    QTest::newRow("Q lower-case hex") << QByteArray("=?iso-8859-5?q?=cf=f0?=") << QByteArray("\xCF\xF0") << QByteArray();
    QTest::newRow("Q empty payload") << QByteArray("=?ISO-8859-1?Q?" "?=") << QByteArray() << QByteArray();
    QTest::newRow("B last group ending in A") << QByteArray("=?ISO-8859-1?B?QULA?=") << QByteArray("AB\xC0") << QByteArray();
    // B payloads need no padding: three characters give two bytes, and a single character after
    // the last full group is dropped, so QUJDR gives ABC.
    QTest::newRow("B two equals") << QByteArray("=?ISO-8859-1?B?QQ==?=") << QByteArray("A") << QByteArray();
    QTest::newRow("B one equals") << QByteArray("=?ISO-8859-1?B?QUI=?=") << QByteArray("AB") << QByteArray();
    QTest::newRow("B three characters") << QByteArray("=?ISO-8859-1?B?QUI?=") << QByteArray("AB") << QByteArray();
    QTest::newRow("B single character left") << QByteArray("=?ISO-8859-1?B?QUJDR?=") << QByteArray("ABC") << QByteArray();
    QTest::newRow("UTF-8 B") << QByteArray("=?UTF-8?B?0J/RgNC40LLQtdGC?=") << privet << QByteArray();
    QTest::newRow("utf-8 Q") << QByteArray("=?utf-8?Q?=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82?=") << privet << QByteArray();
    // A character without a place in the code page becomes '?', as do an invalid byte and a cut
    // sequence in the next two rows.
    QTest::newRow("UTF-8 outside the code page") << QByteArray("=?UTF-8?B?4pyT?=x") << QByteArray("?x") << QByteArray();
    QTest::newRow("UTF-8 invalid bytes") << QByteArray("=?UTF-8?Q?a=FFb?=") << QByteArray("a?b") << QByteArray();
    QTest::newRow("UTF-8 cut sequence") << QByteArray("=?UTF-8?Q?a=D0?=") << QByteArray("a?") << QByteArray();
    // A charset the decoder does not take, like us-ascii or ISO-2022-JP, leaves its word raw,
    // while a later word of the same header is still decoded.
    QTest::newRow("us-ascii stays") << QByteArray("=?us-ascii?Q?abc?=") << QByteArray("=?us-ascii?Q?abc?=") << QByteArray();
    // A word without its closing ?=, without its second ?, or cut after the prefix stays raw text.
    QTest::newRow("KOI8 without closing") << QByteArray("=?KOI8-R?B?9MXT1A==") << QByteArray("=?KOI8-R?B?9MXT1A==") << QByteArray();
    QTest::newRow("missing second ?") << QByteArray("=?ISO-8859-1?Qabc") << QByteArray("=?ISO-8859-1?Qabc") << QByteArray();
    QTest::newRow("prefix only") << QByteArray("=?ISO") << QByteArray("=?ISO") << QByteArray();
    // A broken word after a good one leaves the good one decoded and KoiFlag at koi.
    QTest::newRow("broken word after a good one")
        << QByteArray("=?KOI8-R?B?9MXT1A==?= x =?ISO-8859-1") << QByteArray(test + " x =?ISO-8859-1") << QByteArray("koi");
    // Blanks and line breaks between two encoded words are dropped, so their text joins, even
    // across charsets; blanks beside plain text stay.
    QTest::newRow("two words joined")
        << QByteArray("=?UTF-8?B?0J/RgNC4?= =?UTF-8?B?0LLQtdGC?=") << privet << QByteArray();
    QTest::newRow("words of two families joined")
        << QByteArray("=?windows-1251?B?z/Do4uXy?=\r\n =?KOI8-R?B?9MXT1A==?=") << QByteArray(privet + test) << QByteArray("koi");
    QTest::newRow("text around kept")
        << QByteArray("Re: Service Desk Request #45 =?koi8-r?B?9MXT1A==?= answer")
        << QByteArray("Re: Service Desk Request #45 " + test + " answer") << QByteArray("koi");
    QTest::newRow("leading hash kept")
        << QByteArray("#123 =?windows-1251?Q?=CF=F0=E8=E2=E5=F2?=") << QByteArray("#123 " + privet) << QByteArray();
    QTest::newRow("ISO-2022-JP stays")
        << QByteArray("=?ISO-2022-JP?B?GyRCJEgbKEI=?= =?ISO-8859-1?Q?x?=")
        << QByteArray("=?ISO-2022-JP?B?GyRCJEgbKEI=?= x") << QByteArray();
    QTest::newRow("NUL in a word") << QByteArray("=?ISO-8859-1?Q?a=00b?=") << QByteArray("ab") << QByteArray();
    // Length 20 is given because the literal holds a raw NUL, which is removed like the =00 of the
    // row before.
    QTest::newRow("NUL in the payload")
        << QByteArray("=?ISO-8859-1?Q?a\0b?=", 20) << QByteArray("ab") << QByteArray();
    // Text that decoding turns into another encoded word is decoded once more, whether it follows
    // a word of another charset or stands alone.
    QTest::newRow("decoded ISO word found after a later word")
        << QByteArray("=?KOI8-R?Q?x?= =?WINDOWS-1251?Q?=3D=3FISO-8859-1=3FQ=3Fy=3F=3D?=") << QByteArray("xy")
        << QByteArray("koi");
    QTest::newRow("decoded text decoded again")
        << QByteArray("=?ISO-8859-1?Q?=3D=3FKOI8-R=3FB=3F9MXT1A=3D=3D=3F=3D?=") << test << QByteArray("koi");
}

void TestDecoding::decodeHeader()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, decoded);
    QFETCH(QByteArray, koiFlag);
    THeaderDecoding d;
    d.KoiFlag = "koi";  // every call sets it anew
    QCOMPARE(d.DecodeHeader(header), decoded);
    QCOMPARE(d.KoiFlag, koiFlag);
}

// A Q escape with non-hex digits throws ConversionError, whether the word stands alone or between
// plain text, in upper or lower case.
void TestDecoding::decodeHeaderBadEscape()
{
    THeaderDecoding d;
    d.DecodeHeader("=?KOI8-R?B?9MXT1A==?=");
    QCOMPARE(d.KoiFlag, QByteArray("koi"));
    QVERIFY_THROWS_EXCEPTION(ConversionError, d.DecodeHeader("=?ISO-8859-1?Q?a=ZZ?="));
    QCOMPARE(d.KoiFlag, QByteArray("koi"));  // kept from the call before
    QVERIFY_THROWS_EXCEPTION(ConversionError, d.DecodeHeader("x =?utf-8?q?=4G?= y"));
}

void TestDecoding::decodeHeaderAlwaysEnds()
{
    // Pieces of encoded words in random order: every call ends, without
    // crashing, with a result or a conversion error.
    static const char *const pieces[] = {"=?", "ISO-8859-1", "iso", "WINDOWS-1251", "KOI8-R", "koi8", "UTF-8", "utf-8",
                                         "?", "?=", "Q", "q", "B", "=", "_", "A", "9MXT1A==", "=CF", "=4", " ", "\r\n",
                                         "ISO-2022-JP", "us-ascii"};
    // A fixed seed builds the same 3000 headers on every run, so a failure can be repeated.
    QRandomGenerator random(20261214);
    THeaderDecoding d;
    int failures = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray header;
        const int count = random.bounded(1, 40);
        for (int i = 0; i < count; ++i) {
            // About one piece in eight is a random byte, which may be NUL or above 127.
            if (random.bounded(8) == 0)
                header.append(static_cast<char>(random.bounded(256)));
            else
                header.append(pieces[random.bounded(int(std::size(pieces)))]);
        }
        try {
            const QByteArray result = d.DecodeHeader(header);
            QVERIFY(!result.contains('\0'));
        } catch (const ConversionError &) {
            ++failures;
        }
    }
    // At least one round must end without a throw, so the loop does not pass just by rejecting
    // every header.
    QVERIFY(failures < 3000);

    // Many broken words in one long header.
    QByteArray many;
    for (int i = 0; i < 20000; ++i)
        many += "=?KOI8";
    QCOMPARE(d.DecodeHeader(many), many);
    QByteArray good;
    // 2000 words with blanks between them join into 2000 a's; only the last blank, with no word
    // after it, stays.
    for (int i = 0; i < 2000; ++i)
        good += "=?windows-1251?Q?a?= ";
    QCOMPARE(d.DecodeHeader(good), QByteArray(2000, 'a') + ' ');
}

void TestDecoding::decodeHeaderLarge_data()
{
    // Headers of hundreds of kilobytes: each must be decoded in about the
    // time of reading it (a hang shows as the test's time-out).
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("decoded");
    QByteArray words;
    for (int i = 0; i < 40000; ++i)
        words += "=?UTF-8?Q?a?= ";
    QTest::newRow("40000 words") << words << QByteArray(40000, 'a') + ' ';
    QByteArray unended;
    // Twelve-byte pieces until 480 KiB, reached at exactly 40960 pieces or 491520 bytes; none
    // closes, so the whole comes back unchanged.
    while (unended.size() < 480 * 1024)
        unended += "=?UTF-8?Q?a ";
    QTest::newRow("words without an end") << unended << unended;
    QByteArray mixed;
    QByteArray mixedDecoded;
    for (int i = 0; i < 10000; ++i) {
        // Three decodable words join with no blanks, x keeps its blanks, and the unclosed
        // lower-case utf-8 word stays raw without swallowing the next group's first word.
        mixed += "=?ISO-8859-1?Q?a?= =?windows-1251?B?4uU=?= =?KOI8-R?Q?=C1?= x =?utf-8?q?b ";
        mixedDecoded += "a\xE2\xE5\xE0 x =?utf-8?q?b ";
    }
    QTest::newRow("mixed") << mixed << mixedDecoded;
}

void TestDecoding::decodeHeaderLarge()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, decoded);
    THeaderDecoding d;
    QCOMPARE(d.DecodeHeader(header), decoded);
}

QTEST_GUILESS_MAIN(TestDecoding)
#include "tst_decoding.moc"
