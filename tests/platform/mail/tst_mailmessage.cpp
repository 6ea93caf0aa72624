/*
 * Checks the mail parser and its header helpers against fixture mails and hand-built raw text.
 * MailMessage::parse or parseFile fills the subject, the sender's name and address, a list of
 * MailPart values and a list of warnings; each part is Text or Attachment and has headers, a file
 * name and a body. Each parse replaces what the previous one left. decodeCodePageWords,
 * parseMailbox and headerParameter are tested on single header values. The expected values decode
 * windows-1251 and ISO-8859-1 encoded words to their bytes but keep the KOI8-R, UTF-8 and
 * ISO-2022-JP words shown as received, and damaged or oversized mails keep their content with one
 * warning per finding.
 */
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "mail/mailmessage.h"

using vlm::mail::MailMessage;
using vlm::mail::MailPart;

namespace {

QByteArray fixture(const char *name)
{
    // MAIL_FIXTURES is a string literal joined at compile time with "/". A file that cannot be
    // opened gives an empty mail, which the comparisons that follow then fail on.
    QFile file(QStringLiteral(MAIL_FIXTURES "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestMailMessage : public QObject
{
    Q_OBJECT
private slots:
    void multipart();
    void plainBody();
    void attachmentOnly();
    void saveAttachment();
    void codePageWords_data();
    void codePageWords();
    void mailbox_data();
    void mailbox();
    void parameter_data();
    void parameter();
    void anyInput();
    void contentKept_data();
    void contentKept();
    void textAfterHeaders_data();
    void textAfterHeaders();
    void keptAsReceived_data();
    void keptAsReceived();
    void limits_data();
    void limits();
    void quotedPrintableBody_data();
    void quotedPrintableBody();
};

void TestMailMessage::multipart()
{
    MailMessage msg;
    QVERIFY(msg.parse(fixture("multipart.eml")));
    // privet is a named byte string because the subject and an attachment name both expect it.
    const QByteArray privet("\xCF\xF0\xE8\xE2\xE5\xF2");
    // The expected subject holds privet twice with no blank between, and the koi8-r word after "
    // and " is kept exactly as received.
    QCOMPARE(msg.subject(), QByteArray(privet + privet + " and =?koi8-r?B?9MXT1A==?="));
    QCOMPARE(msg.fromName(), QByteArray("Andr\xE9 Martin"));
    QCOMPARE(msg.fromAddress(), QByteArray("andre@example.com"));

    const QList<MailPart> &parts = msg.parts();
    QCOMPARE(parts.size(), 5);
    QCOMPARE(parts.at(0).kind, MailPart::Text);
    // headers holds the part's header block as received, so its lines can be searched together
    // with their CR LF.
    QVERIFY(parts.at(0).headers.contains("Content-Type: text/plain; charset=koi8-r"));
    QVERIFY(parts.at(0).headers.contains("\r\nContent-Transfer-Encoding: quoted-printable"));
    // The body comes with its quoted-printable encoding undone, so a soft break has joined two
    // lines into one.
    QVERIFY2(parts.at(0).body.startsWith("\xF4\xC5\xD3\xD4 line joined"), parts.at(0).body.constData());
    QCOMPARE(parts.at(1).kind, MailPart::Text);
    QCOMPARE(parts.at(1).body, QByteArray("<html><body>Hi</body></html>"));
    QCOMPARE(parts.at(2).kind, MailPart::Attachment);
    QCOMPARE(parts.at(2).fileName, QByteArray(privet + ".txt"));
    // The length 5 is given because the bytes start with NUL, and the char-pointer constructor
    // would stop at that first NUL.
    QCOMPARE(parts.at(2).body, QByteArray("\0\1\2\3\4", 5));
    QCOMPARE(parts.at(3).kind, MailPart::Attachment);
    // This file name is expected back as a UTF-8 Base64 encoded word, built here from its bytes
    // rather than written out.
    QCOMPARE(parts.at(3).fileName, QByteArray("=?utf-8?B?" + QByteArray("\xD0\x9F\xD1\x80\xD0\xB8.pdf").toBase64() + "?="));
    QVERIFY(parts.at(3).body.startsWith("%PDF-1.4 plain"));
    QCOMPARE(parts.at(4).kind, MailPart::Attachment);
    // An encoded word followed by more text in the name is kept exactly as received.
    QCOMPARE(parts.at(4).fileName, QByteArray("=?UTF-8?B?0J/RgNC4?=.png"));
    QCOMPARE(parts.at(4).body, QByteArray("\x89PNG\r\n\x1a\n"));
}

void TestMailMessage::plainBody()
{
    // A mail of one text body without MIME parts is one text part.
    MailMessage msg;
    QVERIFY(msg.parse(fixture("plain.eml")));
    QCOMPARE(msg.subject(), QByteArray("#123 printer"));
    QCOMPARE(msg.fromName(), QByteArray("Petrov, Ivan"));
    QCOMPARE(msg.fromAddress(), QByteArray("ivan@example.com"));
    QCOMPARE(msg.parts().size(), 1);
    QCOMPARE(msg.parts().at(0).kind, MailPart::Text);
    QCOMPARE(msg.parts().at(0).body, QByteArray("Hello,\nprinter is broken.\n"));

    // A new mail replaces everything of the last one.
    QVERIFY(msg.parse("Subject: second\r\n\r\nx"));
    QCOMPARE(msg.subject(), QByteArray("second"));
    // The second mail has no From field, so the address from the first mail must be gone.
    QVERIFY(msg.fromAddress().isEmpty());
    QCOMPARE(msg.parts().size(), 1);
    // clear must leave the message as empty as before any parse.
    msg.clear();
    QVERIFY(msg.parts().isEmpty());
    QVERIFY(msg.subject().isEmpty());
}

void TestMailMessage::attachmentOnly()
{
    MailMessage msg;
    QVERIFY(msg.parse(fixture("attachment-only.eml")));
    QCOMPARE(msg.fromName(), QByteArray("Office Scanner"));
    QCOMPARE(msg.fromAddress(), QByteArray("scanner@example.com"));
    QCOMPARE(msg.parts().size(), 1);
    QCOMPARE(msg.parts().at(0).kind, MailPart::Attachment);
    QCOMPARE(msg.parts().at(0).fileName, QByteArray("scan 1.pdf"));
    QCOMPARE(msg.parts().at(0).body, QByteArray("%PDF-1.4\n"));
}

void TestMailMessage::saveAttachment()
{
    MailMessage msg;
    QVERIFY(msg.parse(fixture("multipart.eml")));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scratch.bin"));
    // Part 2 is the five-byte attachment, so the file must hold exactly those bytes.
    QVERIFY(msg.parts().at(2).saveToFile(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("\0\1\2\3\4", 5));
    QString error;
    // error is optional, since the first call passes none; writing into a folder that does not
    // exist fails and fills it.
    QVERIFY(!msg.parts().at(2).saveToFile(dir.filePath(QStringLiteral("no/such/folder/x")), &error));
    QVERIFY(!error.isEmpty());
}

void TestMailMessage::codePageWords_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("plain") << QByteArray("hello") << QByteArray("hello");
    QTest::newRow("windows B") << QByteArray("=?windows-1251?B?z/Do4uXy?=") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2");
    QTest::newRow("ISO Q") << QByteArray("=?iso-8859-1?q?caf=E9_au_lait?=") << QByteArray("caf\xE9 au lait");
    // Encoded words separated only by blanks are joined without the blanks, while other text
    // between them keeps its blanks on both sides.
    QTest::newRow("two words joined") << QByteArray("=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=") << QByteArray("ab");
    QTest::newRow("text between kept") << QByteArray("=?ISO-8859-1?Q?a?= x =?ISO-8859-1?Q?b?=") << QByteArray("a x b");
    QTest::newRow("KOI8 left") << QByteArray("=?koi8-r?B?9MXT1A==?=") << QByteArray("=?koi8-r?B?9MXT1A==?=");
    // When the second word stays encoded, the blank before it is kept, so the result still reads
    // as two tokens.
    QTest::newRow("UTF-8 left, blank kept")
        << QByteArray("=?ISO-8859-1?Q?a?= =?utf-8?B?0J8=?=") << QByteArray("a =?utf-8?B?0J8=?=");
    QTest::newRow("ISO-2022-JP left") << QByteArray("=?ISO-2022-JP?B?GyRCJEgbKEI=?=") << QByteArray("=?ISO-2022-JP?B?GyRCJEgbKEI=?=");
    // A word with a damaged Q escape, damaged Base64 text or no closing ?= is kept verbatim rather
    // than half decoded.
    QTest::newRow("bad Q escape left") << QByteArray("=?ISO-8859-1?Q?=ZZ?=") << QByteArray("=?ISO-8859-1?Q?=ZZ?=");
    QTest::newRow("bad Base64 left") << QByteArray("=?ISO-8859-1?B?@@@?=") << QByteArray("=?ISO-8859-1?B?@@@?=");
    QTest::newRow("unclosed") << QByteArray("=?ISO-8859-1?Q?abc") << QByteArray("=?ISO-8859-1?Q?abc");
    // A language tag after * in the charset is dropped before the charset is matched.
    QTest::newRow("language suffix") << QByteArray("=?ISO-8859-1*fr?Q?a?=") << QByteArray("a");
}

void TestMailMessage::codePageWords()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, decoded);
    QCOMPARE(vlm::mail::decodeCodePageWords(value), decoded);
}

void TestMailMessage::mailbox_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("angle") << QByteArray("Ivan Petrov <ivan@example.com>") << QByteArray("Ivan Petrov") << QByteArray("ivan@example.com");
    // A quoted name may hold a comma and angle brackets, and backslash escapes inside it lose
    // their backslash.
    QTest::newRow("quoted with comma and <")
        << QByteArray("\"Petrov, <Ivan> \\\"IT\\\"\" <ivan@example.com>") << QByteArray("Petrov, <Ivan> \"IT\"")
        << QByteArray("ivan@example.com");
    QTest::newRow("bare") << QByteArray("ivan@example.com") << QByteArray() << QByteArray("ivan@example.com");
    // With no angle address, a trailing comment in parentheses becomes the name: the outer pair
    // goes and the nested pair stays.
    QTest::newRow("comment name") << QByteArray("ivan@example.com (Ivan (IT))") << QByteArray("Ivan (IT)") << QByteArray("ivan@example.com");
    QTest::newRow("angle only") << QByteArray("<ivan@example.com>") << QByteArray() << QByteArray("ivan@example.com");
    QTest::newRow("windows word") << QByteArray("=?windows-1251?B?z/Do4uXy?= <p@example.com>")
                                  << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2") << QByteArray("p@example.com");
    QTest::newRow("UTF-8 word left") << QByteArray("=?UTF-8?B?0J8=?= <p@example.com>") << QByteArray("=?UTF-8?B?0J8=?=")
                                     << QByteArray("p@example.com");
    // Of an address list, only the first mailbox is taken.
    QTest::newRow("first of a list") << QByteArray("a@example.com, b@example.com") << QByteArray() << QByteArray("a@example.com");
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
    // A missing closing > still yields both the address and the name before it.
    QTest::newRow("unclosed angle") << QByteArray("X <x@example.com") << QByteArray("X") << QByteArray("x@example.com");
}

void TestMailMessage::mailbox()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, address);
    QByteArray n;
    QByteArray a;
    vlm::mail::parseMailbox(value, &n, &a);
    QCOMPARE(n, name);
    QCOMPARE(a, address);
}

