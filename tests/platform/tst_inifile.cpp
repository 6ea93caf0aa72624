/*
 * Checks the INI file reader. Each case writes raw bytes to a file in a temporary folder, opens it
 * with IniFile and compares what ReadString returns for one section and key with the expected
 * text. The cases fix the parsing rules: section and key names match without regard to case
 * (Cyrillic included), and the first occurrence of a key wins even when its section is repeated
 * later. Values are cut to 2047 characters, and CRLF endings, a leading byte-order mark,
 * surrounding blanks and one pair of enclosing quotes are removed. Separate slots cover a file
 * that does not exist, a reader built with no path, and ValueExists telling an empty value apart
 * from an absent one.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ini/inifile.h"

using vlm::IniFile;

class TstIniFile : public QObject
{
    Q_OBJECT

private slots:
    void readString_data();
    void readString();
    void missingFile();
    void valueExists();
};

// Each row gives the file's bytes, the section and key looked up, and the expected string. dflt
// equals the fallback that readString passes, so rows expecting it are lookups that found nothing.
void TstIniFile::readString_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QString dflt = QStringLiteral("<default>");
    // 3000 bytes is longer than the 2047-character limit, so the "value cut" row shows the excess
    // being dropped.
    const QByteArray longValue(3000, 'x');

    QTest::newRow("plain") << QByteArray("[Labels]\nbOK=Accept\n") << "Labels" << "bOK" << "Accept";
    QTest::newRow("section case") << QByteArray("[LABELS]\nbOK=Accept\n") << "labels" << "bOK" << "Accept";
    QTest::newRow("key case") << QByteArray("[Labels]\nBOK=Accept\n") << "Labels" << "bok" << "Accept";
    QTest::newRow("cyrillic section and key case")
        << QByteArray("[ФОРМЫ]\nСПРАВОЧНИК=Dictionary\n") << QStringLiteral("формы")
        << QStringLiteral("справочник") << "Dictionary";
    QTest::newRow("cyrillic value") << QByteArray("[Messages]\nSeconds=сек\n") << "Messages" << "Seconds"
                                    << QStringLiteral("сек");
    // With k given twice in one section, the earlier line is the one returned, also when the
    // second spelling differs only in case.
    QTest::newRow("first duplicate wins") << QByteArray("[A]\nk=first\nk=second\n") << "A" << "k" << "first";
    QTest::newRow("duplicate key other case") << QByteArray("[A]\nKey=first\nKEY=second\n") << "A" << "key"
                                              << "first";
    // A section named again later, in any case, is merged into the first: a new key such as m is
    // found there, while k keeps its first value 1, as the next row shows.
    QTest::newRow("repeated section adds keys") << QByteArray("[A]\nk=1\n[B]\nx=2\n[a]\nk=3\nm=4\n") << "A"
                                                << "m" << "4";
    QTest::newRow("repeated section keeps first") << QByteArray("[A]\nk=1\n[B]\nx=2\n[a]\nk=3\n") << "A" << "k"
                                                  << "1";
    QTest::newRow("same key other section") << QByteArray("[A]\nk=1\n[B]\nk=2\n") << "B" << "k" << "2";
    QTest::newRow("value cut at 2047") << (QByteArray("[A]\nk=") + longValue + "\n") << "A" << "k"
                                       << QString(2047, QLatin1Char('x'));
    QTest::newRow("value of 2047 kept") << (QByteArray("[A]\nk=") + QByteArray(2047, 'y') + "\n") << "A" << "k"
                                        << QString(2047, QLatin1Char('y'));
    // U+0416 takes two bytes in UTF-8, so 2100 characters are 4200 bytes. Expecting 2047
    // characters shows the limit counts characters, not bytes. This content also ends without a
    // newline.
    QTest::newRow("cut counts characters") << (QByteArray("[A]\nk=") + QString(2100, QChar(0x0416)).toUtf8())
                                           << "A" << "k" << QString(2047, QChar(0x0416));
    QTest::newRow("missing key") << QByteArray("[A]\nk=1\n") << "A" << "other" << dflt;
    QTest::newRow("missing section") << QByteArray("[A]\nk=1\n") << "B" << "k" << dflt;
    // An empty value after the equals sign comes back as an empty string, not as the fallback.
    QTest::newRow("empty value is not the default") << QByteArray("[A]\nk=\n") << "A" << "k" << "";
    QTest::newRow("CRLF") << QByteArray("[A]\r\nk=one\r\nm=two\r\n") << "A" << "k" << "one";
    QTest::newRow("CRLF last line") << QByteArray("[A]\r\nk=one\r\nm=two") << "A" << "m" << "two";
    // The three leading bytes are the UTF-8 byte-order mark; the first line must still be read as
    // the header [A].
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[A]\nk=1\n") << "A" << "k" << "1";
    QTest::newRow("blanks around names and value") << QByteArray("[ A ]\n  k  =  v w  \n") << "A" << "k" << "v w";
    // Only a matching pair of quotes at both ends is removed, and the blanks inside it stay. An
    // unpaired quote or quotes inside the text stay in the value.
    QTest::newRow("double quotes keep blanks") << QByteArray("[A]\nk=\" v \"\n") << "A" << "k" << " v ";
    QTest::newRow("single quotes") << QByteArray("[A]\nk='v'\n") << "A" << "k" << "v";
    QTest::newRow("unpaired quote kept") << QByteArray("[A]\nk=\"v\n") << "A" << "k" << "\"v";
    QTest::newRow("inner quotes kept") << QByteArray("[A]\nk=say \"hi\"\n") << "A" << "k" << "say \"hi\"";
    // Only the first equals sign splits the key from the value.
    QTest::newRow("equals sign in value") << QByteArray("[A]\nk=a=b\n") << "A" << "k" << "a=b";
    QTest::newRow("comment line") << QByteArray("[A]\n;k=1\nk=2\n") << "A" << "k" << "2";
    // A line before the first section header belongs to no section, so k is not found under A.
    QTest::newRow("entry before any section") << QByteArray("k=0\n[A]\n") << "A" << "k" << dflt;
    QTest::newRow("line without equals sign") << QByteArray("[A]\nk\n") << "A" << "k" << dflt;
    QTest::newRow("empty file") << QByteArray() << "A" << "k" << dflt;
}

// The file is written in binary mode with no text conversion, so CRLF, the byte-order mark and
// multi-byte characters reach IniFile exactly as given in the row.
void TstIniFile::readString()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("test.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    const IniFile ini(path);
    QCOMPARE(ini.ReadString(section, key, QStringLiteral("<default>")), expected);
}

// The path names a file in an empty temporary folder, so it does not exist. Lookups return the
// given default, a null QString included, and a reader built with no path does the same.
void TstIniFile::missingFile()
{
    QTemporaryDir dir;
    const IniFile ini(dir.filePath(QStringLiteral("absent.ini")));
    QCOMPARE(ini.ReadString(QStringLiteral("Forms"), QStringLiteral("Login"), QStringLiteral("d")),
             QStringLiteral("d"));
    QCOMPARE(ini.ReadString(QStringLiteral("Forms"), QStringLiteral("Login"), QString()), QString());
    const IniFile none;
    QCOMPARE(none.ReadString(QStringLiteral("Forms"), QStringLiteral("Login"), QStringLiteral("d")),
             QStringLiteral("d"));
}

// ValueExists matches section and key without regard to case and is true for a key whose value is
// empty. A missing key and a missing section both give false.
void TstIniFile::valueExists()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("test.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Hints]\nempty=\n");
    file.close();
    const IniFile ini(path);
    QVERIFY(ini.ValueExists(QStringLiteral("hints"), QStringLiteral("EMPTY")));
    QVERIFY(!ini.ValueExists(QStringLiteral("hints"), QStringLiteral("other")));
    QVERIFY(!ini.ValueExists(QStringLiteral("labels"), QStringLiteral("empty")));
}

QTEST_GUILESS_MAIN(TstIniFile)
#include "tst_inifile.moc"
