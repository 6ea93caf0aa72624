#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

namespace vlm::data {
class DataSet;
}

namespace vlm {

// The lookup lists the client's windows share (operators, priorities,
// types, statuses, categories, partners, service levels, models, CI
// statuses, action types, problem statuses, problems, partner groups,
// contact kinds), each a DataSet named by its statement and made by
// createList, so that the dictionary editor can write to it. One object
// owns them; the windows that list or choose from them are handed it in
// their constructors.
//
// A new list: add its statement file to client/statements, its definition
// to listdefinitions.cpp and its name to a table in lookuplists.cpp;
// list(name) finds it.
class LookupLists : public QObject
{
    Q_OBJECT

public:
    explicit LookupLists(const QSqlDatabase &db, QObject *parent = nullptr);

    // The list read by statement `name`, or null when there is none.
    data::DataSet *list(const QString &name) const;

    data::DataSet *users() const { return list(QStringLiteral("qUsers")); }
    data::DataSet *usersFilter() const { return list(QStringLiteral("qUsersF")); }
    data::DataSet *priorities() const { return list(QStringLiteral("qPriority")); }
    data::DataSet *types() const { return list(QStringLiteral("qTypes")); }
    data::DataSet *statuses() const { return list(QStringLiteral("qStatuses")); }
    data::DataSet *categories() const { return list(QStringLiteral("qCategories")); }
    data::DataSet *customers() const { return list(QStringLiteral("qCustomers")); }
    data::DataSet *serviceLevels() const { return list(QStringLiteral("qSLA")); }
    data::DataSet *problems() const { return list(QStringLiteral("qProblems")); }

    // Opens those of the lists `names` that are closed, in that order.
    // False, with the server's text in `error`, at the first that fails.
    bool open(const QStringList &names, QString *error);

    // Reads the lists of the request list's refresh again (qPriority,
    // qUsers, qUsersF, qCategories, qStatuses, qCustomers, qTypes, qSLA, in
    // this order), those only whose table changed since this object last
    // read them (one statement reads the tables' change counters) and those
    // that are closed. The partner list (qCustomers, a row per partner)
    // is read on demand only: while it is closed the refresh leaves it
    // closed; once open it is kept current like the others. A list that is
    // read again is closed and opened, so an unposted row of it is dropped;
    // a list that is not keeps its rows, current row and pending edit.
    // False, with the server's text in `error`, at the first that fails;
    // the lists after it stay closed.
    bool reopen(QString *error);

    // Opens a list read on demand when it is closed, noting its table's
    // change counter so that the next refresh knows whether to read it
    // again; an open list is left as it is. False, with the server's text
    // in `error`, when it cannot be read.
    bool demand(const QString &name, QString *error);
    // demand(name) for a lookup box's drop-down.
    std::function<bool(QString *error)> demander(const QString &name);

    // The lists that the last reopen() read again, in its order.
    QStringList lastReread() const { return m_lastReread; }

private:
    data::DataSet *add(const QSqlDatabase &db, const QString &name);
    // The change counters by lower-case table name; false when they cannot
    // be read (every list is then read again).
    bool readVersions(QHash<QString, qint64> *versions) const;
    // Opens `list` and records the counter of its table read before it
    // (when `counted`); false with the list's error.
    bool read(data::DataSet *list, bool counted, const QHash<QString, qint64> &versions, QString *error);

    QString m_connectionName;
    QList<data::DataSet *> m_lists;
    QHash<QString, data::DataSet *> m_byName;
    // Table and counter a refreshed list was read at; a list opened
    // elsewhere (or never) has no counter and is read at the next refresh.
    QHash<data::DataSet *, QString> m_tables;
    QHash<data::DataSet *, qint64> m_readAt;
    // The refreshed lists that only demand() opens.
    QSet<data::DataSet *> m_onDemand;
    QStringList m_lastReread;
};

}  // namespace vlm
