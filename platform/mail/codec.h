#pragma once

#include <QByteArray>

// The byte-level codec of mail texts, shared by the message object and the
// mail gateway: byte helpers, one recoding function with one rule for what
// cannot be converted, and one scanner of RFC 2047 encoded words whose
// callers choose the charset families they decode.
namespace vlm::mail {

// Space, tab, CR or LF.
bool isBlank(char c);
// The letters a to z (A to Z) changed, every other byte kept, so that
// positions stay.
QByteArray upperAscii(QByteArray s);
QByteArray lowerAscii(QByteArray s);
// 0 to 15 for a hexadecimal digit in either case, -1 for anything else.
int hexDigit(char c);
// Without the bytes of code 32 or below at both ends.
QByteArray trimmedControls(const QByteArray &s);

// Converts `text` from charset `from` to charset `to` (names iconv knows).
// The one rule for what cannot be converted: every invalid input sequence
// (a broken UTF-8 sequence as a whole, one byte in other charsets) and
// every character the target lacks becomes one `replacement`. False, and
// `out` untouched, when iconv knows one of the charsets not.
bool recode(const QByteArray &text, const char *from, const char *to, const QByteArray &replacement, QByteArray *out);

// Text in `charset` as Windows-1251 by the rule above, each character that
// cannot be had becoming one "?". Windows-1251 and ASCII come back as they
// are, and so does text in a charset iconv does not know.
QByteArray toWindows1251(const QByteArray &text, const QByteArray &charset);

// The charset families of encoded words. ISO-2022-JP, although it starts
// with "ISO", is of none: its bytes are not single-byte text.
enum class CharsetFamily { Iso, Windows, Koi8, Utf8, Other };
CharsetFamily charsetFamily(const QByteArray &charset);

// An RFC 2047 encoded word "=?charset?e?payload?=" found in a text: its
// place (begin at "=?", end after "?="), charset (without an RFC 2231
// language), encoding letter and payload.
struct EncodedWord {
    qsizetype begin = 0;
    qsizetype end = 0;
    QByteArray charset;
    char encoding = 0;
    QByteArray payload;
};

// The first well-formed encoded word at or after `from` (no blanks in its
// charset, one letter of encoding); false when there is none.
bool findEncodedWord(const QByteArray &text, qsizetype from, EncodedWord *word);

// Decodes a word's payload by its letter (Q or B), strictly: false for a
// bad escape, bad Base64 or another letter.
bool decodePayload(const EncodedWord &word, QByteArray *bytes);

}  // namespace vlm::mail
