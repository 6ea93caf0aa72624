/*
 * Implements the POP3 and SMTP clients on libcurl easy handles. Each command is one
 * curl_easy_perform on the handle kept in CurlSession, so libcurl reuses the open connection from
 * command to command. startTransfer resets and sets up the handle before each transfer, and detach
 * strips its stack pointers afterwards. Server answers come through the header callback into a
 * buffer, and bodies go through a Sink into memory or a file descriptor. On a failure the
 * connection is dropped by shutting its socket down before cleanup, so a POP3 server never sees
 * QUIT and forgets the session's deletions. OutgoingMail::toBytes builds the text that SmtpClient
 * uploads.
 */
#include "mail/mailtransport.h"

#include "mail/codec.h"
#include "mail/mailmessage.h"

#include <QDateTime>
#include <QLocale>
#include <QSysInfo>
#include <QUuid>

#include <curl/curl.h>
#include <cctype>
#include <cerrno>
#include <poll.h>
#include <unistd.h>
#include <cstring>
#include <sys/socket.h>

#include <mutex>

namespace vlm::mail {

namespace {

void initCurl()
{
    // curl_global_init is not thread-safe, so the once flag makes sure it runs a single time
    // however many sessions are created, even from several threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the data of a transfer goes: a buffer in memory, or a file
// descriptor, so that a mail of any size streams to disk. The callbacks
// never throw: a failure ends the transfer (libcurl reports a write error)
// and is kept here.
struct Sink {
    QByteArray *buffer = nullptr;
    int fd = -1;
    // Counts only chunks that were kept whole; a chunk that fails part way is not added.
    qint64 bytes = 0;
    int error = 0;       // errno of a failed write
    bool outOfMemory = false;
};

size_t sinkData(char *data, size_t size, size_t count, void *target)
{
    auto *sink = static_cast<Sink *>(target);
    const size_t n = size * count;
    if (sink->fd >= 0) {
        // Loops because write may take fewer bytes than asked; a write interrupted by a signal
        // (EINTR) is simply retried.
        for (size_t done = 0; done < n;) {
            const ssize_t w = ::write(sink->fd, data + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // A write that returns 0 makes no progress, so it is reported as a full disk
                // rather than looping forever.
                sink->error = w < 0 ? errno : ENOSPC;
                // Returning less than n makes libcurl stop the transfer with a write error;
                // performInto then replaces that error with the errno kept here.
                return 0;
            }
            done += static_cast<size_t>(w);
        }
    } else if (sink->buffer) {
        try {
            sink->buffer->append(data, static_cast<qsizetype>(n));
        } catch (...) {
            sink->outOfMemory = true;
            return 0;
        }
    }
    // With neither a descriptor nor a buffer, the data is counted and dropped.
    sink->bytes += static_cast<qint64>(n);
    return n;
}

size_t appendData(char *data, size_t size, size_t count, void *target)
{
    try {
        static_cast<QByteArray *>(target)->append(data, static_cast<qsizetype>(size * count));
    } catch (...) {
        // Returning 0 when the append throws (out of memory) stops the transfer instead of letting
        // the exception cross libcurl.
        return 0;
    }
    return size * count;
}

size_t discardData(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// After a transfer: the handle keeps its connection but no pointer into the
// caller's stack, since closing the connection later still reads answers.
void detach(CURL *curl)
{
    // The reset removes the error buffer, sink and upload pointers of the finished transfer but
    // keeps the cached connection. After the reset every callback is a discard, so answers read
    // later (during cleanup) touch no freed memory.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardData);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, discardData);
}

struct Upload {
    const QByteArray *data;
    qsizetype offset;
};

size_t readUpload(char *buffer, size_t size, size_t count, void *source)
{
    auto *upload = static_cast<Upload *>(source);
    const qsizetype room = static_cast<qsizetype>(size * count);
    // Copies at most what libcurl has room for. Once the offset reaches the end, n is 0, which
    // tells libcurl the upload is complete.
    const qsizetype n = std::min(room, upload->data->size() - upload->offset);
    memcpy(buffer, upload->data->constData() + upload->offset, static_cast<size_t>(n));
    upload->offset += n;
    return static_cast<size_t>(n);
}

// URL of a server built part by part, so that no setting can change what
// the URL means.
QByteArray serverUrl(const char *scheme, const ServerSettings &s, const QString &path, QString *error)
{
    CURLU *url = curl_url();
    QByteArray result;
    const QByteArray host = s.host.trimmed().toUtf8();
    const QByteArray port = QByteArray::number(s.port);
    const QByteArray p = "/" + path.toUtf8();
    if (curl_url_set(url, CURLUPART_SCHEME, scheme, 0) == CURLUE_OK
        && curl_url_set(url, CURLUPART_HOST, host.constData(), 0) == CURLUE_OK
        && curl_url_set(url, CURLUPART_PORT, port.constData(), 0) == CURLUE_OK
        && curl_url_set(url, CURLUPART_PATH, p.constData(), CURLU_URLENCODE) == CURLUE_OK) {
        char *text = nullptr;
        if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
            result = text;
            curl_free(text);
        }
    }
    curl_url_cleanup(url);
    // An empty result covers every failing part as well as a failed assembly.
    if (result.isEmpty() && error)
        *error = QStringLiteral("invalid server name or port");
    return result;
}

void setCommon(CURL *curl, const ServerSettings &s, const char *protocol)
{
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Only the one scheme is allowed, so the handle never speaks any other protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocol);
    // CURLUSESSL_TRY upgrades with STARTTLS when the server offers it and goes on in plain text
    // when it does not.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(s.connectTimeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(s.responseTimeoutSeconds));
    // A transfer that moves less than 1 byte a second for responseTimeoutSeconds is aborted, so a
    // stalled download ends even when the server is still connected.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.responseTimeoutSeconds));
    const QByteArray user = s.user.toUtf8();
    const QByteArray password = s.password.toUtf8();
    // Credentials are only set for a non-empty user. libcurl copies string options, so the local
    // arrays may go out of scope.
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
}

QString curlError(CURLcode code, const char *detail, const QByteArray &answer)
{
    QString text = QString::fromUtf8(*detail ? detail : curl_easy_strerror(code));
    const QByteArray line = answer.trimmed();
    // The answer is appended, cut to 200 bytes, only when it starts with a POP3 "-ERR" or with a 4
    // or 5 as an SMTP code does. A greeting or other "+OK" text is left out.
    if (line.startsWith("-ERR") || (line.size() >= 3 && line.at(0) >= '4' && line.at(0) <= '5'))
        text += QStringLiteral(" (server: %1)").arg(QString::fromUtf8(line.left(200)));
    return text;
}

// Closes a connection without the goodbye command, so that a POP3 server
// forgets the deletions of the session.
void closeSilently(CURL *curl, curl_socket_t socket)
{
    // Shutting the socket before cleanup makes the QUIT that curl_easy_cleanup would send fail to
    // reach the server.
    if (socket != CURL_SOCKET_BAD)
        ::shutdown(socket, SHUT_RDWR);
    curl_easy_cleanup(curl);
}

// True while the server keeps the session open. A POP3 server sends
// nothing between answers, so pending input here is its close (or a TLS
// close notice): an answer that ended with it may be cut short.
bool sessionAlive(curl_socket_t socket)
{
    if (socket == CURL_SOCKET_BAD)
        return false;
    pollfd p{socket, POLLIN, 0};
    // A poll result of 0 (nothing pending) or an error from poll counts as alive.
    if (::poll(&p, 1, 0) <= 0)
        return true;
    if (p.revents & (POLLHUP | POLLERR))
        return false;
    char byte = 0;
    // Pending data or end of file (recv returning 1 or 0) means the server has closed or is
    // closing. Only a readable socket that has nothing to read yet (EAGAIN) counts as alive.
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool validAddress(const QByteArray &address)
{
    if (address.isEmpty())
        return false;
    for (char c : address) {
        const auto b = static_cast<unsigned char>(c);
        // Control bytes, space, DEL and angle brackets are refused because the address is placed
        // between "<" and ">" in MAIL FROM, RCPT TO and the headers, where a CR or LF would end
        // the line early.
        if (b < 0x21 || b == 0x7F || c == '<' || c == '>')
            return false;
    }
    return true;
}

QByteArray headerSafe(const QByteArray &value)
{
    QByteArray out = value;
    // Turning CR and LF into spaces keeps each value on its own single header line.
    out.replace('\r', ' ');
    out.replace('\n', ' ');
    return out;
}

}  // namespace

// ---- Both sessions ----

CurlSession::CurlSession()
{
    initCurl();
}

CurlSession::~CurlSession()
{
    drop();
}

void CurlSession::drop()
{
    if (m_curl)
        closeSilently(static_cast<CURL *>(m_curl), static_cast<curl_socket_t>(m_socket));
    // Cleared after the close so that connected() reports false and a later transfer makes a new
    // handle.
    m_curl = nullptr;
    m_socket = -1;
}

void *CurlSession::startTransfer(const char *scheme, const QString &path, QByteArray *url)
{
    *url = serverUrl(scheme, m_settings, path, &m_error);
    // A bad address also drops any open connection; for POP3 that means pending deletions are
    // forgotten.
    if (url->isEmpty()) {
        drop();
        return nullptr;
    }
    if (!m_curl)
        m_curl = curl_easy_init();
    CURL *curl = static_cast<CURL *>(m_curl);
    curl_easy_reset(curl);
    setCommon(curl, m_settings, scheme);
    return curl;
}

// ---- POP3 ----

void Pop3Client::setSettings(const ServerSettings &settings)
{
    // The open connection belongs to the old server, so it is closed silently first; deletions
    // marked in it are lost.
    drop();
    m_settings = settings;
}

bool Pop3Client::perform(const QString &path, const char *command, bool wantBody, QByteArray *body, bool reconnectAllowed)
{
    QByteArray data;
    Sink sink;
    sink.buffer = &data;
    if (!performInto(path, command, wantBody, &sink, reconnectAllowed))
        return false;
    if (body)
        *body = data;
    return true;
}

bool Pop3Client::performInto(const QString &path, const char *command, bool wantBody, void *target, bool reconnectAllowed)
{
    auto *sink = static_cast<Sink *>(target);
    // Only connect may open a new session. Other commands on a dropped client fail rather than log
    // in again without the old session's marks.
    if (!m_curl && !reconnectAllowed) {
        m_error = QStringLiteral("not connected to the POP3 server");
        return false;
    }
    QByteArray url;
    CURL *curl = static_cast<CURL *>(startTransfer("pop3", path, &url));
    if (!curl)
        return false;
    char detail[CURL_ERROR_SIZE] = {0};
    m_lastAnswer.clear();
    m_refused = false;
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // With a null command and a message number as the path, libcurl sends RETR n. With "UIDL" and
    // path n it sends "UIDL n".
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, command);
    // Single-line answers have no body; their text reaches m_lastAnswer through the header
    // callback.
    curl_easy_setopt(curl, CURLOPT_NOBODY, wantBody ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, sinkData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendData);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &m_lastAnswer);
    const CURLcode code = curl_easy_perform(curl);
    long connects = 0;
    // NUM_CONNECTS is above 0 when this transfer had to open a new connection instead of reusing
    // the old one.
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    curl_socket_t socket = CURL_SOCKET_BAD;
    curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket);
    m_socket = static_cast<int>(socket);
    detach(curl);
    if (code != CURLE_OK) {
        m_error = curlError(code, detail, m_lastAnswer);
        // The sink's own failure says more than libcurl's generic write error, so it takes
        // precedence.
        if (sink->outOfMemory)
            m_error = QStringLiteral("out of memory");
        else if (sink->error != 0)
            m_error = QStringLiteral("cannot keep the data: %1").arg(QString::fromLocal8Bit(strerror(sink->error)));
        // The command's own answer comes first (libcurl may add QUIT's).
        m_refused = m_lastAnswer.trimmed().startsWith("-ERR");
        drop();
        return false;
    }
    // After QUIT the server closes by design, so the check is skipped for it.
    if (qstrcmp(command, "QUIT") != 0 && !sessionAlive(socket)) {
        // The server closed the connection; an answer that ended with it
        // may be cut short.
        m_error = QStringLiteral("the POP3 server closed the connection");
        drop();
        return false;
    }
    // connect passes reconnectAllowed so its first connection is accepted; for any later command a
    // new connection means the old session, and its deletions, are gone.
    if (connects > 0 && !reconnectAllowed) {
        // The server closed the session in between and a new one was
        // opened: the deletions of the old one are gone.
        m_error = QStringLiteral("the POP3 server closed the connection");
        drop();
        return false;
    }
    return true;
}

