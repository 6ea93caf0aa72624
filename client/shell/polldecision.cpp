/*
 * Turns rows of qNewIssues into Readings and compares two of them with the kept State to build one
 * balloon text. readRow maps each column through small helpers that make NULL absent. decide
 * reduces counts and the last action id to plain numbers, adds one paragraph per change and
 * returns the new state. plainText defuses markup in subjects, and the caller must store the
 * returned state for the next tick.
 */
#include "polldecision.h"

#include <QVariant>

#include "data/dataset.h"
#include "fixedids.h"

namespace vlm::poll {

namespace {

std::optional<int> intValue(const data::DataSet &query, const QString &field)
{
    const QVariant v = query.value(field);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toInt();
}

QString textValue(const data::DataSet &query, const QString &field)
{
    const QVariant v = query.value(field);
    return v.isValid() && !v.isNull() ? v.toString() : QString();
}

QDateTime timeValue(const data::DataSet &query, const QString &field)
{
    const QVariant v = query.value(field);
    return v.isValid() && !v.isNull() ? v.toDateTime() : QDateTime();
}

// An id as written in a balloon: decimal, empty when absent.
QString idText(const std::optional<int> &id)
{
    return id ? QString::number(*id) : QString();
}

}  // namespace

Reading readRow(const data::DataSet &query)
{
    Reading r;
    // A closed or rowless query gives an all-absent reading, which decide then counts as zero.
    if (!query.isOpen() || query.isEmpty())
        return r;
    r.cnt = intValue(query, QStringLiteral("cnt"));
    r.NUcnt = intValue(query, QStringLiteral("NUcnt"));
    r.ActiveIssueID = intValue(query, QStringLiteral("ActiveIssueID"));
    r.ExpiredIssueID = intValue(query, QStringLiteral("ExpiredIssueID"));
    r.ActiveIssue = textValue(query, QStringLiteral("ActiveIssue"));
    r.ActiveTime = timeValue(query, QStringLiteral("ActiveTime"));
    r.ExpiredIssue = textValue(query, QStringLiteral("ExpiredIssue"));
    r.ExpiredTime = timeValue(query, QStringLiteral("ExpiredTime"));
    r.NewIssueID = intValue(query, QStringLiteral("NewIssueID"));
    r.lastEventID = intValue(query, QStringLiteral("lastEventID"));
    r.actionTypeid = intValue(query, QStringLiteral("actionTypeid"));
    r.actionid = intValue(query, QStringLiteral("actionid"));
    r.Subject = textValue(query, QStringLiteral("Subject"));
    r.NUNewIssueID = intValue(query, QStringLiteral("NUNewIssueID"));
    r.NUSubject = textValue(query, QStringLiteral("NUSubject"));
    r.LESubject = textValue(query, QStringLiteral("LESubject"));
    return r;
}

QString plainText(const QString &subject)
{
    QString out;
    out.reserve(subject.size());
    for (const QChar c : subject) {
        out += c;
        // Example: "a<b" becomes "a<", a zero-width space, then "b".
        if (c == QLatin1Char('<') || c == QLatin1Char('&'))
            out += QChar(0x200B);
    }
    return out;
}

Outcome decide(const Reading &previous, const Reading &current, const State &state, const Texts &texts)
{
    // Absent counts and ids become 0, so after an empty previous reading a count of 3 reports 3
    // new requests.
    const int oldActionId = previous.actionid.value_or(0);
    const int oldCnt = previous.cnt.value_or(0);
    const int oldNUcnt = previous.NUcnt.value_or(0);
    const int cnt = current.cnt.value_or(0);
    const int nucnt = current.NUcnt.value_or(0);
    const int actionId = current.actionid.value_or(0);

    Outcome out;
    out.state = state;
    // Returning here keeps quiet true, text empty and state unchanged. A non-empty ActiveIssue or
    // ExpiredIssue gets past this test even when its time was already announced, so quiet can be
    // false with an empty text.
    if (cnt <= oldCnt && current.ActiveIssue.isEmpty() && current.ExpiredIssue.isEmpty() && nucnt <= oldNUcnt
        && actionId == oldActionId)
        return out;
    out.quiet = false;

    const QString lineBreak = QString::fromUtf16(LineBreak);
    // Paragraphs are joined by LineBreak. NotifyKind and Tag take the last change fired, so a
    // click on a mixed balloon goes to that one. An absent id makes Tag 0, and the balloon then
    // names no request.
    auto fire = [&](const QString &head, const std::optional<int> &id, const QString &subject, NotifyKind kind) {
        if (!out.text.isEmpty())
            out.text += lineBreak;
        out.text += head + lineBreak + QStringLiteral("ID: ") + idText(id) + lineBreak + texts.SubjectLabel
                    + QStringLiteral(": ") + plainText(subject);
        out.state.NotifyKind = kind;
        out.state.Tag = id.value_or(0);
    };

    // Only growth is reported: oldNUcnt 2 and nucnt 5 give "3 " plus RegisteredWOUser, while a
    // fall gives nothing.
    if (nucnt > oldNUcnt)
        fire(QString::number(nucnt - oldNUcnt) + QLatin1Char(' ') + texts.RegisteredWOUser, current.NUNewIssueID,
             current.NUSubject, NotifyKind::Unassigned);
    if (cnt > oldCnt)
        fire(texts.YouHave + QLatin1Char(' ') + QString::number(cnt - oldCnt) + QLatin1Char(' ') + texts.NewRequests,
             current.NewIssueID, current.Subject, NotifyKind::Assigned);
    // Compared with the kept time, not the previous reading, so each distinct ActiveTime is
    // announced once.
    if (!current.ActiveIssue.isEmpty() && current.ActiveTime != state.LastActiveTime) {
        fire(texts.TimeFor, current.ActiveIssueID, current.ActiveIssue, NotifyKind::StartTime);
        out.state.LastActiveTime = current.ActiveTime;
    }
    if (!current.ExpiredIssue.isEmpty() && current.ExpiredTime != state.LastExpiredTime) {
        fire(texts.TimeLeft, current.ExpiredIssueID, current.ExpiredIssue, NotifyKind::DueTime);
        out.state.LastExpiredTime = current.ExpiredTime;
    }
    // Any change of the action id fires, a decrease too. Types other than ActionMailFiles take the
    // NotesAdd text.
    if (actionId != oldActionId)
        fire(current.actionTypeid.value_or(0) == ActionMailFiles ? texts.FileAdd : texts.NotesAdd, current.lastEventID,
             current.LESubject, NotifyKind::History);
    return out;
}

}  // namespace vlm::poll