void TestMailMessage::parameter_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("fileName");
    QTest::newRow("token") << QByteArray("attachment; filename=a.txt") << QByteArray("a.txt");
    // Parameter names match in any case, and a quoted value may hold ';' and blanks without ending
    // the parameter.
    QTest::newRow("quoted with ;") << QByteArray("attachment; FileName=\"a;b c.txt\"; size=3") << QByteArray("a;b c.txt");
    QTest::newRow("missing") << QByteArray("attachment; size=3") << QByteArray();
    QTest::newRow("windows word") << QByteArray("attachment; filename=\"=?windows-1251?Q?=CF=F0.doc?=\"") << QByteArray("\xCF\xF0.doc");
    // An RFC 2231 value is read as charset'language'percent-escaped bytes. windows-1251 and cp1251
    // give the bytes themselves, and us-ascii gives the unescaped text.
    QTest::newRow("RFC 2231 windows") << QByteArray("attachment; filename*=windows-1251''%CF%F0.doc") << QByteArray("\xCF\xF0.doc");
    // UTF-8 and KOI8-R values are not converted but turned into a Base64 encoded word, the same
    // form decodeCodePageWords keeps as received.
    QTest::newRow("RFC 2231 UTF-8 as a word")
        << QByteArray("attachment; filename*=UTF-8'ru'%D0%9F.doc")
        << QByteArray("=?UTF-8?B?" + QByteArray("\xD0\x9F.doc").toBase64() + "?=");
    QTest::newRow("RFC 2231 us-ascii") << QByteArray("attachment; filename*=us-ascii'en'a%20b.txt") << QByteArray("a b.txt");
    QTest::newRow("RFC 2231 cp1251") << QByteArray("attachment; filename*=cp1251''%CF%F0.doc") << QByteArray("\xCF\xF0.doc");
    // A converted charset that lacks a character gives '?' for it, so the two bytes of the gb2312
    // character become a single '?'.
    QTest::newRow("RFC 2231 gb2312 lacking letters")
        << QByteArray("attachment; filename*=gb2312''%D6%D0x.doc") << QByteArray("?x.doc");
    // An unknown charset only has its percent escapes undone, so %41 gives A.
    QTest::newRow("RFC 2231 unknown charset") << QByteArray("attachment; filename*=x-none''a%41.doc") << QByteArray("aA.doc");
    QTest::newRow("RFC 2231 KOI8 as a word")
        << QByteArray("attachment; filename*=koi8-r''%F0.doc") << QByteArray("=?koi8-r?B?" + QByteArray("\xF0.doc").toBase64() + "?=");
    // When both filename and filename* are present, filename* wins.
    QTest::newRow("RFC 2231 preferred") << QByteArray("attachment; filename=old.txt; filename*=''new.txt") << QByteArray("new.txt");
    // Numbered pieces are joined in index order rather than in the order they appear, and each
    // piece keeps its quoted blanks.
    QTest::newRow("continuations") << QByteArray("attachment; filename*1=\"art two.txt\"; filename*0=\"part one \"")
                                   << QByteArray("part one art two.txt");
    // The charset named in piece 0 applies to the later pieces marked with *, while a piece
    // without * is taken as written.
    QTest::newRow("encoded continuations")
        << QByteArray("attachment; filename*0*=windows-1251''%CF; filename*1*=%F0; filename*2=.doc") << QByteArray("\xCF\xF0.doc");
}

