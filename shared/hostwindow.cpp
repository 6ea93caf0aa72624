/*
 * Gives each host window a QPSQL connection of its own name and keeps the hosts as a chain, the
 * newest being current; destroying a host restores the one before it and removes its connection.
 */
#include "hostwindow.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QLayout>
#include <QPointer>

namespace vlm {

namespace {
HostWindow *currentHost = nullptr;
QAtomicInt hostCounter;
}  // namespace

HostWindow::HostWindow()
    : m_previous(currentHost)
{
    const int n = hostCounter.fetchAndAddRelaxed(1);
    // The first host gets DBServer, later ones DBServer_1, DBServer_2 and so on; the counter never
    // goes down, so a name is never reused.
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

void HostWindow::deleteChildren(QObject *window)
{
    // One child's destructor may delete another child: each is deleted
    // only while it still exists.
    QList<QPointer<QObject>> children;
    for (QObject *child : window->children())
        if (!qobject_cast<QLayout *>(child))
            children << child;
    for (const QPointer<QObject> &child : std::as_const(children))
        delete child.data();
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
