#include "decoding.h"

#include "mail/codec.h"

#include <QList>

#include <algorithm>

namespace vlm {

int HexValue(char c)
{
    const int digit = mail::hexDigit(c);
    return digit < 0 ? 777 : digit;
}

int Base64Index(char c)
{
    return std::max(0, mail::base64Value(c));
}

QByteArray Utf8ToWin1251(const QByteArray &text)
{
    return mail::toWindows1251(text, "UTF-8");
}

QString Win1251ToUnicode(const QByteArray &text)
{
    QByteArray bytes = text;
    bytes.removeIf([](char c) { return c == '\0'; });
    QByteArray utf8;
    if (!mail::recode(bytes, "WINDOWS-1251", "UTF-8", "?", &utf8))
        return QString::fromLatin1(bytes);
    return QString::fromUtf8(utf8);
}

QByteArray UnicodeToWin1251(const QString &text)
{
    return Utf8ToWin1251(text.toUtf8());
}

QByteArray THeaderDecoding::DecodeHeader(const QByteArray &header)
{
    // The charset families decoded, in the order they are searched.
    enum Family { Iso, Windows, Koi8, Utf8 };
    static const QList<QByteArray> starts = {"=?ISO", "=?WINDOWS", "=?KOI8", "=?UTF-8"};
    mail::WordRewriter words(header, starts);
    bool koi = false;

    // The ISO words are taken first, then the others family by family; after
    // each word the ISO search goes on just after it.
    auto nextWord = [&](qsizetype isoFrom, int &family) -> qsizetype {
        family = Iso;
        qsizetype p = words.find(Iso, isoFrom);
        for (int f = Windows; p < 0 && f <= Utf8; ++f) {
            family = f;
            p = words.find(f, 0);
        }
        return p;
    };

    int family = Iso;
    qsizetype a = nextWord(0, family);
    while (a >= 0) {
        mail::LenientWord word;
        if (!words.read(a, &word) || mail::upperAscii(word.charset) == "ISO-2022-JP") {
            // Left as it stands: broken, or a charset kept for the reader.
            words.leave(a);
        } else {
            // Any letter but Q is read as Base64.
            QByteArray bytes;
            if (word.encoding == 'Q' || word.encoding == 'q') {
                if (!mail::decodeQ(word.payload, mail::Strictness::Lenient, &bytes))
                    throw ConversionError("invalid escape in a quoted-printable header word");
            } else {
                mail::decodeBase64(word.payload, mail::Strictness::Lenient, &bytes);
            }
            if (family == Koi8) {
                bytes = mail::koi8ToWindows1251(bytes);
                koi = true;
            } else if (family == Utf8) {
                bytes = Utf8ToWin1251(bytes);
            }
            words.replace(word, bytes);
        }
        a = nextWord(words.next(a), family);
    }

    QByteArray h = words.text();
    h.removeIf([](char c) { return c == '\0'; });
    KoiFlag = koi ? QByteArray("koi") : QByteArray();
    return h;
}

QByteArray THeaderDecoding::Unquote(const QByteArray &fileName) const
{
    QByteArray name = mail::trimmedControls(fileName);
    if (name.startsWith('"'))
        name.remove(0, 1);
    const qsizetype quote = name.indexOf('"');
    if (quote >= 0)
        name.truncate(quote);
    return name;
}

}  // namespace vlm