void TestMailMessage::parameter()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, fileName);
    QCOMPARE(vlm::mail::headerParameter(value, "filename"), fileName);
}

void TestMailMessage::anyInput()
{
    // Broken mails never crash the parser.
    MailMessage msg;
    // The result of parse is ignored here; what matters is only that it returns and leaves parts
    // of a known kind.
    msg.parse(QByteArray());
    msg.parse("no headers at all");
    // A multipart nested inside a multipart with the same boundary and no closing delimiter.
    msg.parse("Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x");
    const QByteArray base = fixture("multipart.eml");
    // A fixed seed makes every round the same on each run, so a crash can be reproduced.
    QRandomGenerator random(1214);
    for (int round = 0; round < 300; ++round) {
        QByteArray mail = base;
        // Each round overwrites 20 random bytes, then truncates the mail to between 1 byte and its
        // full size.
        for (int i = 0; i < 20; ++i)
            mail[random.bounded(int(mail.size()))] = static_cast<char>(random.bounded(256));
        mail.truncate(random.bounded(int(mail.size())) + 1);
        msg.parse(mail);
        for (const MailPart &part : msg.parts())
            QVERIFY(part.kind == MailPart::Text || part.kind == MailPart::Attachment);
    }
}

void TestMailMessage::contentKept_data()
{
    // Mails that lost content without a word: what can be kept is kept,
    // and each finding gives one warning.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<QByteArray>("lastBody");  // body of the last part
    QTest::addColumn<QString>("warning");      // part of the one warning

    // The NUL char is added on its own so that it lands inside the subject; the expected subject
    // is the text with it dropped.
    QTest::newRow("NUL in the subject") << QByteArray("From: a@example.com\r\nSubject: Printer") + '\0'
                                               + QByteArray(" on fire\r\n\r\nText\r\n")
                                        << QByteArray("Printer on fire") << QByteArray("Text\r\n")
                                        << QStringLiteral("NUL");
    // Lines here end in CR alone. The parsed body ends in CR LF, which shows that a bare CR is
    // turned into a line end.
    QTest::newRow("bare CR line ends") << QByteArray("From: a@example.com\rSubject: Old Mac\r\rText here\r")
                                       << QByteArray("Old Mac") << QByteArray("Text here\r\n")
                                       << QStringLiteral("bare CR");
    const QByteArray multipart = "From: a@example.com\r\nSubject: Files\r\nMIME-Version: 1.0\r\n"
                                 "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n"
                                 "Content-Type: text/plain\r\n\r\nhi\r\n--B\r\n"
                                 "Content-Type: application/octet-stream; name=a.bin\r\n"
                                 "Content-Transfer-Encoding: base64\r\n\r\n";
    // Base64 that cannot be decoded is kept as the part's undecoded text, and the warning names
    // the attachment. The CR LF before --B-- belongs to the delimiter, so it is not part of the
    // body.
    QTest::newRow("invalid Base64") << QByteArray(multipart + "QUJD=RE\r\n--B--\r\n") << QByteArray("Files")
                                    << QByteArray("QUJD=RE") << QStringLiteral("a.bin is not valid Base64");
    QTest::newRow("not Base64 at all") << QByteArray(multipart + "\xD0\x9F\xD1\x80 !\r\n--B--\r\n") << QByteArray("Files")
                                       << QByteArray("\xD0\x9F\xD1\x80 !") << QStringLiteral("not valid Base64");

    QByteArray deep = "From: a@example.com\r\nSubject: Deep\r\nMIME-Version: 1.0\r\n";
    // 1100 levels lie far past the nesting limit; whatever lies below the limit ends up in the
    // last part, which is an attachment.
    const int levels = 1100;
    for (int i = 0; i < levels; ++i)
        deep += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\r\n\r\n--b" + QByteArray::number(i) + "\r\n";
    deep += "Content-Type: text/plain\r\n\r\ndeepest text\r\n";
    for (int i = levels - 1; i >= 0; --i)
        deep += "--b" + QByteArray::number(i) + "--\r\n";
    QTest::newRow("nested too deep") << deep << QByteArray("Deep") << QByteArray() << QStringLiteral("nested too deep");
}

