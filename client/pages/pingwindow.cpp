// Ping of a configuration item's host, shown in a window of the client.
#include "pages/pingwindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "windowregistry.h"

#include <csignal>
#include <sys/types.h>

namespace vlm {

// The registered window is created for localhost; this expression does not call start.
VLM_REGISTER_WINDOW(TfrmPing, new TfrmPing(QStringLiteral("localhost")));

// Tries the IPv6 shape first and falls back to the host-name pattern. For example, "fe80::1"
// matches the IPv6 shape with two colons and is accepted.
bool isPingableHost(const QString &host)
{
    if (host.isEmpty())
        return false;
    // An IPv6 address: hexadecimal groups and colons, perhaps ending in
    // an IPv4 address.
    static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f]*:[0-9A-Fa-f:.]*$"));
    // 45 characters is the longest textual IPv6 form, with an IPv4 tail included. Text of this
    // shape is judged only here, so "a:b", with one colon, is refused without trying the name
    // pattern.
    if (host.size() <= 45 && ipv6.match(host).hasMatch())
        return host.count(QLatin1Char(':')) >= 2;
    // 253 is the longest DNS name in text. Each label is held to 63 characters: up to 61 in the
    // middle plus its two end characters.
    if (host.size() > 253)
        return false;
    // A host name; a dotted IPv4 address is one as well.
    static const QRegularExpression name(QStringLiteral(
        "^(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?$"));
    // Every label must start with a letter or digit, so a host such as "-c" is refused. One
    // trailing dot is allowed.
    return name.match(host).hasMatch();
}

QStringList pingArguments(const QString &host)
{
    // "-c 4" sends four echo requests. "--" ends the options, so the host is read as an operand.
    return {QStringLiteral("-c"), QStringLiteral("4"), QStringLiteral("--"), host};
}

// Builds the window only; start must be called to run ping. Output and errors share one channel,
// so they appear in order in one box.
TfrmPing::TfrmPing(const QString &host, QWidget *parent, const QString &program)
    : QDialog(parent), m_host(host), m_program(program)
{
    setObjectName(QStringLiteral("frmPing"));
    setWindowTitle(QStringLiteral("Ping"));
    // Closing deletes the window, and the destructor kills a ping that is still running.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(520, 300);

    mOutput = new QPlainTextEdit(this);
    mOutput->setObjectName(QStringLiteral("mOutput"));
    mOutput->setReadOnly(true);
    mOutput->setFont(QFont(QStringLiteral("monospace")));
    bStop = new QPushButton(QStringLiteral("Стоп"), this);
    bStop->setObjectName(QStringLiteral("bStop"));
    bClose = new QPushButton(QStringLiteral("Закрыть"), this);
    bClose->setObjectName(QStringLiteral("bClose"));
    bStop->setEnabled(false);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bStop);
    buttons->addWidget(bClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(mOutput, 1);
    layout->addLayout(buttons);

    m_process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_process, &QProcess::readyRead, this, &TfrmPing::readOutput);
    connect(&m_process, &QProcess::finished, this, &TfrmPing::finished);
    // Only FailedToStart writes the process's error text into the box and disables Stop.
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            mOutput->appendPlainText(m_process.errorString());
            bStop->setEnabled(false);
        }
    });
    connect(bStop, &QPushButton::clicked, this, &TfrmPing::bStopClick);
    connect(bClose, &QPushButton::clicked, this, &QDialog::close);
}

TfrmPing::~TfrmPing()
{
    // After kill, it waits at most one second so that deleting the window does not block long.
    if (isRunning()) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

// A host that fails isPingableHost returns false before anything runs or changes. Otherwise the
// title gains the host and Stop is enabled before ping starts. The result says whether the process
// started within five seconds.
bool TfrmPing::start()
{
    if (!isPingableHost(m_host))
        return false;
    setWindowTitle(windowTitle() + QLatin1Char(' ') + m_host);
    bStop->setEnabled(true);
    m_process.start(m_program, pingArguments(m_host), QIODevice::ReadOnly);
    return m_process.waitForStarted(5000);
}

QString TfrmPing::output() const
{
    return mOutput->toPlainText();
}

void TfrmPing::readOutput()
{
    // The cursor moves to the end before inserting, so a click elsewhere in the box never splits
    // the output. It moves again after, so the view follows the newest line.
    const QString text = QString::fromLocal8Bit(m_process.readAll());
    mOutput->moveCursor(QTextCursor::End);
    mOutput->insertPlainText(text);
    mOutput->moveCursor(QTextCursor::End);
}

void TfrmPing::finished()
{
    // Reads any output still pending before Stop is disabled.
    readOutput();
    bStop->setEnabled(false);
}

void TfrmPing::bStopClick()
{
    // An interrupt stops ping the way Ctrl+C does, with its summary; kill
    // follows when it does not end.
    if (!isRunning())
        return;
    // SIGINT is sent only when processId gives a real pid above 0.
    if (const qint64 pid = m_process.processId(); pid > 0)
        ::kill(pid_t(pid), SIGINT);
    // Ping gets two seconds to print its summary and exit, then a kill with one more second.
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

void TfrmPing::closeEvent(QCloseEvent *event)
{
    // Ping is ended before the dialog closes, and so before the window deletes itself.
    bStopClick();
    QDialog::closeEvent(event);
}

}  // namespace vlm