bool Pop3Client::connect()
{
    drop();
    m_capabilities.clear();
    if (!perform(QString(), "NOOP", false, nullptr, true))
        return false;
    // The answers of the log-in hold the server's answer to CAPA: one
    // capability a line between "+OK" and ".".
    bool listing = false;
    for (const QByteArray &line : m_lastAnswer.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l == ".") {
            listing = false;
        } else if (l.startsWith('+') || l.startsWith('-')) {
            // A status line opens a listing only while no capability has been stored. Example:
            // greeting "+OK ready", then "+OK list follows", "TOP", "UIDL", "." stores TOP and
            // UIDL; later "+OK" lines of the log-in start no listing.
            listing = l.startsWith("+OK") && m_capabilities.isEmpty();
        } else if (listing && !l.isEmpty()) {
            // Only the first word is kept, uppercased: "SASL PLAIN" becomes "SASL". offers
            // compares exactly, so callers must pass upper case.
            m_capabilities << l.split(' ').at(0).toUpper();
        }
    }
    return true;
}

int Pop3Client::messageCount()
{
    if (!perform(QString(), "STAT", false, nullptr, false))
        return -1;
    // The answer: "+OK <count> <size>".
    const QList<QByteArray> words = m_lastAnswer.simplified().split(' ');
    bool ok = false;
    // Example: "+OK 3 1200" gives 3. Any other shape leaves ok false.
    const int count = words.size() >= 2 && words.at(0) == "+OK" ? words.at(1).toInt(&ok) : -1;
    if (!ok || count < 0) {
        m_error = QStringLiteral("unexpected answer of the POP3 server to STAT");
        // An answer that cannot be read leaves the session state unknown, so it is dropped without
        // QUIT.
        drop();
        return -1;
    }
    return count;
}

