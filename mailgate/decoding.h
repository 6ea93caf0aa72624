#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

// The mail gateway's decoding of headers and texts into single-byte
// Windows-1251 text, on top of the codec of platform/mail: which encoded
// words are decoded, in which order, how leniently, and what a broken word
// does. Every routine works on byte strings.

namespace vlm {

// Raised by DecodeHeader on a Q escape whose two characters are not
// hexadecimal digits.
class ConversionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// 0 to 15 for a hexadecimal digit (either case), 777 for any other character.
int HexValue(char c);

// Index 0 to 63 in the standard Base64 alphabet; 0 for any other character.
int Base64Index(char c);

// UTF-8 to Windows-1251; characters the code page lacks and invalid
// sequences become "?".
QByteArray Utf8ToWin1251(const QByteArray &text);

// Windows-1251 text to Unicode, for the database; NUL characters, which
// a text column cannot hold, are dropped.
QString Win1251ToUnicode(const QByteArray &text);

// Unicode text from the database to Windows-1251 ("?" for characters the
// code page lacks).
QByteArray UnicodeToWin1251(const QString &text);

// The decoding operations of the mail gateway's service object, with the
// flag that tells whether the last header held KOI8 text.
class THeaderDecoding
{
public:
    // "koi" when the last successful DecodeHeader call decoded a KOI8 word,
    // empty otherwise.
    QByteArray KoiFlag;

    // Decodes the encoded words of the ISO, WINDOWS, KOI8 and UTF-8 charset
    // families (any letter case); other words stay as they are. Adjacent
    // decoded words are joined without the white space between them; the
    // text around them is kept. NUL characters are removed. Throws
    // ConversionError on a bad Q escape (KoiFlag then keeps its value).
    QByteArray DecodeHeader(const QByteArray &header);

    // Trims blanks and control characters, drops a leading double quote and
    // cuts the name before any double quote left.
    QByteArray Unquote(const QByteArray &fileName) const;
};

}  // namespace vlm
