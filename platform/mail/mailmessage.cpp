#include "mail/mailmessage.h"

#include "mail/codec.h"

#include <QFile>
#include <QMap>

// GLib uses "signals" as a name; Qt defines it as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace vlm::mail {

namespace {

void initGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

template<typename T>
struct GObjectPtr {
    T *p = nullptr;
    explicit GObjectPtr(T *o) : p(o) {}
    ~GObjectPtr()
    {
        if (p)
            g_object_unref(p);
    }
    GObjectPtr(const GObjectPtr &) = delete;
    GObjectPtr &operator=(const GObjectPtr &) = delete;
};

// Joins folded header lines and trims the value.
QByteArray unfold(const char *raw)
{
    QByteArray v(raw ? raw : "");
    v.replace("\r\n", "\n");
    QByteArray out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v.at(i) == '\n')
            continue;
        out.append(v.at(i));
    }
    return out.trimmed();
}

// Raw value of the first header `name` of an object, unfolded; null when
// the header is missing.
QByteArray rawHeader(GMimeObject *object, const char *name)
{
    GMimeHeaderList *list = g_mime_object_get_header_list(object);
    const int count = g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(list, i);
        if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) == 0) {
            const QByteArray value = unfold(g_mime_header_get_raw_value(header));
            return value.isNull() ? QByteArray("") : value;
        }
    }
    return {};
}

QByteArray headerLines(GMimeObject *object)
{
    GMimeHeaderList *list = g_mime_object_get_header_list(object);
    const int count = g_mime_header_list_get_count(list);
    QByteArray lines;
    for (int i = 0; i < count; ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(list, i);
        if (!lines.isEmpty())
            lines += "\r\n";
        lines += g_mime_header_get_name(header);
        lines += ": ";
        lines += unfold(g_mime_header_get_raw_value(header));
    }
    return lines;
}

// True for the charsets whose words the message object decodes itself.
bool isCodePageCharset(const QByteArray &charset)
{
    const CharsetFamily family = charsetFamily(charset);
    return family == CharsetFamily::Iso || family == CharsetFamily::Windows;
}

QByteArray unquoteString(const QByteArray &s)
{
    QByteArray t = s.trimmed();
    if (t.size() < 2 || !t.startsWith('"') || !t.endsWith('"'))
        return t;
    QByteArray out;
    for (qsizetype i = 1; i < t.size() - 1; ++i) {
        if (t.at(i) == '\\' && i + 1 < t.size() - 1)
            ++i;
        out.append(t.at(i));
    }
    return out;
}

// What a function wrote into a memory stream.
template<typename Write>
QByteArray written(Write write)
{
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
    write(stream.p);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.p));
    return QByteArray(reinterpret_cast<const char *>(bytes->data), static_cast<qsizetype>(bytes->len));
}

QByteArray partContent(GMimePart *part)
{
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return {};
    return written([wrapper](GMimeStream *out) { g_mime_data_wrapper_write_to_stream(wrapper, out); });
}

// The content of a part as the mail holds it, transfer encoding and all.
QByteArray encodedContent(GMimePart *part)
{
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    GMimeStream *source = wrapper ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
    if (!source)
        return {};
    g_mime_stream_reset(source);
    const QByteArray bytes = written([source](GMimeStream *out) { g_mime_stream_write_to_stream(source, out); });
    g_mime_stream_reset(source);
    return bytes;
}

// Whether a part's Base64 content decodes without dropping anything
// (Base64Check), read in pieces, so that a large file is not copied for it.
bool validBase64(GMimePart *part)
{
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    GMimeStream *source = wrapper ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
    if (!source)
        return true;
    g_mime_stream_reset(source);
    Base64Check check;
    char buffer[65536];
    gssize n;
    while (check.valid() && (n = g_mime_stream_read(source, buffer, sizeof buffer)) > 0)
        check.feed(buffer, n);
    g_mime_stream_reset(source);
    return check.valid();
}

// An object written out as the mail holds it: with CR LF line ends when
// the mail has them (the parser reads either).
QByteArray objectBytes(GMimeObject *object, bool crlf)
{
    GMimeFormatOptions *options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, crlf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
    const QByteArray bytes =
        written([object, options](GMimeStream *out) { g_mime_object_write_to_stream(object, options, out); });
    g_mime_format_options_free(options);
    return bytes;
}

