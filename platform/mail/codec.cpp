#include "mail/codec.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace vlm::mail {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

QByteArray upperAscii(QByteArray s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    return s;
}

QByteArray lowerAscii(QByteArray s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 0x20);
    return s;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray trimmedControls(const QByteArray &s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && static_cast<unsigned char>(s.at(begin)) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(s.at(end - 1)) <= 32)
        --end;
    return s.mid(begin, end - begin);
}

namespace {

bool isUtf8(const char *charset)
{
    return qstricmp(charset, "UTF-8") == 0 || qstricmp(charset, "UTF8") == 0;
}

// Length of the (possibly broken) UTF-8 sequence at `p` that iconv refused:
// the whole character when it is well formed, else its valid beginning.
size_t utf8SequenceLength(const unsigned char *p, size_t left)
{
    const unsigned char lead = p[0];
    size_t want = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        want = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        want = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        want = 4;
    size_t n = 1;
    while (n < want && n < left && (p[n] & 0xC0) == 0x80)
        ++n;
    return n;
}

// One pass of iconv; what it refuses costs one sequence and gives one
// replacement.
bool iconvPass(const QByteArray &text, const char *from, const char *to, const QByteArray &replacement, QByteArray *result)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    const bool fromUtf8 = isUtf8(from);
    const size_t replacementLength = static_cast<size_t>(replacement.size());
    QByteArray out(text.size() * 4 + 16, '\0');
    QByteArray in = text;
    char *ip = in.data();
    size_t inLeft = static_cast<size_t>(in.size());
    char *op = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    while (inLeft > 0) {
        if (iconv(cd, &ip, &inLeft, &op, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG || outLeft < replacementLength + 8) {
            const qsizetype used = op - out.data();
            out.resize(out.size() * 2);
            op = out.data() + used;
            outLeft = static_cast<size_t>(out.size() - used);
            continue;
        }
        if (errno == EILSEQ) {
            const size_t len = fromUtf8 ? utf8SequenceLength(reinterpret_cast<const unsigned char *>(ip), inLeft) : 1;
            ip += len;
            inLeft -= len;
        } else {
            inLeft = 0;  // an incomplete sequence at the end
        }
        memcpy(op, replacement.constData(), replacementLength);
        op += replacementLength;
        outLeft -= replacementLength;
    }
    // Flush a stateful encoding.
    iconv(cd, nullptr, nullptr, &op, &outLeft);
    iconv_close(cd);
    out.truncate(op - out.data());
    *result = out;
    return true;
}

}  // namespace

bool recode(const QByteArray &text, const char *from, const char *to, const QByteArray &replacement, QByteArray *out)
{
    if (isUtf8(from) || isUtf8(to))
        return iconvPass(text, from, to, replacement, out);
    // Through UTF-8, so that a character the target lacks costs one
    // replacement whatever its length in the source.
    QByteArray utf8;
    const QByteArray mark = "\xEF\xBF\xBD";  // U+FFFD, which no single-byte charset has
    if (!iconvPass(text, from, "UTF-8", mark, &utf8))
        return false;
    QByteArray result;
    if (!iconvPass(utf8, "UTF-8", to, replacement, &result))
        return false;
    *out = result;
    return true;
}

QByteArray toWindows1251(const QByteArray &text, const QByteArray &charset)
{
    const QByteArray name = upperAscii(charset.trimmed());
    if (text.isEmpty() || name.isEmpty() || name == "WINDOWS-1251" || name == "CP1251" || name == "US-ASCII"
        || name == "ASCII")
        return text;
    QByteArray out;
    if (!recode(text, name.constData(), "WINDOWS-1251", "?", &out))
        return text;
    return out;
}

CharsetFamily charsetFamily(const QByteArray &charset)
{
    QByteArray c = upperAscii(charset.trimmed());
    const qsizetype star = c.indexOf('*');  // RFC 2231 language suffix
    if (star >= 0)
        c.truncate(star);
    if (c == "ISO-2022-JP")
        return CharsetFamily::Other;
    if (c.startsWith("ISO"))
        return CharsetFamily::Iso;
    if (c.startsWith("WINDOWS"))
        return CharsetFamily::Windows;
    if (c.startsWith("KOI8"))
        return CharsetFamily::Koi8;
    if (c.startsWith("UTF-8"))
        return CharsetFamily::Utf8;
    return CharsetFamily::Other;
}

namespace {

// The word that starts at `pos` ("=?" there), if it is well formed.
bool wordAt(const QByteArray &v, qsizetype pos, EncodedWord *word)
{
    const qsizetype q1 = v.indexOf('?', pos + 2);
    if (q1 < 0 || q1 == pos + 2 || q1 + 3 >= v.size() || v.at(q1 + 2) != '?')
        return false;
    const QByteArray charset = v.mid(pos + 2, q1 - pos - 2);
    for (char c : charset)
        if (isBlank(c))
            return false;
    const qsizetype q3 = v.indexOf('?', q1 + 3);
    if (q3 < 0 || q3 + 1 >= v.size() || v.at(q3 + 1) != '=')
        return false;
    word->begin = pos;
    word->end = q3 + 2;
    word->charset = charset;
    word->encoding = v.at(q1 + 1);
    word->payload = v.mid(q1 + 3, q3 - q1 - 3);
    return true;
}

}  // namespace

bool findEncodedWord(const QByteArray &text, qsizetype from, EncodedWord *word)
{
    for (qsizetype p = text.indexOf("=?", from); p >= 0; p = text.indexOf("=?", p + 2))
        if (wordAt(text, p, word))
            return true;
    return false;
}

bool decodePayload(const EncodedWord &word, QByteArray *bytes)
{
    const QByteArray &payload = word.payload;
    QByteArray out;
    if (word.encoding == 'Q' || word.encoding == 'q') {
        for (qsizetype i = 0; i < payload.size(); ++i) {
            const char c = payload.at(i);
            if (c == '_') {
                out.append(' ');
            } else if (c == '=') {
                if (i + 2 >= payload.size())
                    return false;
                const int hi = hexDigit(payload.at(i + 1));
                const int lo = hexDigit(payload.at(i + 2));
                if (hi < 0 || lo < 0)
                    return false;
                out.append(static_cast<char>(hi * 16 + lo));
                i += 2;
            } else {
                out.append(c);
            }
        }
    } else if (word.encoding == 'B' || word.encoding == 'b') {
        const auto result = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            return false;
        out = result.decoded;
    } else {
        return false;
    }
    *bytes = out;
    return true;
}

}  // namespace vlm::mail
