/*
 * Runs the mail codec against fixture files, one data row per input file in each operation folder,
 * and adds two hand-written checks. The first shows that a streaming Base64 check gives the same
 * verdict however the content is split; the second shows that the KOI8-R letter range agrees with
 * iconv. run maps a folder name to one codec call and reports refusal through its return value,
 * which fixtures compares with the presence of a .fail file.
 */
#include <QDir>
#include <QFile>
#include <QTest>

#include <iconv.h>

#include "mail/codec.h"

using namespace vlm::mail;

// The codec's cases are files: data/codec/<operation>/<case>.in holds the
// input, <case>.out the expected output, or <case>.fail stands beside the
// input when the operation must refuse it.
class TestCodec : public QObject
{
    Q_OBJECT
private slots:
    void fixtures_data();
    void fixtures();
    void base64CheckInPieces_data();
    void base64CheckInPieces();
    void koi8LettersMatchSystemCodec();
};

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // qFatal ends the whole run, so a fixture that cannot be read stops everything instead of
    // turning into an empty input.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// Runs `operation` (a folder name) on `input`; false when it refuses.
bool run(const QString &operation, const QByteArray &input, QByteArray *output)
{
    // Only the q- and b- operations can refuse; every other operation reports success after
    // writing its result.
    if (operation == QLatin1String("q-strict"))
        return decodeQ(input, Strictness::Strict, output);
    if (operation == QLatin1String("q-lenient"))
        return decodeQ(input, Strictness::Lenient, output);
    if (operation == QLatin1String("b-strict"))
        return decodeBase64(input, Strictness::Strict, output);
    if (operation == QLatin1String("b-lenient"))
        return decodeBase64(input, Strictness::Lenient, output);
    if (operation == QLatin1String("percent")) {
        *output = decodePercent(input);
        return true;
    }
    if (operation == QLatin1String("koi8")) {
        *output = koi8ToWindows1251(input);
        return true;
    }
    if (operation == QLatin1String("qp-encode")) {
        *output = encodeQuotedPrintable(input);
        return true;
    }
    if (operation == QLatin1String("base64-check")) {
        Base64Check check;
        check.feed(input.constData(), input.size());
        *output = check.valid() ? "valid\n" : "invalid\n";
        return true;
    }
    // A folder named cp1251-from- plus a charset converts from the charset after the prefix, so a
    // new source charset needs only a new folder of cases.
    const QLatin1String toWindows("cp1251-from-");
    if (operation.startsWith(toWindows)) {
        *output = toWindows1251(input, operation.mid(toWindows.size()).toLatin1());
        return true;
    }
    // An unknown folder name is fatal, so a misspelt operation folder cannot pass unnoticed.
    qFatal("no operation %s", qPrintable(operation));
}

}  // namespace

void TestCodec::fixtures_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QByteArray>("expected");
    const QDir root(QStringLiteral(CODEC_FIXTURES));
    const QStringList operations = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Guards against a run with no rows, which would otherwise pass without testing anything.
    QVERIFY(!operations.isEmpty());
    for (const QString &operation : operations) {
        const QDir dir(root.filePath(operation));
        for (const QString &inputName : dir.entryList({QStringLiteral("*.in")}, QDir::Files, QDir::Name)) {
            const QString name = inputName.chopped(3);
            const bool fails = dir.exists(name + QLatin1String(".fail"));
            const bool hasOutput = dir.exists(name + QLatin1String(".out"));
            // Each case needs exactly one of .out and .fail; with both or neither, the data
            // function fails with the case's path.
            QVERIFY2(fails != hasOutput, qPrintable(dir.filePath(name) + QLatin1String(": one of .out and .fail")));
            QTest::addRow("%s/%s", qPrintable(operation), qPrintable(name))
                << operation << readFile(dir.filePath(inputName)) << fails
                << (hasOutput ? readFile(dir.filePath(name + QLatin1String(".out"))) : QByteArray());
        }
    }
}

void TestCodec::fixtures()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, input);
    QFETCH(bool, fails);
    QFETCH(QByteArray, expected);
    // Starting with a marker shows that a refusing operation leaves its output untouched.
    QByteArray output = "untouched";
    const bool done = run(operation, input, &output);
    QCOMPARE(done, !fails);
    if (fails)
        QCOMPARE(output, QByteArray("untouched"));
    else
        QCOMPARE(output, expected);
}

void TestCodec::base64CheckInPieces_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("valid") << QByteArray("QUJD\r\nREVG\r\nQQ==\r\n");
    QTest::newRow("text after padding") << QByteArray("QUJD\r\nQQ==\r\nQUJD");
    QTest::newRow("one character left") << QByteArray("QUJD\r\nR\r\n");
}

void TestCodec::base64CheckInPieces()
{
    // Content read in pieces of any size is judged as when read whole.
    QFETCH(QByteArray, content);
    Base64Check whole;
    whole.feed(content.constData(), content.size());
    // cut runs from 0 up to the full size inclusive, so the splits include an empty first piece
    // and an empty last piece. A 10-byte content gives 11 splits.
    for (qsizetype cut = 0; cut <= content.size(); ++cut) {
        Base64Check pieces;
        pieces.feed(content.constData(), cut);
        pieces.feed(content.constData() + cut, content.size() - cut);
        QCOMPARE(pieces.valid(), whole.valid());
    }
}

void TestCodec::koi8LettersMatchSystemCodec()
{
    // The 64 letters agree with the system's KOI8-R converter (the table
    // differs from it only in 0x80 to 0xBF).
    QByteArray letters;
    for (int b = 0xC0; b <= 0xFF; ++b)
        letters.append(static_cast<char>(b));
    iconv_t cd = iconv_open("CP1251", "KOI8-R");
    QVERIFY(cd != reinterpret_cast<iconv_t>(-1));
    // Both charsets use one byte per letter, so 64 bytes of output room suffice and iconv must
    // consume all 64 input bytes. It returns size_t(-1) on any failure.
    QByteArray out(64, '\0');
    char *in = letters.data();
    char *op = out.data();
    size_t inLeft = 64;
    size_t outLeft = 64;
    QVERIFY(iconv(cd, &in, &inLeft, &op, &outLeft) != static_cast<size_t>(-1));
    iconv_close(cd);
    QCOMPARE(koi8ToWindows1251(letters), out);
}

QTEST_GUILESS_MAIN(TestCodec)
#include "tst_codec.moc"