void collectParts(GMimeObject *object, bool crlf, QList<MailPart> *parts, QStringList *warnings)
{
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            collectParts(g_mime_multipart_get_part(multipart, i), crlf, parts, warnings);
        const char *prologue = g_mime_multipart_get_prologue(multipart);
        if (count == 0 && prologue && *prologue) {
            // The parser stops at its nesting limit (or the parts never
            // begin): what lies below is kept as it stands, as a file.
            MailPart rest;
            rest.kind = MailPart::Attachment;
            rest.headers = headerLines(object);
            rest.fileName = "nested.eml";
            rest.body = prologue;
            // The parser hands the text out with LF line ends.
            if (crlf) {
                QByteArray lines;
                lines.reserve(rest.body.size() + rest.body.size() / 16);
                for (qsizetype i = 0; i < rest.body.size(); ++i) {
                    if (rest.body.at(i) == '\n' && (i == 0 || rest.body.at(i - 1) != '\r'))
                        lines.append('\r');
                    lines.append(rest.body.at(i));
                }
                rest.body = lines;
            }
            parts->append(rest);
            warnings->append(QStringLiteral("MIME parts nested too deep or never started are kept as received in %1")
                                 .arg(QLatin1String(rest.fileName)));
        }
        return;
    }
    MailPart part;
    part.headers = headerLines(object);
    const QByteArray disposition = rawHeader(object, "Content-Disposition");
    const QByteArray type = rawHeader(object, "Content-Type");
    part.fileName = headerParameter(disposition, "filename");
    if (part.fileName.isEmpty())
        part.fileName = headerParameter(type, "name");
    const bool attachment = upperAscii(disposition).startsWith("ATTACHMENT");
    if (GMIME_IS_MESSAGE_PART(object)) {
        // An attached mail is a file of its own.
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        part.kind = MailPart::Attachment;
        part.body = inner ? objectBytes(GMIME_OBJECT(inner), crlf) : QByteArray();
    } else if (GMIME_IS_PART(object)) {
        part.kind = (attachment || !part.fileName.isEmpty()) ? MailPart::Attachment : MailPart::Text;
        part.body = partContent(GMIME_PART(object));
        if (g_mime_part_get_content_encoding(GMIME_PART(object)) == GMIME_CONTENT_ENCODING_BASE64) {
            if (!validBase64(GMIME_PART(object))) {
                // Decoding would drop what is not Base64: keep it as received.
                part.body = encodedContent(GMIME_PART(object));
                warnings->append(QStringLiteral("the part %1 is not valid Base64 and is kept as received")
                                     .arg(part.fileName.isEmpty() ? QStringLiteral("of text")
                                                                   : QString::fromLatin1(part.fileName)));
            }
        }
    } else {
        return;
    }
    parts->append(part);
}

}  // namespace

QByteArray decodeCodePageWords(const QByteArray &value)
{
    QByteArray out;
    out.reserve(value.size());
    qsizetype i = 0;
    bool afterWord = false;
    EncodedWord word;
    while (i < value.size() && findEncodedWord(value, i, &word)) {
        QByteArray decoded;
        if (isCodePageCharset(word.charset) && decodePayload(word, &decoded)) {
            const QByteArray gap = value.mid(i, word.begin - i);
            bool blank = afterWord;
            for (char c : gap)
                blank = blank && isBlank(c);
            if (!blank)
                out += gap;
            out += decoded;
            afterWord = true;
            i = word.end;
        } else {
            // Left for the reader; a word may still start inside it.
            out += value.mid(i, word.begin + 2 - i);
            afterWord = false;
            i = word.begin + 2;
        }
    }
    out += value.mid(i);
    return out;
}

