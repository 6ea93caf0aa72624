#include "mail/codec.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <map>
#include <set>
#include <vector>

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

namespace {

// Windows-1251 byte for each KOI8 byte from 0x80.
constexpr std::array<unsigned char, 128> Koi8Table = [] {
    std::array<unsigned char, 128> t{};
    for (int i = 0; i < 0x40; ++i)
        t[i] = static_cast<unsigned char>(0x80 + i);
    t[0x9A - 0x80] = 0xDA;
    t[0x9C - 0x80] = 0xB0;
    t[0x9E - 0x80] = 0xB7;
    t[0xA3 - 0x80] = 0xB8;
    t[0xA4 - 0x80] = 0xBA;
    t[0xA7 - 0x80] = 0xBF;
    t[0xB0 - 0x80] = 0x9C;
    t[0xB3 - 0x80] = 0xA8;
    t[0xB4 - 0x80] = 0xAA;
    t[0xB7 - 0x80] = 0xAF;
    t[0xBF - 0x80] = 0xB9;
    constexpr unsigned char lower[32] = {
        0xFE, 0xE0, 0xE1, 0xF6, 0xE4, 0xE5, 0xF4, 0xE3, 0xF5, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE,
        0xEF, 0xFF, 0xF0, 0xF1, 0xF2, 0xF3, 0xE6, 0xE2, 0xFC, 0xFB, 0xE7, 0xF8, 0xFD, 0xF9, 0xF7, 0xFA};
    for (int i = 0; i < 32; ++i) {
        t[0x40 + i] = lower[i];
        t[0x60 + i] = static_cast<unsigned char>(lower[i] - 0x20);
    }
    return t;
}();

}  // namespace

QByteArray koi8ToWindows1251(const QByteArray &text)
{
    QByteArray out = text;
    for (char &c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80)
            c = static_cast<char>(Koi8Table[b - 0x80]);
    }
    return out;
}

QByteArray toWindows1251(const QByteArray &text, const QByteArray &charset)
{
    if (charsetFamily(charset) == CharsetFamily::Koi8)
        return koi8ToWindows1251(text);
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

bool decodeQ(const QByteArray &payload, Strictness strictness, QByteArray *bytes)
{
    const bool lenient = strictness == Strictness::Lenient;
    QByteArray p = payload;
    if (lenient)
        p.removeIf([](char c) { return c == ' '; });
    QByteArray out;
    out.reserve(p.size());
    const qsizetype n = p.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p.at(i);
        if (c == '_') {
            out.append(' ');
        } else if (c == '=' && i + 2 < n) {
            const int hi = hexDigit(p.at(i + 1));
            const int lo = hexDigit(p.at(i + 2));
            if (hi < 0 || lo < 0)
                return false;
            out.append(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '=' && !lenient) {
            return false;
        } else {
            out.append(c);
        }
    }
    *bytes = out;
    return true;
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool decodeBase64(const QByteArray &payload, Strictness strictness, QByteArray *bytes)
{
    if (strictness == Strictness::Strict) {
        const auto result = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            return false;
        *bytes = result.decoded;
        return true;
    }
    QByteArray out;
    const qsizetype n = payload.size();
    const qsizetype groups = (n + 3) / 4;
    out.reserve(groups * 3);
    for (qsizetype g = 0; g < groups; ++g) {
        const qsizetype begin = g * 4;
        const qsizetype len = std::min<qsizetype>(4, n - begin);
        int idx[4] = {0, 0, 0, 0};
        for (qsizetype k = 0; k < len; ++k)
            idx[k] = std::max(0, base64Value(payload.at(begin + k)));
        const char group[3] = {static_cast<char>((idx[0] * 4 + idx[1] / 16) & 0xFF),
                               static_cast<char>((idx[1] * 16 + idx[2] / 4) & 0xFF),
                               static_cast<char>((idx[2] * 64 + idx[3]) & 0xFF)};
        qsizetype count = 3;
        if (g == groups - 1) {
            qsizetype eq = 0;
            while (eq < len && payload.at(begin + len - 1 - eq) == '=')
                ++eq;
            count = std::max<qsizetype>(0, len - 1 - eq);
        }
        out.append(group, count);
    }
    *bytes = out;
    return true;
}

void Base64Check::feed(const char *data, qsizetype size)
{
    for (qsizetype i = 0; i < size && m_valid; ++i) {
        const char c = data[i];
        if (isBlank(c))
            continue;
        if (c == '=')
            ++m_padding;
        else if (base64Value(c) < 0 || m_padding > 0)
            m_valid = false;
        ++m_count;
    }
}

bool Base64Check::valid() const
{
    return m_valid && m_padding <= 2 && m_count % 4 != 1 && (m_padding == 0 || m_count % 4 == 0);
}

QByteArray decodePercent(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == '%' && i + 2 < text.size() && hexDigit(text.at(i + 1)) >= 0
            && hexDigit(text.at(i + 2)) >= 0) {
            out.append(static_cast<char>(hexDigit(text.at(i + 1)) * 16 + hexDigit(text.at(i + 2))));
            i += 2;
        } else {
            out.append(text.at(i));
        }
    }
    return out;
}