bool Pop3Client::retrieve(int n, QByteArray *raw)
{
    if (n < 1) {
        m_error = QStringLiteral("invalid message number");
        return false;
    }
    return perform(QString::number(n), nullptr, true, raw, false);
}

bool Pop3Client::retrieveTo(int n, int fd, qint64 *bytes)
{
    *bytes = 0;
    if (n < 1) {
        m_error = QStringLiteral("invalid message number");
        return false;
    }
    Sink sink;
    sink.fd = fd;
    const bool ok = performInto(QString::number(n), nullptr, true, &sink, false);
    *bytes = sink.bytes;
    return ok;
}

bool Pop3Client::retrieve(int n, MailMessage &message)
{
    QByteArray raw;
    // Cleared first so that the message is empty after any failure, including a failed transfer.
    message.clear();
    if (!retrieve(n, &raw))
        return false;
    QString error;
    if (!message.parse(raw, &error)) {
        m_error = error;
        return false;
    }
    return true;
}

bool Pop3Client::uidl(int n, QByteArray *uid)
{
    if (n < 1) {
        m_error = QStringLiteral("invalid message number");
        return false;
    }
    if (!perform(QString::number(n), "UIDL", false, nullptr, false))
        return false;
    // The answer: "+OK <n> <unique id>".
    const QList<QByteArray> words = m_lastAnswer.simplified().split(' ');
    // The echoed number must match the request: "+OK 2 abc" for n = 2 gives "abc", but "+OK 3 abc"
    // is rejected.
    if (words.size() < 3 || words.at(0) != "+OK" || words.at(1) != QByteArray::number(n) || words.at(2).isEmpty()) {
        m_error = QStringLiteral("unexpected answer of the POP3 server to UIDL");
        drop();
        return false;
    }
    *uid = words.at(2);
    return true;
}