void parseMailbox(const QByteArray &value, QByteArray *name, QByteArray *address)
{
    QByteArray display;
    QByteArray bare;
    QByteArray comment;
    QByteArray angle;
    bool inQuote = false;
    bool inAngle = false;
    bool hadAngle = false;
    int depth = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (depth > 0) {
            if (c == '\\' && i + 1 < value.size()) {
                comment.append(value.at(++i));
            } else if (c == '(') {
                ++depth;
                comment.append(c);
            } else if (c == ')') {
                if (--depth > 0)
                    comment.append(c);
            } else {
                comment.append(c);
            }
            continue;
        }
        if (inQuote) {
            display.append(c);
            bare.append(c);
            if (c == '\\' && i + 1 < value.size()) {
                display.append(value.at(i + 1));
                bare.append(value.at(++i));
            } else if (c == '"') {
                inQuote = false;
            }
            continue;
        }
        if (inAngle) {
            if (c == '>')
                break;
            angle.append(c);
            continue;
        }
        if (c == '"') {
            inQuote = true;
            display.append(c);
            bare.append(c);
        } else if (c == '(') {
            depth = 1;
            if (!comment.isEmpty())
                comment.append(' ');
        } else if (c == '<') {
            inAngle = true;
            hadAngle = true;
        } else if (c == ',' || c == ';') {
            break;
        } else {
            display.append(c);
            bare.append(c);
        }
    }
    if (hadAngle) {
        *address = angle.trimmed();
        *name = decodeCodePageWords(unquoteString(display.trimmed()));
    } else {
        *address = bare.trimmed();
        *name = decodeCodePageWords(comment.trimmed());
    }
}