QByteArray encodeQuotedPrintable(const QByteArray &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray normal = text;
    normal.replace("\r\n", "\n");
    const QList<QByteArray> lines = normal.split('\n');
    QByteArray out;
    for (qsizetype l = 0; l < lines.size(); ++l) {
        const QByteArray &line = lines.at(l);
        QByteArray encoded;
        int width = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto b = static_cast<unsigned char>(line.at(i));
            const bool last = i == line.size() - 1;
            QByteArray piece;
            if ((b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !last))
                piece = QByteArray(1, static_cast<char>(b));
            else
                piece = QByteArray("=") + hex[b >> 4] + hex[b & 15];
            if (width + piece.size() > 75) {
                encoded += "=\r\n";
                width = 0;
            }
            encoded += piece;
            width += static_cast<int>(piece.size());
        }
        out += encoded;
        if (l < lines.size() - 1)
            out += "\r\n";
    }
    return out;
}

QByteArray encodeWordB(const QByteArray &charset, const QByteArray &bytes)
{
    return "=?" + charset + "?B?" + bytes.toBase64() + "?=";
}

bool decodePayload(const EncodedWord &word, QByteArray *bytes)
{
    if (word.encoding == 'Q' || word.encoding == 'q')
        return decodeQ(word.payload, Strictness::Strict, bytes);
    if (word.encoding == 'B' || word.encoding == 'b')
        return decodeBase64(word.payload, Strictness::Strict, bytes);
    return false;
}

// The text of a WordRewriter, kept in the cells of its original bytes. A
// decoded word is written over the first cells of its encoded form and the
// rest of them are dropped, so a place never moves and replacing a word
// costs about its own length. The places where the searched patterns start
// are kept in sorted sets and refreshed only around a replaced word, so
// finding the next word never rescans the text.
class WordRewriter::Cells
{
public:
    // The patterns after the caller's word beginnings: the "?" inside a
    // word and the "?=" that ends it, both matched as they stand.
    Cells(const QByteArray &text, const QList<QByteArray> &starts)
        : m_h(text), m_u(upperAscii(text)), m_n(text.size()), m_next(m_n + 1), m_prev(m_n + 1)
    {
        for (const QByteArray &start : starts)
            m_patterns.append(upperAscii(start));
        m_question = m_patterns.size();
        m_patterns << "?" << "?=";
        m_starts.resize(m_patterns.size());
        for (qsizetype i = 0; i <= m_n; ++i) {
            m_next[i] = i;
            m_prev[i] = i;
        }
        for (qsizetype p = 0; p < m_patterns.size(); ++p) {
            const QByteArray &searched = p >= m_question ? m_h : m_u;
            for (qsizetype at = searched.indexOf(m_patterns.at(p)); at >= 0;
                 at = searched.indexOf(m_patterns.at(p), at + 1))
                m_starts[p].insert(at);
        }
    }

    // Replaced text as sorted, disjoint ranges of cells (begin -> end); a
    // range end may be a dropped cell and stands for the next live one.
    std::map<qsizetype, qsizetype> decoded;