bool Pop3Client::uidlList(QMap<int, QByteArray> *ids)
{
    QByteArray listing;
    if (!perform(QString(), "UIDL", true, &listing, false))
        return false;
    // One line "<n> <unique id>" per message.
    ids->clear();
    for (const QByteArray &line : listing.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        // A blank line, such as one left after the last line end, is skipped.
        if (words.size() == 1 && words.at(0).isEmpty())
            continue;
        bool ok = false;
        const int n = words.at(0).toInt(&ok);
        // A single malformed line rejects the whole list and drops the session. A repeated number
        // keeps its last id.
        if (!ok || n < 1 || words.size() < 2 || words.at(1).isEmpty()) {
            m_error = QStringLiteral("unexpected answer of the POP3 server to UIDL");
            drop();
            return false;
        }
        ids->insert(n, words.at(1));
    }
    return true;
}

bool Pop3Client::deleteMessage(int n)
{
    if (n < 1) {
        m_error = QStringLiteral("invalid message number");
        return false;
    }
    // The mark takes effect only when disconnect gets the server's confirmation of QUIT.
    return perform(QString::number(n), "DELE", false, nullptr, false);
}

bool Pop3Client::disconnect()
{
    if (!m_curl)
        return true;
    const bool ok = perform(QString(), "QUIT", false, nullptr, false);
    // The socket is closed silently here even after QUIT, since the server has already ended the
    // session.
    drop();
    return ok;
}

