#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace vlm::db {

// Type ids of the server's catalogue (pg_type) that callers name.
inline constexpr quint32 IntegerArrayType = 1007;
inline constexpr quint32 DateArrayType = 1182;

// One result column of a statement: its name as the server gives it and
// the id of its type.
struct ColumnInfo {
    QString name;
    quint32 type = 0;
};

// Parses `sql` on the connection's session, without running it, as the
// unnamed statement of the session, with parameters $1, $2, ... of the
// given types. Fills `columns` with the result columns; false with the
// server's text in `error`. The server takes only one command this way.
bool describe(const QSqlDatabase &db, const QString &sql, const QList<quint32> &parameterTypes,
              QList<ColumnInfo> *columns, QString *error);

// A value of the server's text form as the Qt type of its column type:
// integers and booleans as numbers, float4/float8 as double, dates as
// QDate, timestamps as QDateTime (to the millisecond, wall-clock time as
// the server wrote it); numeric keeps its exact text as a QString (see
// isExactNumberType); anything else is its text. A null QString is NULL.
QVariant valueFromText(const QString &text, quint32 type);
// True for the arbitrary-precision numeric type, whose values valueFromText
// keeps as text.
bool isExactNumberType(quint32 type);

// The fields of a row value of `columns` columns in the server's text form,
// "(a,"b c",,)": each field unquoted, a null QString for an empty unquoted
// field (NULL). False when the text is not such a row value.
bool rowValueFields(const QString &text, int columns, QStringList *fields);

// Watches the statement run on `db` while the object lives: when it has
// not returned within `milliseconds`, asks the server to cancel it (a
// cancel request, as a user's interrupt would); when even then no answer
// comes within a few seconds, shuts the connection's socket, so that the
// waiting call returns. Enforced from outside the session: nothing a
// statement sets can lift it.
class StatementDeadline
{
public:
    StatementDeadline(const QSqlDatabase &db, int milliseconds);
    // Stops watching; waits for the watcher to end.
    ~StatementDeadline();
    StatementDeadline(const StatementDeadline &) = delete;
    StatementDeadline &operator=(const StatementDeadline &) = delete;

    // True once the deadline has passed and the cancel was sent.
    bool expired() const;

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

}  // namespace vlm::db
