#pragma once

#include <QDialog>
#include <QProcess>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;

namespace vlm {

// True when `host` is an IPv4 or IPv6 address or a host name (letters,
// digits and hyphens in dot-separated labels, none starting or ending with
// a hyphen), so that it can only be read as the host by ping.
bool isPingableHost(const QString &host);

// The arguments for ping: four echo requests, then the host after "--".
QStringList pingArguments(const QString &host);

// A small window that pings a host and shows the output as it comes; Stop
// ends ping early. ping runs without a shell; the window deletes itself
// when closed, and ends ping first.
class TfrmPing : public QDialog
{
    Q_OBJECT

public:
    // `program` is ping unless a test names another.
    explicit TfrmPing(const QString &host, QWidget *parent = nullptr, const QString &program = QStringLiteral("ping"));
    ~TfrmPing() override;

    // Starts ping; false when it could not be started (the reason is shown
    // in the window).
    bool start();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    QString output() const;

    QPlainTextEdit *mOutput;
    QPushButton *bStop;
    QPushButton *bClose;

    void bStopClick();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void readOutput();
    void finished();

    QString m_host;
    QString m_program;
    QProcess m_process;
};

}  // namespace vlm
