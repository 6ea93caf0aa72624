#pragma once

#include <QByteArray>
#include <QList>

#include <memory>

// The byte-level codec of mail texts, shared by the message object, the
// mail transport and the mail gateway: byte helpers, the payload decoders
// (Q, Base64, percent escapes) in a strict and a lenient form, the
// quoted-printable and encoded-word encoders, one recoding function with
// one rule for what cannot be converted, and the scanners of RFC 2047
// encoded words whose callers choose the charset families they decode.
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

// KOI8-R (and four KOI8-U letters) to Windows-1251 through a fixed table
// that keeps the length; bytes below 0x80 stay, and so do the pseudographics
// that Windows-1251 lacks.
QByteArray koi8ToWindows1251(const QByteArray &text);

// Text in `charset` as Windows-1251 by the rule above, each character that
// cannot be had becoming one "?"; the KOI8 family goes through the table
// above. Windows-1251 and ASCII come back as they are, and so does text in
// a charset iconv does not know.
QByteArray toWindows1251(const QByteArray &text, const QByteArray &charset);

// How a payload is read. Strict: anything outside the encoding fails.
// Lenient: what mail programs send in practice is read as far as it goes
// (each decoder says how).
enum class Strictness { Strict, Lenient };

// A Q payload (RFC 2047): "_" is a space, "=" and two hexadecimal digits
// (either case) a byte, anything else itself. A "=" before two characters
// that are not both digits fails. Strict: a "=" with fewer than two
// characters after it fails. Lenient: spaces in the payload are dropped
// first, and a "=" with fewer than two characters after it stays as it is.
bool decodeQ(const QByteArray &payload, Strictness strictness, QByteArray *bytes);

// 0 to 63 for a character of the standard Base64 alphabet, -1 for any other.
int base64Value(char c);

// A Base64 payload. Strict: the alphabet alone, "=" only as the padding at
// the end (which may be missing). Lenient: never fails; groups of four are read as they come, a
// character outside the alphabet counting as "A", and the last group gives
// a byte for each of its characters after the first that is not a trailing
// "=".
bool decodeBase64(const QByteArray &payload, Strictness strictness, QByteArray *bytes);

// Whether Base64 content decodes without dropping anything: only the
// alphabet and line breaks (blanks), at most two "=" and those at the end,
// no group of one character. Fed in pieces, so that a large file need not
// be held for it.
class Base64Check
{
public:
    void feed(const char *data, qsizetype size);
    bool valid() const;

private:
    qsizetype m_count = 0;  // characters other than blanks
    int m_padding = 0;
    bool m_valid = true;
};

// Percent escapes (RFC 2231 values) undone: "%" and two hexadecimal digits
// is a byte; a "%" without them stays as it is.
QByteArray decodePercent(const QByteArray &text);

// Text as quoted-printable (RFC 2045): line ends (CR LF or LF) become CR LF,
// lines longer than 76 characters are broken with soft breaks, "=", control
// bytes, bytes from 0x7F and a blank that ends a line are escaped.
QByteArray encodeQuotedPrintable(const QByteArray &text);

// One encoded word "=?charset?B?...?=" holding `bytes`.
QByteArray encodeWordB(const QByteArray &charset, const QByteArray &bytes);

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

// An encoded word read leniently by a WordRewriter: its charset (three
// characters at least, blanks allowed) runs from after "=?" to the next
// "?", its letter is the character after that "?", and its payload runs
// from the next "?" after the letter to the first "?=" after that. Places
// are cells of the rewriter.
struct LenientWord {
    qsizetype begin = 0;  // at "=?"
    qsizetype end = 0;    // after "?="
    QByteArray charset;
    char encoding = 0;
    QByteArray payload;
};

// A header whose encoded words are replaced by their decoded text in
// place, one word at a time in the order its caller chooses. Decoded text
// takes the place of the word's first characters, so places never move,
// and may itself start a new word that a later search finds. Searches use
// an index of the places where words may start, refreshed only around a
// replaced word, so that decoding costs about the length of the header.
class WordRewriter
{
public:
    // `starts`: the beginnings of the words the caller looks for (such as
    // "=?ISO"), matched without regard to the case of ASCII letters.
    WordRewriter(const QByteArray &text, const QList<QByteArray> &starts);
    ~WordRewriter();
    WordRewriter(const WordRewriter &) = delete;
    WordRewriter &operator=(const WordRewriter &) = delete;

    // The first place at or after `from` where beginning number `start`
    // stands; -1 when there is none.
    qsizetype find(int start, qsizetype from);
    // The place of the character after the one at `place`.
    qsizetype next(qsizetype place);
    // The word at `begin` (where find gave a beginning); false when it is
    // not complete.
    bool read(qsizetype begin, LenientWord *word);
    // The beginning at `begin` is found no more.
    void leave(qsizetype begin);
    // Puts `text`, no longer than the word, in the word's place.
    void replace(const LenientWord &word, const QByteArray &text);
    // The text as it stands now, without the blanks between two replaced
    // words (RFC 2047: they belong to neither word).
    QByteArray text();

private:
    class Cells;
    std::unique_ptr<Cells> m_cells;
};

}  // namespace vlm::mail
