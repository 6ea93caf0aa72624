/*
 * Redirects descriptor 2 into a file in a private temporary folder from construction until text()
 * or destruction, then restores the saved descriptor. Flushing stderr before each switch keeps
 * buffered output on the side it was written for. release() acts once; later calls see m_saved of
 * -1 and return.
 */
#pragma once

// Catches what the program writes to stderr (file descriptor 2) while it
// lives; text() ends the capture and returns it.

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

class StderrCapture
{
public:
    StderrCapture()
    {
        fflush(stderr);
        m_saved = ::dup(2);
        m_file = ::open(QFile::encodeName(m_dir.filePath(QStringLiteral("stderr"))).constData(),
                        O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(m_file, 2);
    }
    ~StderrCapture() { release(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    QByteArray text()
    {
        release();
        QFile f(m_dir.filePath(QStringLiteral("stderr")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    void release()
    {
        if (m_saved < 0)
            return;
        fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        ::close(m_file);
        m_saved = -1;
    }

    QTemporaryDir m_dir;
    int m_saved = -1;
    int m_file = -1;
};