void TestMailMessage::contentKept()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, subject);
    QFETCH(QByteArray, lastBody);
    QFETCH(QString, warning);
    MailMessage msg;
    QVERIFY(msg.parse(raw));
    QCOMPARE(msg.subject(), subject);
    QCOMPARE(msg.fromAddress(), QByteArray("a@example.com"));
    QVERIFY(!msg.parts().isEmpty());
    // An empty lastBody marks the nesting row, whose last part is checked by its content instead
    // of by exact bytes.
    if (lastBody.isEmpty()) {
        // Everything below the nesting limit is kept as received.
        QCOMPARE(msg.parts().constLast().kind, MailPart::Attachment);
        QVERIFY(msg.parts().constLast().body.contains("deepest text"));
    } else {
        QCOMPARE(msg.parts().constLast().body, lastBody);
    }
    QCOMPARE(msg.warnings().size(), 1);
    QVERIFY2(msg.warnings().at(0).contains(warning), qPrintable(msg.warnings().at(0)));

    // A clean mail gives no warning.
    QVERIFY(msg.parse("From: a@example.com\r\nSubject: Fine\r\n\r\nText\r\n"));
    // Parsing a clean mail with the same object also shows that the previous warnings are dropped.
    QVERIFY(msg.warnings().isEmpty());
}

