#include "hostwindow.h"

#include <QAtomicInt>
#include <QCoreApplication>

namespace vlm {

namespace {
HostWindow *currentHost = nullptr;
QAtomicInt hostCounter;
}  // namespace

HostWindow::HostWindow()
    : m_previous(currentHost)
{
    const int n = hostCounter.fetchAndAddRelaxed(1);
    m_connectionName = n == 0 ? QStringLiteral("DBServer") : QStringLiteral("DBServer_%1").arg(n);
    QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
    currentHost = this;
}

HostWindow::~HostWindow()
{
    if (currentHost == this)
        currentHost = m_previous;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

HostWindow *HostWindow::current()
{
    return currentHost;
}

QSqlDatabase HostWindow::DBServer() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

QString HostWindow::ProgramFolder() const
{
    return QCoreApplication::applicationDirPath();
}

}  // namespace vlm