    qsizetype question() const { return m_question; }
    qsizetype wordEnd() const { return m_question + 1; }

    // The first live cell at or after `c` (the text's length when there is
    // none). Dropped cells point on to the next cell; lookups shorten the
    // chains.
    qsizetype live(qsizetype c)
    {
        if (c >= m_n)
            return m_n;
        qsizetype root = c;
        while (m_next[root] != root)
            root = m_next[root];
        while (m_next[c] != root) {
            const qsizetype up = m_next[c];
            m_next[c] = root;
            c = up;
        }
        return root;
    }

    // The last live cell before `c` (-1 when there is none).
    qsizetype liveBefore(qsizetype c)
    {
        // Entry i of m_prev stands for cell i - 1, so that entry 0 means none.
        qsizetype x = c;  // the entry of cell c - 1
        qsizetype root = x;
        while (m_prev[root] != root)
            root = m_prev[root];
        while (m_prev[x] != root) {
            const qsizetype up = m_prev[x];
            m_prev[x] = root;
            x = up;
        }
        return root - 1;
    }

    // The cell `k` live cells after the live cell at or after `c`.
    qsizetype advance(qsizetype c, qsizetype k)
    {
        c = live(c);
        while (k-- > 0 && c < m_n)
            c = live(c + 1);
        return c;
    }

    // The first start of pattern `p` at or after cell `from`, -1 when there
    // is none.
    qsizetype find(qsizetype p, qsizetype from)
    {
        const auto it = m_starts[p].lower_bound(live(from));
        return it == m_starts[p].end() ? -1 : *it;
    }

    char at(qsizetype c) const { return m_h.at(c); }

    // The live text of the cells from `begin` up to `end`.
    QByteArray text(qsizetype begin, qsizetype end)
    {
        QByteArray out;
        for (qsizetype c = live(begin); c < end; c = live(c + 1))
            out.append(m_h.at(c));
        return out;
    }

    // The word beginning at `c` is found no more.
    void leave(qsizetype c)
    {
        m_u[c] = '\0';
        for (qsizetype p = 0; p < m_question; ++p)
            m_starts[p].erase(c);
    }

    // Puts `text` in place of the live cells from `begin` up to `end`, which
    // are at least as many. Returns the cell just after the new text.
    qsizetype replace(qsizetype begin, qsizetype end, const QByteArray &text)
    {
        const qsizetype windowBegin = backOff(begin, 8);
        for (auto &starts : m_starts)
            starts.erase(starts.lower_bound(windowBegin), starts.lower_bound(end));
        qsizetype written = 0;
        qsizetype after = begin;
        for (qsizetype c = live(begin); c < end; c = live(c + 1)) {
            if (written < text.size()) {
                const char ch = text.at(written);
                m_h[c] = ch;
                m_u[c] = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 0x20) : ch;
                ++written;
                after = c + 1;
            } else {
                drop(c);
            }
        }
        // Patterns that now start near the new text.
        for (qsizetype c = live(windowBegin); c < m_n && c < live(after); c = live(c + 1))
            for (qsizetype p = 0; p < m_patterns.size(); ++p)
                if (matches(p, c))
                    m_starts[p].insert(c);
        return after;
    }

    // The live text without the cells in `removed` (sorted, disjoint ranges).
    QByteArray result(const QList<std::pair<qsizetype, qsizetype>> &removed)
    {
        QByteArray out;
        out.reserve(m_n);
        auto r = removed.cbegin();
        for (qsizetype c = live(0); c < m_n; c = live(c + 1)) {
            while (r != removed.cend() && r->second <= c)
                ++r;
            if (r != removed.cend() && r->first <= c)
                continue;
            out.append(m_h.at(c));
        }
        return out;
    }