void TestMailMessage::textAfterHeaders_data()
{
    // Lines straight after the header block that cannot be header fields
    // start the text, with one warning.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("body");
    // After the Subject field, "First line" has no colon, so it and everything after it, including
    // the blank line, form the body. "Second: not a field" stays text because the body has already
    // started.
    QTest::newRow("three lines") << QByteArray("From: a@example.com\r\nSubject: Broken\r\nFirst line\r\nSecond: not a field\r\n"
                                               "third line\r\n\r\nAfter the blank line\r\n")
                                 << QByteArray("First line\r\nSecond: not a field\r\nthird line\r\n\r\nAfter the blank line\r\n");
    QTest::newRow("one line, nothing after it") << QByteArray("From: a@example.com\r\nSubject: Broken\r\nOnly line\r\n")
                                                << QByteArray("Only line\r\n");
    // The indented line continues the Subject field, so the first line that is not a field is
    // Hello world.
    QTest::newRow("LF line ends, folded field before") << QByteArray("From: a@example.com\nSubject: Broken\n  folded\nHello world\n")
                                                       << QByteArray("Hello world\n");
}

void TestMailMessage::textAfterHeaders()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, body);
    MailMessage msg;
    QVERIFY(msg.parse(raw));
    QVERIFY(msg.subject().startsWith("Broken"));
    QCOMPARE(msg.parts().size(), 1);
    QCOMPARE(msg.parts().at(0).body, body);
    QCOMPARE(msg.warnings().size(), 1);
    QVERIFY2(msg.warnings().at(0).contains(QLatin1String("start the text")), qPrintable(msg.warnings().at(0)));
    // The same from a file.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("m.eml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(raw);
    file.close();
    // parseFile must give the same body as parse does for the same bytes.
    QVERIFY(msg.parseFile(file.fileName()));
    QCOMPARE(msg.parts().at(0).body, body);
}

