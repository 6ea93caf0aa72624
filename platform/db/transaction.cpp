/*
 * Wraps one transaction on a connection handle; m_active records whether a rollback is still owed,
 * and a successful commit or a rollback clears it, so the destructor's rollback then does nothing.
 */
#include "db/transaction.h"

namespace vlm::db {

Transaction::Transaction(const QSqlDatabase &db)
    : m_db(db)
{
    m_active = m_db.transaction();
    if (!m_active)
        m_error = m_db.lastError();
}

Transaction::~Transaction()
{
    rollback();
}

bool Transaction::commit()
{
    if (!m_active)
        return false;
    if (!m_db.commit()) {
        m_error = m_db.lastError();
        return false;
    }
    m_active = false;
    return true;
}

void Transaction::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    m_db.rollback();
}

}  // namespace vlm::db
