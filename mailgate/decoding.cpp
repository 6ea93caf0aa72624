#include "decoding.h"

#include "mail/codec.h"

#include <QList>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

namespace vlm {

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

constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

QByteArray decodeQ(const QByteArray &payload)
{
    QByteArray p = payload;
    p.removeIf([](char c) { return c == ' '; });
    QByteArray out;
    out.reserve(p.size());
    const qsizetype n = p.size();
    for (qsizetype i = 0; i < n;) {
        const char c = p.at(i);
        if (c == '_') {
            out.append(' ');
            ++i;
        } else if (c == '=' && i + 2 < n) {
            const int hi = HexValue(p.at(i + 1));
            const int lo = HexValue(p.at(i + 2));
            if (hi == 777 || lo == 777)
                throw ConversionError("invalid escape in a quoted-printable header word");
            out.append(static_cast<char>(hi * 16 + lo));
            i += 3;
        } else {
            out.append(c);
            ++i;
        }
    }
    return out;
}

QByteArray decodeB(const QByteArray &p)
{
    QByteArray out;
    const qsizetype n = p.size();
    const qsizetype groups = (n + 3) / 4;
    out.reserve(groups * 3);
    for (qsizetype g = 0; g < groups; ++g) {
        const qsizetype begin = g * 4;
        const qsizetype len = std::min<qsizetype>(4, n - begin);
        int idx[4] = {0, 0, 0, 0};
        for (qsizetype k = 0; k < len; ++k)
            idx[k] = Base64Index(p.at(begin + k));
        const char bytes[3] = {static_cast<char>((idx[0] * 4 + idx[1] / 16) & 0xFF),
                               static_cast<char>((idx[1] * 16 + idx[2] / 4) & 0xFF),
                               static_cast<char>((idx[2] * 64 + idx[3]) & 0xFF)};
        qsizetype count = 3;
        if (g == groups - 1) {
            qsizetype eq = 0;
            while (eq < len && p.at(begin + len - 1 - eq) == '=')
                ++eq;
            count = std::max<qsizetype>(0, len - 1 - eq);
        }
        out.append(bytes, count);
    }
    return out;
}

}  // namespace

int HexValue(char c)
{
    const int digit = mail::hexDigit(c);
    return digit < 0 ? 777 : digit;
}

QByteArray KOI8ToWin1251(const QByteArray &text)
{
    QByteArray out = text;
    for (char &c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80)
            c = static_cast<char>(Koi8Table[b - 0x80]);
    }
    return out;
}

int Base64Index(char c)
{
    for (int i = 0; i < 64; ++i)
        if (Base64Alphabet[i] == c)
            return i;
    return 0;
}

QByteArray Utf8ToWin1251(const QByteArray &text)
{
    if (text.isEmpty())
        return {};
    QByteArray out;
    if (!mail::recode(text, "UTF-8", "WINDOWS-1251", "?", &out))
        return QByteArray(text.size(), '?');
    return out;
}

QByteArray CharsetToWin1251(const QByteArray &text, const QByteArray &charset)
{
    // KOI8 text goes through the gateway's own table, everything else
    // through the codec's one rule.
    if (mail::charsetFamily(charset) == mail::CharsetFamily::Koi8)
        return KOI8ToWin1251(text);
    return mail::toWindows1251(text, charset);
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

namespace {

// The header being decoded, kept in the cells of its original bytes. A
// decoded word is written over the first cells of its encoded form and the
// rest of them are dropped, so a position never moves and replacing a word
// costs about its own length. The places where the searched patterns start
// are kept in sorted sets and refreshed only around a replaced word, so
// finding the next word never rescans the header.
class HeaderCells
{
public:
    enum Pattern { Iso, Windows, Koi8, Utf8, Question, WordEnd, PatternCount };

    explicit HeaderCells(const QByteArray &header)
        : m_h(header), m_u(mail::upperAscii(header)), m_n(header.size()), m_next(m_n + 1), m_prev(m_n + 1)
    {
        for (qsizetype i = 0; i <= m_n; ++i) {
            m_next[i] = i;
            m_prev[i] = i;
        }
        for (int p = 0; p < PatternCount; ++p) {
            const QByteArray &text = p >= Question ? m_h : m_u;
            for (qsizetype at = text.indexOf(pattern(p)); at >= 0; at = text.indexOf(pattern(p), at + 1))
                m_starts[p].insert(at);
        }
    }

    // The first live cell at or after `c` (the header's length when there is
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

    // The first start of `p` at or after cell `from`, -1 when there is none.
    qsizetype find(int p, qsizetype from)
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

    // Marks the word at `c` as one to leave alone.
    void blank(qsizetype c)
    {
        m_u[c] = '\0';
        for (int p = 0; p < Question; ++p)
            m_starts[p].erase(c);
    }

    // Puts `text` in place of the live cells from `begin` up to `end`, which
    // are at least as many (decoding never lengthens a word). Returns the
    // cell just after the new text.
    qsizetype replace(qsizetype begin, qsizetype end, const QByteArray &text)
    {
        const qsizetype windowBegin = backOff(begin, 8);
        for (auto &starts : m_starts)
            starts.erase(starts.lower_bound(windowBegin), starts.lower_bound(end));
        qsizetype written = 0;
        qsizetype after = begin;
        for (qsizetype c = live(begin); c < end; c = live(c + 1)) {
            if (written < text.size()) {
                m_h[c] = text.at(written);
                const char ch = text.at(written);
                m_u[c] = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 0x20) : ch;
                ++written;
                after = c + 1;
            } else {
                drop(c);
            }
        }
        // Patterns that now start near the new text.
        for (qsizetype c = live(windowBegin); c < m_n && c < live(after); c = live(c + 1))
            for (int p = 0; p < PatternCount; ++p)
                if (matches(p, c))
                    m_starts[p].insert(c);
        return after;
    }

    // The live text without the cells in `removed` (sorted, disjoint ranges)
    // and without NUL characters.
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
            if (m_h.at(c) != '\0')
                out.append(m_h.at(c));
        }
        return out;
    }