void TestMailMessage::keptAsReceived_data()
{
    // What is kept "as received" holds the received bytes, CR LF and all.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("kept");
    const QByteArray inner = "From: Boris <boris@example.com>\r\nTo: desk@example.com\r\nSubject: Original\r\n"
                             "Date: Mon, 1 Jun 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: text/plain; charset=us-ascii\r\n\r\nThe first line.\r\n"
                             "The second line.\r\n\r\n-- \r\nBoris\r\n";
    // The CR LF before --b-- belongs to the delimiter, so the kept attachment equals inner
    // exactly.
    QTest::newRow("attached mail") << QByteArray("From: a@example.com\r\nSubject: Fwd\r\nMIME-Version: 1.0\r\n"
                                                 "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                                                 "Content-Type: text/plain\r\n\r\nSee below\r\n--b\r\n"
                                                 "Content-Type: message/rfc822\r\n\r\n" + inner + "\r\n--b--\r\n")
                                   << inner;
    const QByteArray body = "first line\r\n--x\r\nnot a part\r\n\r\nlast line\r\n";
    // With no boundary parameter, --x is not a delimiter, and the whole body is kept as one
    // attachment.
    QTest::newRow("multipart without boundary") << QByteArray("From: a@example.com\r\nSubject: Odd\r\nMIME-Version: 1.0\r\n"
                                                              "Content-Type: multipart/mixed\r\n\r\n" + body)
                                                << body;
}

void TestMailMessage::keptAsReceived()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, kept);
    MailMessage msg;
    QVERIFY(msg.parse(raw));
    QVERIFY(!msg.parts().isEmpty());
    QCOMPARE(msg.parts().constLast().kind, MailPart::Attachment);
    QCOMPARE(msg.parts().constLast().body, kept);
}