QByteArray headerParameter(const QByteArray &value, const QByteArray &name)
{
    // Split the value into parameters at ";" outside quoted strings.
    QList<QByteArray> params;
    QByteArray current;
    bool inQuote = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (inQuote && c == '\\' && i + 1 < value.size()) {
            current.append(c);
            current.append(value.at(++i));
            continue;
        }
        if (c == '"')
            inQuote = !inQuote;
        if (c == ';' && !inQuote) {
            params.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    params.append(current);
    params.removeFirst();  // the type or disposition itself

    const QByteArray wanted = upperAscii(name);
    QByteArray plain;
    bool havePlain = false;
    QByteArray extended;
    bool haveExtended = false;
    QMap<int, QPair<bool, QByteArray>> pieces;  // RFC 2231 continuations
    for (const QByteArray &param : std::as_const(params)) {
        const qsizetype eq = param.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = upperAscii(param.left(eq).trimmed());
        const QByteArray val = param.mid(eq + 1).trimmed();
        if (key == wanted) {
            if (!havePlain) {
                plain = unquoteString(val);
                havePlain = true;
            }
        } else if (key == wanted + "*") {
            if (!haveExtended) {
                extended = unquoteString(val);
                haveExtended = true;
            }
        } else if (key.startsWith(wanted + "*")) {
            QByteArray index = key.mid(wanted.size() + 1);
            const bool encoded = index.endsWith('*');
            if (encoded)
                index.chop(1);
            bool ok = false;
            const int n = index.toInt(&ok);
            if (ok && n >= 0 && n < 1000 && !pieces.contains(n))
                pieces.insert(n, {encoded, unquoteString(val)});
        }
    }

    auto finish = [](const QByteArray &charset, const QByteArray &bytes) -> QByteArray {
        if (charset.isEmpty())
            return decodeCodePageWords(bytes);
        if (isCodePageCharset(charset))
            return bytes;
        // UTF-8 and KOI8 names stay encoded words: the gateway decodes those
        // (and notes KOI8 text); names in other charsets are converted here.
        const CharsetFamily family = charsetFamily(charset);
        if (family == CharsetFamily::Utf8 || family == CharsetFamily::Koi8)
            return encodeWordB(charset, bytes);
        return toWindows1251(bytes, charset);
    };
    if (!havePlain && !haveExtended && pieces.contains(0)) {
        QByteArray charset;
        QByteArray bytes;
        for (int n = 0; pieces.contains(n); ++n) {
            QByteArray piece = pieces.value(n).second;
            if (!pieces.value(n).first) {
                bytes += piece;
                continue;
            }
            if (n == 0) {
                const qsizetype a = piece.indexOf('\'');
                const qsizetype b = a < 0 ? -1 : piece.indexOf('\'', a + 1);
                if (b >= 0) {
                    charset = piece.left(a);
                    piece = piece.mid(b + 1);
                }
            }
            bytes += decodePercent(piece);
        }
        return finish(charset, bytes);
    }
    if (haveExtended) {
        const qsizetype a = extended.indexOf('\'');
        const qsizetype b = a < 0 ? -1 : extended.indexOf('\'', a + 1);
        if (b < 0)
            return decodePercent(extended);
        return finish(extended.left(a), decodePercent(extended.mid(b + 1)));
    }
    return decodeCodePageWords(plain);
}

bool MailPart::saveToFile(const QString &path, QString *error) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(body) != body.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

MailMessage::MailMessage() : m_contentType("text/plain")
{
    initGMime();
}

void MailMessage::clear()
{
    m_subject.clear();
    m_fromAddress.clear();
    m_fromName.clear();
    m_messageId.clear();
    m_autoSubmitted.clear();
    m_precedence.clear();
    m_parts.clear();
    m_warnings.clear();
}

void MailMessage::setContentType(const QByteArray &contentType)
{
    m_contentType = contentType;
}

namespace {

// A mail whose first line ends with a bare CR uses CR alone as line end:
// every bare CR becomes CR LF. NUL characters in the header block would
// cut header values: they are removed. `warnings` tells about both.
QByteArray mendedMail(const QByteArray &raw, QStringList *warnings)
{
    QByteArray mail = raw;
    const qsizetype firstBreak = raw.indexOf('\r');
    const qsizetype firstLf = raw.indexOf('\n');
    if (firstBreak >= 0 && (firstLf < 0 || firstBreak < firstLf) && firstBreak + 1 < raw.size() && raw.at(firstBreak + 1) != '\n') {
        QByteArray out;
        out.reserve(raw.size() + raw.size() / 32);
        for (qsizetype i = 0; i < raw.size(); ++i) {
            out.append(raw.at(i));
            if (raw.at(i) == '\r' && (i + 1 >= raw.size() || raw.at(i + 1) != '\n'))
                out.append('\n');
        }
        mail = out;
        warnings->append(QStringLiteral("lines end with a bare CR; they were read as line ends"));
    }
    // A line of the header block that is neither a header field nor the
    // continuation of one starts the text: a blank line goes before it.
    qsizetype headerEnd = mail.size();
    bool afterField = false;
    for (qsizetype begin = 0; begin < mail.size();) {
        qsizetype end = mail.indexOf('\n', begin);
        end = end < 0 ? mail.size() : end + 1;
        qsizetype length = end - begin;
        while (length > 0 && (mail.at(begin + length - 1) == '\n' || mail.at(begin + length - 1) == '\r'))
            --length;
        if (length == 0) {
            headerEnd = begin;
            break;
        }
        const char first = mail.at(begin);
        if ((first == ' ' || first == '\t') && afterField) {
            begin = end;
            continue;
        }
        qsizetype colon = begin;
        while (colon < begin + length && static_cast<unsigned char>(mail.at(colon)) > 32
               && static_cast<unsigned char>(mail.at(colon)) < 127 && mail.at(colon) != ':')
            ++colon;
        qsizetype afterName = colon;
        while (afterName < begin + length && isBlank(mail.at(afterName)))
            ++afterName;
        if (colon > begin && afterName < begin + length && mail.at(afterName) == ':') {
            afterField = true;
            begin = end;
            continue;
        }
        if (begin > 0) {
            const bool crlf = end - begin - length == 2 || (begin >= 2 && mail.at(begin - 2) == '\r');
            mail.insert(begin, crlf ? "\r\n" : "\n");
            headerEnd = begin;
            warnings->append(QStringLiteral("lines that follow the headers without a blank line start the text"));
        } else {
            headerEnd = 0;
        }
        break;
    }
    if (mail.left(headerEnd).contains('\0')) {
        QByteArray head = mail.left(headerEnd);
        head.removeIf([](char c) { return c == '\0'; });
        mail = head + mail.mid(headerEnd);
        warnings->append(QStringLiteral("NUL characters in the headers were removed"));
    }
    return mail;
}


// How much of a mail the parser takes: header fields of one header block,
// parts, and entities nested in each other. What lies beyond is kept as it
// stands in one file, so that memory stays bounded by the mail's size.
constexpr int MaxHeaderFields = 1000;
constexpr int MaxParts = 1000;
constexpr int MaxNesting = 20;

bool endsLinesWithCrLf(const QByteArray &mail)
{
    const qsizetype lf = mail.indexOf('\n');
    return lf > 0 && mail.at(lf - 1) == '\r';
}

// Reads a mail line by line and finds the first line beyond a limit. Only
// the start of a long line is looked at.
class LimitScanner
{
public:
    // Feeds the line that starts at `offset`; false when the mail is cut
    // before this line.
    bool feed(const QByteArray &line, qint64 offset)
    {
        QByteArray text = line;
        while (text.endsWith('\n') || text.endsWith('\r'))
            text.chop(1);
        if (m_inHeader) {
            if (text.isEmpty()) {
                endHeader();
                return true;
            }
            if (isBlank(text.at(0))) {
                if (m_inContentType && m_contentType.size() < 8192)
                    m_contentType += ' ' + text.trimmed();
                return true;
            }
            if (++m_fields > MaxHeaderFields)
                return cut(offset, QStringLiteral("more than %1 header fields").arg(MaxHeaderFields));
            m_inContentType = upperAscii(text.left(13)) == "CONTENT-TYPE:";
            if (m_inContentType)
                m_contentType = text.mid(13).trimmed();
            return true;
        }
        if (!text.startsWith("--") || m_boundaries.isEmpty())
            return true;
        for (qsizetype level = m_boundaries.size() - 1; level >= 0; --level) {
            const QByteArray &boundary = m_boundaries.at(level);
            if (boundary.isEmpty() || !text.startsWith("--" + boundary))
                continue;
            const QByteArray after = text.mid(boundary.size() + 2).trimmed();
            if (after == "--") {
                m_boundaries.resize(level);
                return true;
            }
            if (!after.isEmpty())
                continue;
            m_boundaries.resize(level + 1);
            if (++m_parts > MaxParts)
                return cut(offset, QStringLiteral("more than %1 parts").arg(MaxParts));
            startHeader();
            return true;
        }
        return true;
    }

    qint64 cutAt() const { return m_cutAt; }
    QString reason() const { return m_reason; }
    // What closes the mail when it is cut: the end of the header block
    // and of each open multipart.
    QByteArray closing() const
    {
        QByteArray text = m_inHeader ? "\r\n" : "";
        for (qsizetype level = m_boundaries.size() - 1; level >= 0; --level)
            if (!m_boundaries.at(level).isEmpty())
                text += "\r\n--" + m_boundaries.at(level) + "--\r\n";
        return text;
    }

private:
    void startHeader()
    {
        m_inHeader = true;
        m_fields = 0;
        m_contentType.clear();
        m_inContentType = false;
    }
    void endHeader()
    {
        m_inHeader = false;
        const QByteArray type = upperAscii(m_contentType);
        if (type.startsWith("MULTIPART/")) {
            const QByteArray boundary = headerParameter(m_contentType, "boundary");
            if (!boundary.isEmpty())
                m_boundaries.append(boundary);
        } else if (type.startsWith("MESSAGE/RFC822") || type.startsWith("MESSAGE/GLOBAL")) {
            // An attached mail: its own header block follows.
            m_boundaries.append(QByteArray());
            startHeader();
        }
        if (m_boundaries.size() > MaxNesting)
            m_pendingDepthCut = true;
    }
    bool cut(qint64 offset, const QString &why)
    {
        m_cutAt = offset;
        m_reason = why;
        return false;
    }

public:
    // True when the entity just begun nests too deep: the mail is cut at
    // the next line.
    bool tooDeep() const { return m_pendingDepthCut; }
    void cutForDepth(qint64 offset)
    {
        // The entity that nests too deep keeps its headers; its body goes.
        m_boundaries.removeLast();
        m_inHeader = false;
        cut(offset, QStringLiteral("parts nested too deep (more than %1 levels)").arg(MaxNesting));
    }

private:
    QList<QByteArray> m_boundaries;  // open multiparts, outermost first; empty: an attached mail
    bool m_inHeader = true;
    int m_fields = 0;
    int m_parts = 0;
    QByteArray m_contentType;
    bool m_inContentType = false;
    bool m_pendingDepthCut = false;
    qint64 m_cutAt = -1;
    QString m_reason;
};

// Runs the scanner over a mail in memory; true when it must be cut.
bool scanLimits(const QByteArray &mail, LimitScanner *scanner)
{
    for (qsizetype begin = 0; begin < mail.size();) {
        qsizetype end = mail.indexOf('\n', begin);
        end = end < 0 ? mail.size() : end + 1;
        if (scanner->tooDeep()) {
            scanner->cutForDepth(begin);
            return true;
        }
        if (!scanner->feed(QByteArray::fromRawData(mail.constData() + begin, std::min<qsizetype>(end - begin, 8192)), begin))
            return true;
        begin = end;
    }
    return false;
}

// The same for a mail in a file, read in pieces.
bool scanLimits(QFile &file, LimitScanner *scanner)
{
    QByteArray line;
    qint64 lineStart = 0;
    qint64 offset = 0;
    bool full = false;  // the line is longer than what is kept of it
    char buffer[65536];
    qint64 n;
    while ((n = file.read(buffer, sizeof buffer)) > 0) {
        for (qint64 i = 0; i < n; ++i) {
            if (!full) {
                line.append(buffer[i]);
                full = line.size() >= 8192;
            }
            if (buffer[i] != '\n')
                continue;
            if (scanner->tooDeep()) {
                scanner->cutForDepth(lineStart);
                return true;
            }
            if (!scanner->feed(line, lineStart))
                return true;
            line.clear();
            full = false;
            lineStart = offset + i + 1;
        }
        offset += n;
    }
    if (scanner->tooDeep()) {
        scanner->cutForDepth(lineStart);
        return true;
    }
    return !line.isEmpty() && !scanner->feed(line, lineStart);
}

}  // namespace

bool MailMessage::parse(const QByteArray &input, QString *error)
{
    clear();
    QByteArray raw = mendedMail(input, &m_warnings);
    m_crlf = endsLinesWithCrLf(raw);
    LimitScanner limits;
    MailPart rest;
    if (scanLimits(raw, &limits)) {
        // The parser takes the mail up to the limit; the rest is a file.
        rest.kind = MailPart::Attachment;
        rest.fileName = "rest.eml";
        rest.headers = "Content-Type: message/rfc822\r\nContent-Disposition: attachment; filename=\"rest.eml\"";
        rest.body = raw.mid(limits.cutAt());
        raw.truncate(limits.cutAt());
        raw += limits.closing();
    }
    bool parsed;
    {
        GObjectPtr<GMimeStream> stream(
            g_mime_stream_mem_new_with_buffer(raw.constData(), static_cast<gsize>(raw.size())));
        raw = QByteArray();
        parsed = parseStream(stream.p, error);
    }
    if (parsed && limits.cutAt() >= 0) {
        m_parts.append(rest);
        m_warnings.append(QStringLiteral("the mail has %1; from there on it is kept as received in rest.eml")
                              .arg(limits.reason()));
    }
    return parsed;
}

bool MailMessage::parseFile(const QString &path, QString *error)
{
    clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Whether the mail needs mending shows in its first line and its
    // header block; only such a mail is read whole.
    const QByteArray head = file.read(1 << 20);
    QStringList findings;
    mendedMail(head, &findings);
    const bool headerSeen = file.atEnd() || head.contains("\n\r\n") || head.contains("\n\n");
    m_crlf = endsLinesWithCrLf(head);
    LimitScanner limits;
    file.seek(0);
    if (!findings.isEmpty() || !headerSeen || scanLimits(file, &limits)) {
        file.seek(0);
        return parse(file.readAll(), error);
    }
    const int fd = ::dup(file.handle());
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    // The parser reads the file as it goes; content is decoded part by part.
    GObjectPtr<GMimeStream> stream(g_mime_stream_fs_new(fd));
    return parseStream(stream.p, error);
}

bool MailMessage::parseStream(void *source, QString *error)
{
    GMimeStream *input = static_cast<GMimeStream *>(source);
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(input));
    g_mime_parser_set_format(parser.p, GMIME_FORMAT_MESSAGE);
    GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.p, nullptr));
    if (!message.p) {
        if (error)
            *error = QStringLiteral("the mail could not be parsed");
        return false;
    }
    GMimeObject *top = GMIME_OBJECT(message.p);
    m_subject = decodeCodePageWords(rawHeader(top, "Subject"));
    parseMailbox(rawHeader(top, "From"), &m_fromName, &m_fromAddress);
    m_messageId = rawHeader(top, "Message-ID");
    m_autoSubmitted = rawHeader(top, "Auto-Submitted");
    m_precedence = rawHeader(top, "Precedence");

    GMimeObject *body = g_mime_message_get_mime_part(message.p);
    if (!body)
        return true;
    const bool typed = !rawHeader(top, "Content-Type").isNull() || !rawHeader(body, "Content-Type").isNull();
    if (!typed && !m_contentType.isEmpty()) {
        // A mail that names no type: read it as the type set beforehand.
        GMimeContentType *type = g_mime_content_type_parse(nullptr, m_contentType.constData());
        if (type) {
            g_mime_object_set_content_type(body, type);
            g_object_unref(type);
        }
    }
    collectParts(body, m_crlf, &m_parts, &m_warnings);
    return true;
}

}  // namespace vlm::mail