private:
    static const QByteArray &pattern(int p)
    {
        static const QByteArray patterns[PatternCount] = {"=?ISO", "=?WINDOWS", "=?KOI8", "=?UTF-8", "?", "?="};
        return patterns[p];
    }

    bool matches(int p, qsizetype c)
    {
        const QByteArray &text = p >= Question ? m_h : m_u;
        const QByteArray &pat = pattern(p);
        for (qsizetype k = 0; k < pat.size(); ++k, c = live(c + 1))
            if (c >= m_n || text.at(c) != pat.at(k))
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
    std::set<qsizetype> m_starts[PatternCount];
};

}  // namespace

QByteArray THeaderDecoding::DecodeHeader(const QByteArray &header)
{
    HeaderCells cells(header);
    // Decoded text as sorted, disjoint ranges of cells (begin -> end); a
    // range end may be a dropped cell and stands for the next live one.
    std::map<qsizetype, qsizetype> decoded;
    bool koi = false;

    // The ISO words are taken first, then the others family by family; after
    // each word the ISO search goes on just after it.
    auto nextWord = [&](qsizetype isoFrom, int &family) -> qsizetype {
        family = HeaderCells::Iso;
        qsizetype p = cells.find(HeaderCells::Iso, isoFrom);
        for (int f = HeaderCells::Windows; p < 0 && f <= HeaderCells::Utf8; ++f) {
            family = f;
            p = cells.find(f, 0);
        }
        return p;
    };
    auto replaceWord = [&](qsizetype a, qsizetype e, const QByteArray &text) {
        // Ranges the word overlaps are joined with its decoded text.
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
    };

    int family = HeaderCells::Iso;
    qsizetype a = nextWord(0, family);
    while (a >= 0) {
        const qsizetype q1 = cells.find(HeaderCells::Question, cells.advance(a, 5));
        const qsizetype q2 = q1 < 0 ? -1 : cells.find(HeaderCells::Question, cells.advance(q1, 1));
        const qsizetype q3 = q2 < 0 ? -1 : cells.find(HeaderCells::WordEnd, cells.advance(q2, 1));
        const QByteArray charset = q1 < 0 ? QByteArray() : mail::upperAscii(cells.text(cells.advance(a, 2), q1));
        if (q3 < 0 || charset == "ISO-2022-JP") {
            // Left as it stands: broken, or a charset kept for the reader.
            cells.blank(a);
        } else {
            const char encoding = cells.at(cells.advance(q1, 1));
            const QByteArray payload = cells.text(cells.advance(q2, 1), q3);
            QByteArray bytes = (encoding == 'Q' || encoding == 'q') ? decodeQ(payload) : decodeB(payload);
            if (family == HeaderCells::Koi8) {
                bytes = KOI8ToWin1251(bytes);
                koi = true;
            } else if (family == HeaderCells::Utf8) {
                bytes = Utf8ToWin1251(bytes);
            }
            replaceWord(a, cells.advance(q3, 2), bytes);
        }
        a = nextWord(cells.advance(a, 1), family);
    }

    // White space between two decoded words goes, as between encoded words.
    QList<std::pair<qsizetype, qsizetype>> removed;
    qsizetype previousEnd = -1;
    for (const auto &[begin, end] : decoded) {
        const qsizetype gapBegin = previousEnd;
        const qsizetype gapEnd = cells.live(begin);
        previousEnd = cells.live(end);
        if (gapBegin < 0 || gapEnd <= gapBegin)
            continue;
        bool blank = true;
        for (qsizetype c = gapBegin; c < gapEnd && blank; c = cells.live(c + 1))
            blank = mail::isBlank(cells.at(c));
        if (blank)
            removed.append({gapBegin, gapEnd});
    }

    const QByteArray h = cells.result(removed);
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