void TestMailMessage::limits_data()
{
    // Past a limit of the parser, the rest of the mail is one file,
    // "rest.eml", with one warning; what comes before is read as usual.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("restStart");
    QTest::addColumn<int>("textParts");
    QTest::addColumn<QString>("warning");
    QByteArray headers = "From: a@example.com\r\nSubject: Many headers\r\n";
    for (int i = 0; i < 1500; ++i)
        headers += "X-Field-" + QByteArray::number(i) + ": value\r\n";
    headers += "\r\nThe text\r\n";
    // From and Subject are fields 1 and 2, so X-Field-0 to X-Field-997 bring the count to 1000
    // fields, and the rest starts at X-Field-998.
    QTest::newRow("header fields") << headers << QByteArray("X-Field-998: value\r\n") << 1
                                   << QStringLiteral("more than 1000 header fields");
    QByteArray parts = "From: a@example.com\r\nSubject: Many parts\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=p\r\n\r\n";
    for (int i = 0; i < 1500; ++i)
        parts += "--p\r\nContent-Type: text/plain\r\n\r\nPart " + QByteArray::number(i) + "\r\n";
    parts += "--p--\r\n";
    // Parts 0 to 999 are read as 1000 text parts, and the rest begins with the delimiter of Part
    // 1000.
    QTest::newRow("parts") << parts << QByteArray("--p\r\nContent-Type: text/plain\r\n\r\nPart 1000\r\n") << 1000
                           << QStringLiteral("more than 1000 parts");
    QByteArray deep = "From: a@example.com\r\nSubject: Deep\r\nMIME-Version: 1.0\r\n";
    for (int i = 0; i < 30; ++i)
        deep += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\r\n\r\n--b" + QByteArray::number(i) + "\r\n";
    deep += "Content-Type: text/plain\r\n\r\ndeepest text\r\n";
    for (int i = 29; i >= 0; --i)
        deep += "--b" + QByteArray::number(i) + "--\r\n";
    // With 30 levels, the rest begins at the delimiter of level 20, and no text part is read
    // because the only text lies at the deepest level.
    QTest::newRow("nesting") << deep << QByteArray("--b20\r\n") << 0 << QStringLiteral("nested too deep");
}

void TestMailMessage::limits()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, restStart);
    QFETCH(int, textParts);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("m.eml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(raw);
    file.close();
    // Each case is checked once from memory and once from the file, and both must give the same
    // result.
    for (const bool fromFile : {false, true}) {
        MailMessage msg;
        QVERIFY(fromFile ? msg.parseFile(file.fileName()) : msg.parse(raw));
        QVERIFY(msg.subject().startsWith("Many") || msg.subject() == "Deep");
        const MailPart &rest = msg.parts().constLast();
        QCOMPARE(rest.kind, MailPart::Attachment);
        QCOMPARE(rest.fileName, QByteArray("rest.eml"));
        QVERIFY2(rest.body.startsWith(restStart), rest.body.left(80).constData());
        // The rest runs to the very end of the mail, so its bytes are a suffix of raw.
        QVERIFY(raw.endsWith(rest.body));
        int texts = 0;
        for (const MailPart &part : msg.parts())
            texts += part.kind == MailPart::Text ? 1 : 0;
        QCOMPARE(texts, textParts);
        QCOMPARE(msg.warnings().size(), 1);
        QVERIFY2(msg.warnings().at(0).contains(warning), qPrintable(msg.warnings().at(0)));
    }
}

void TestMailMessage::quotedPrintableBody_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("plain") << QByteArray("plain text") << QByteArray("plain text");
    // An empty body still gives one text part, with an empty body.
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("escaped equals") << QByteArray("a=3Db") << QByteArray("a=b");
    // An = at the end of a line is a soft break: the = and the CR LF are removed, joining the two
    // lines.
    QTest::newRow("soft break") << QByteArray("line=\r\nnext") << QByteArray("linenext");
    QTest::newRow("lower-case digits") << QByteArray("=cf=f0") << QByteArray("\xCF\xF0");
    QTest::newRow("upper-case digits") << QByteArray("=CF=F0x") << QByteArray("\xCF\xF0x");
}

void TestMailMessage::quotedPrintableBody()
{
    // The text part's body comes with its transfer encoding undone.
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, decoded);
    MailMessage msg;
    QVERIFY(msg.parse("From: a@example.com\r\nSubject: qp\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: text/plain; charset=windows-1251\r\n"
                      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                      + encoded));
    QCOMPARE(msg.parts().size(), 1);
    QCOMPARE(msg.parts().at(0).kind, MailPart::Text);
    QCOMPARE(msg.parts().at(0).body, decoded);
}

QTEST_GUILESS_MAIN(TestMailMessage)
#include "tst_mailmessage.moc"