// ---- outgoing mail ----

namespace {

QByteArray encodeSubject(const QByteArray &subject, const QByteArray &charset)
{
    // A subject that already holds "=?" is encoded too, so a reader does not take literal text for
    // an encoded word.
    bool plain = !subject.contains("=?");
    for (char c : subject) {
        const auto b = static_cast<unsigned char>(c);
        plain = plain && b >= 0x20 && b < 0x7F;
    }
    if (plain)
        return subject;
    // Encoded words of at most 45 bytes each, on folded lines.
    QByteArray out;
    // Example: 100 bytes become words of 45, 45 and 10 bytes, on three lines joined by CR LF and a
    // space.
    for (qsizetype i = 0; i < subject.size(); i += 45) {
        if (i > 0)
            out += "\r\n ";
        out += encodeWordB(charset, subject.mid(i, 45));
    }
    return out;
}

}  // namespace

QByteArray OutgoingMail::toBytes() const
{
    QByteArray out;
    const QDateTime now = QDateTime::currentDateTime();
    // The offset in minutes gives the zone: -16200 seconds is -270 minutes, written "-0430".
    const int offset = now.offsetFromUtc() / 60;
    const QByteArray zone = QString::asprintf("%c%02d%02d", offset < 0 ? '-' : '+', qAbs(offset) / 60, qAbs(offset) % 60).toLatin1();
    // The C locale keeps day and month names in English whatever the system locale is.
    out += "Date: " + QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1() + zone + "\r\n";
    out += "From: " + headerSafe(fromAddress) + "\r\n";
    if (!senderAddress.isEmpty())
        out += "Sender: " + headerSafe(senderAddress) + "\r\n";
    out += "To: " + headerSafe(recipient) + "\r\n";
    // A unique id in the sender's domain.
    const qsizetype at = fromAddress.lastIndexOf('@');
    QByteArray domain = at >= 0 ? headerSafe(fromAddress.mid(at + 1)) : QByteArray();
    domain.removeIf([](char c) { return c == '<' || c == '>' || c == ' ' || c == '@'; });
    if (domain.isEmpty())
        domain = "localhost";
    // Id128 gives 32 hex digits without braces or dashes.
    out += "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::Id128) + "@" + domain + ">\r\n";
    if (!autoSubmitted.isEmpty())
        out += "Auto-Submitted: " + headerSafe(autoSubmitted) + "\r\n";
    out += "Subject: " + encodeSubject(subject, charset) + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=\"" + headerSafe(charset) + "\"\r\n";
    out += "Content-Transfer-Encoding: quoted-printable\r\n";
    for (const auto &header : extraHeaders)
        out += headerSafe(header.first) + ": " + headerSafe(header.second) + "\r\n";
    if (!mailer.isEmpty())
        out += "X-Mailer: " + headerSafe(mailer) + "\r\n";
    out += "\r\n";
    out += encodeQuotedPrintable(body);
    // The final CR LF makes the body end with a line end whatever the encoded text ends with.
    out += "\r\n";
    return out;
}

