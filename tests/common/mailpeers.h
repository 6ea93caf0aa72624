#pragma once

#include <QByteArray>
#include <QString>

#include "mail/mailtransport.h"

// The test mail peers that scripts/test starts on this machine. `protocol`
// is "POP3" or "SMTP": the port and the login come from
// VLM_TEST_<protocol>_PORT, _USER and _PASS.
inline vlm::mail::ServerSettings testPeerSettings(const char *protocol)
{
    const QByteArray prefix = QByteArray("VLM_TEST_") + protocol;
    vlm::mail::ServerSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = qEnvironmentVariableIntValue((prefix + "_PORT").constData());
    s.user = qEnvironmentVariable((prefix + "_USER").constData());
    s.password = qEnvironmentVariable((prefix + "_PASS").constData());
    return s;
}
