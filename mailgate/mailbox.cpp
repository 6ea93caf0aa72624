#include "mailbox.h"

namespace vlm {

SendResult SmtpSink::send(const mail::OutgoingMail &mail, QString *error)
{
    if (!m_client.connected() && !m_client.connect()) {
        *error = m_client.errorString();
        return SendResult::NotNow;
    }
    if (m_client.send(mail))
        return SendResult::Sent;
    *error = m_client.errorString();
    const bool permanent = m_client.permanentFailure();
    // A refused mail may leave the session in any state: the next mail
    // starts a new one.
    m_client.disconnect();
    return permanent ? SendResult::Refused : SendResult::NotNow;
}

}  // namespace vlm
