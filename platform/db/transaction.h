#pragma once

#include <QSqlDatabase>
#include <QSqlError>

namespace vlm::db {

// One transaction on a connection, rolled back when the guard goes out of
// scope without a successful commit: an early return or an exception
// leaves the data as it was.
//
//     db::Transaction transaction(database);
//     if (!transaction.isActive())
//         return fail(db::errorText(transaction.lastError()));
//     ... statements ...
//     if (!transaction.commit())
//         return fail(db::errorText(transaction.lastError()));
class Transaction
{
public:
    // Begins the transaction; isActive() tells whether the server began it.
    explicit Transaction(const QSqlDatabase &db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    bool isActive() const { return m_active; }

    // Commits; false with the server's error when the transaction could not
    // be begun or the commit failed. After a failed commit the guard still
    // rolls back.
    bool commit();

    // Rolls back now, where the work that follows must not wait for the end
    // of the scope; does nothing when the transaction is no longer open.
    void rollback();

    // The error of the begin or commit that failed.
    QSqlError lastError() const { return m_error; }

private:
    QSqlDatabase m_db;
    bool m_active = false;
    QSqlError m_error;
};

}  // namespace vlm::db
