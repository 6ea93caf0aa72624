/*
 * Runs a loopback TCP server on its own thread: the constructor binds and starts run(), which
 * takes one connection at a time and hands it to serve(). serve() splits input at CRLF, records
 * each line under m_mutex and answers by the first matching rule. The destructor sets m_stop and
 * shuts the listening socket to wake accept4, then joins.
 */
#pragma once

// A scripted mail server for tests, on loopback.

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>

#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A scripted mail server on loopback, for answers that real servers do not
// give on demand. It greets, then answers each command line with the
// answer of the first rule whose prefix matches (or the default). An
// answer ending in "<close>" drops the connection after its text; "<stall>"
// never answers; an answer starting with "<once>" is given once, then its
// rule goes.
class FakeServer
{
public:
    using Rules = QList<QPair<QByteArray, QByteArray>>;

    // Binding to port 0 lets the system choose a free port; port stays 0 if binding, listening or
    // querying fails, and the thread is started either way.
    FakeServer(const QByteArray &greeting, const QByteArray &fallback, const Rules &rules)
        : m_greeting(greeting), m_fallback(fallback), m_rules(rules)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(m_listen, 4) == 0
            && ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    // A serving connection notices m_stop within one 100 ms poll; join comes before close so the
    // thread never uses a closed descriptor.
    ~FakeServer()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    // Returns a copy, so the caller can read it while the thread keeps appending.
    QList<QByteArray> commands() const
    {
        QMutexLocker lock(&m_mutex);
        return m_commands;
    }

    int port = 0;

private:
    // Polls in 100 ms slices so a stop is seen promptly; a hang-up also counts as readable, and
    // the following recv then returns 0.
    bool waitReadable(int fd)
    {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, 100);
            if (n > 0)
                return true;
            if (n < 0)
                return false;
        }
        return false;
    }
    void serve(int fd)
    {
        auto sendText = [fd](const QByteArray &text) { return ::send(fd, text.constData(), text.size(), MSG_NOSIGNAL) >= 0; };
        sendText(m_greeting);
        QByteArray buffer;
        while (waitReadable(fd)) {
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            buffer.append(chunk, n);
            qsizetype eol;
            // A chunk may hold several lines or part of one; an unfinished line waits in buffer
            // for the next read.
            while ((eol = buffer.indexOf("\r\n")) >= 0) {
                const QByteArray line = buffer.left(eol);
                buffer.remove(0, eol + 2);
                {
                    QMutexLocker lock(&m_mutex);
                    m_commands.append(line);
                }
                QByteArray answer = m_fallback;
                {
                    QMutexLocker lock(&m_mutex);
                    // Rules are tried in order and only the first matching prefix answers; an
                    // empty prefix matches every line.
                    for (qsizetype i = 0; i < m_rules.size(); ++i) {
                        if (line.startsWith(m_rules.at(i).first)) {
                            answer = m_rules.at(i).second;
                            if (answer.startsWith("<once>")) {
                                answer.remove(0, 6);
                                m_rules.removeAt(i);
                            }
                            break;
                        }
                    }
                }
                // Reads and discards input without answering until the client closes or a stop is
                // requested.
                if (answer == "<stall>") {
                    while (waitReadable(fd)) {
                        if (::recv(fd, chunk, sizeof chunk, 0) <= 0)
                            return;
                    }
                    return;
                }
                const bool close = answer.endsWith("<close>");
                if (close)
                    answer.chop(7);
                sendText(answer);
                if (close)
                    return;
            }
        }
    }
    void run()
    {
        while (!m_stop) {
            // Clients are served one after another; any accept error, including the one shutdown
            // causes, ends the thread.
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            serve(fd);
            ::close(fd);
        }
    }

    QByteArray m_greeting;
    QByteArray m_fallback;
    Rules m_rules;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Guards m_commands and m_rules between the server thread and commands(); mutable so the const
    // commands() can lock it.
    mutable QMutex m_mutex;
    QList<QByteArray> m_commands;
};