private:
    bool matches(qsizetype p, qsizetype c)
    {
        const QByteArray &searched = p >= m_question ? m_h : m_u;
        const QByteArray &pattern = m_patterns.at(p);
        for (qsizetype k = 0; k < pattern.size(); ++k, c = live(c + 1))
            if (c >= m_n || searched.at(c) != pattern.at(k))
                return false;
        return true;
    }

    void drop(qsizetype c)
    {
        m_next[c] = c + 1;
        m_prev[c + 1] = c;
    }

    // The live cell `k` live cells before `c`, or the first cell.
    qsizetype backOff(qsizetype c, int k)
    {
        for (; k > 0; --k) {
            const qsizetype before = liveBefore(c);
            if (before < 0)
                return 0;
            c = before;
        }
        return c;
    }

    QByteArray m_h;  // the text
    QByteArray m_u;  // upper-cased, "=" of a word to leave alone blanked out
    qsizetype m_n;
    std::vector<qsizetype> m_next;
    std::vector<qsizetype> m_prev;
    QList<QByteArray> m_patterns;
    qsizetype m_question = 0;  // the first pattern that is not a word beginning
    std::vector<std::set<qsizetype>> m_starts;
};

WordRewriter::WordRewriter(const QByteArray &text, const QList<QByteArray> &starts)
    : m_cells(std::make_unique<Cells>(text, starts))
{
}

WordRewriter::~WordRewriter() = default;

qsizetype WordRewriter::find(int start, qsizetype from)
{
    return m_cells->find(start, from);
}

qsizetype WordRewriter::next(qsizetype place)
{
    return m_cells->advance(place, 1);
}

bool WordRewriter::read(qsizetype begin, LenientWord *word)
{
    Cells &cells = *m_cells;
    const qsizetype q1 = cells.find(cells.question(), cells.advance(begin, 5));
    const qsizetype q2 = q1 < 0 ? -1 : cells.find(cells.question(), cells.advance(q1, 1));
    const qsizetype q3 = q2 < 0 ? -1 : cells.find(cells.wordEnd(), cells.advance(q2, 1));
    if (q3 < 0)
        return false;
    word->begin = begin;
    word->end = cells.advance(q3, 2);
    word->charset = cells.text(cells.advance(begin, 2), q1);
    word->encoding = cells.at(cells.advance(q1, 1));
    word->payload = cells.text(cells.advance(q2, 1), q3);
    return true;
}

void WordRewriter::leave(qsizetype begin)
{
    m_cells->leave(begin);
}

void WordRewriter::replace(const LenientWord &word, const QByteArray &text)
{
    Cells &cells = *m_cells;
    std::map<qsizetype, qsizetype> &decoded = cells.decoded;
    const qsizetype a = word.begin;
    const qsizetype e = word.end;
    // Replaced ranges the word overlaps are joined with its text.
    qsizetype mergedBegin = a;
    qsizetype mergedEnd = -1;  // -1: the end of the new text
    auto it = decoded.lower_bound(a);
    while (it != decoded.begin()) {
        auto before = std::prev(it);
        if (cells.live(before->second) <= a)
            break;
        it = before;
    }
    while (it != decoded.end()) {
        const qsizetype sBegin = cells.live(it->first);
        const qsizetype sEnd = cells.live(it->second);
        if (sEnd <= a) {
            ++it;
            continue;
        }
        if (sBegin >= e)
            break;
        mergedBegin = std::min(mergedBegin, it->first);
        if (sEnd >= e)
            mergedEnd = it->second;
        it = decoded.erase(it);
    }
    const qsizetype after = cells.replace(a, e, text);
    decoded[mergedBegin] = mergedEnd < 0 ? after : mergedEnd;
}

QByteArray WordRewriter::text()
{
    Cells &cells = *m_cells;
    QList<std::pair<qsizetype, qsizetype>> removed;
    qsizetype previousEnd = -1;
    for (const auto &[begin, end] : cells.decoded) {
        const qsizetype gapBegin = previousEnd;
        const qsizetype gapEnd = cells.live(begin);
        previousEnd = cells.live(end);
        if (gapBegin < 0 || gapEnd <= gapBegin)
            continue;
        bool blank = true;
        for (qsizetype c = gapBegin; c < gapEnd && blank; c = cells.live(c + 1))
            blank = isBlank(cells.at(c));
        if (blank)
            removed.append({gapBegin, gapEnd});
    }
    return cells.result(removed);
}

}  // namespace vlm::mail