// ---- SMTP ----

SmtpClient::~SmtpClient()
{
    disconnect();
}

void SmtpClient::setSettings(const ServerSettings &settings)
{
    disconnect();
    m_settings = settings;
}

void SmtpClient::disconnect()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL *>(m_curl));  // says QUIT
    m_curl = nullptr;
    m_socket = -1;
}

bool SmtpClient::connect()
{
    // A stale connection is closed without QUIT before the NOOP transfer logs in again.
    drop();
    return perform(nullptr);
}

bool SmtpClient::send(const OutgoingMail &mail)
{
    m_permanent = true;
    // Both flags are set before the checks so that a refused address counts as a permanent
    // refusal; perform clears them once a transfer runs.
    m_refused = true;
    if (!validAddress(mail.fromAddress)) {
        m_error = QStringLiteral("invalid sender address");
        return false;
    }
    if (!validAddress(mail.recipient)) {
        m_error = QStringLiteral("invalid recipient address");
        return false;
    }
    return perform(&mail);
}

bool SmtpClient::perform(const OutgoingMail *mail)
{
    // The host name we greet with.
    QString helo = QSysInfo::machineHostName();
    if (helo.isEmpty())
        helo = QStringLiteral("localhost");
    QByteArray url;
    // libcurl uses the path of an SMTP URL as the name in EHLO or HELO, so the host name goes
    // there.
    CURL *curl = static_cast<CURL *>(startTransfer("smtp", helo, &url));
    if (!curl)
        return false;
    if (!m_settings.user.isEmpty())
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    char detail[CURL_ERROR_SIZE] = {0};
    QByteArray answer;
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendData);
    // Body and header callbacks share one buffer, so every server line of the session is in order
    // for the scan below.
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);

    curl_slist *recipients = nullptr;
    QByteArray data;
    Upload upload{&data, 0};
    QByteArray from;
    // from, data and upload live on this stack; detach below removes libcurl's pointers to them
    // before they go out of scope.
    if (mail) {
        from = "<" + mail->fromAddress + ">";
        recipients = curl_slist_append(nullptr, QByteArray("<" + mail->recipient + ">").constData());
        data = mail->toBytes();
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "NOOP");
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    }
    const CURLcode code = curl_easy_perform(curl);
    curl_socket_t socket = CURL_SOCKET_BAD;
    curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket);
    m_socket = static_cast<int>(socket);
    detach(curl);
    // The recipient list is freed only after detach, once the handle no longer points to it.
    curl_slist_free_all(recipients);
    m_permanent = false;
    m_refused = false;
    if (code != CURLE_OK) {
        m_error = curlError(code, detail, answer);
        // The server's last refusal (4xx or 5xx) tells whether to try again.
        const QList<QByteArray> lines = answer.split('\n');
        // Scans from the last line back, so the final refusal decides. Example: "550 5.1.1 no such
        // user" gives permanent; "451 try later" gives temporary; a time-out with no such line
        // leaves both flags false.
        for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
            if (line->size() >= 3 && (line->at(0) == '4' || line->at(0) == '5') && std::isdigit(static_cast<unsigned char>(line->at(1)))
                && std::isdigit(static_cast<unsigned char>(line->at(2)))) {
                m_permanent = line->at(0) == '5';
                m_refused = true;
                break;
            }
        }
        drop();
        return false;
    }
    return true;
}

}  // namespace vlm::mail
