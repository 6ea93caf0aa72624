#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

class QVariant;

namespace vlm::data {
class DataSet;
}

namespace vlm::poll {

// What one poll reads from qNewIssues. An absent value (NULL, or no row
// at all) is std::nullopt / an empty text / an invalid date-time.
struct Reading {
    std::optional<int> cnt;
    std::optional<int> NUcnt;
    std::optional<int> ActiveIssueID;
    std::optional<int> ExpiredIssueID;
    QString ActiveIssue;
    QDateTime ActiveTime;
    QString ExpiredIssue;
    QDateTime ExpiredTime;
    std::optional<int> NewIssueID;
    std::optional<int> lastEventID;
    std::optional<int> actionTypeid;
    std::optional<int> actionid;
    QString Subject;
    std::optional<int> NUNewIssueID;
    QString NUSubject;
    QString LESubject;
};

// The current row of an open qNewIssues; an empty reading when it has no
// row or is closed.
Reading readRow(const data::DataSet &query);

// What the last request balloon told of.
enum class NotifyKind {
    None = 0,
    Unassigned = 1,  // new requests without a responsible operator
    Assigned = 2,    // new requests of the operator
    StartTime = 3,   // a request's start time came
    DueTime = 4,     // a request's due time came
    History = 5,     // a file or a note was added to a request
};

// What the poll keeps between ticks.
struct State {
    vlm::poll::NotifyKind NotifyKind = NotifyKind::None;
    QDateTime LastActiveTime;
    QDateTime LastExpiredTime;
    int Tag = 0;  // request of the last request balloon
};

// The language texts a balloon is built from.
struct Texts {
    QString RegisteredWOUser;
    QString YouHave;
    QString NewRequests;
    QString TimeFor;
    QString TimeLeft;
    QString FileAdd;
    QString NotesAdd;
    QString SubjectLabel;
};

struct Outcome {
    // True when nothing changed that deserves a balloon.
    bool quiet = true;
    // The balloon text; empty: no balloon.
    QString text;
    State state;
};

// A line break in a balloon: line feed, then carriage return.
inline constexpr char16_t LineBreak[] = u"\n\r";

// Decides a tick from the row of the previous poll, the row just read and
// the kept state. No side effects: the caller shows the balloon and keeps
// the returned state.
Outcome decide(const Reading &previous, const Reading &current, const State &state, const Texts &texts);

// A subject as plain text for a balloon: desktop notification areas may
// read markup in balloon texts, so '<' and '&' are followed by a
// zero-width space that keeps any tag or entity in the subject inert.
QString plainText(const QString &subject);

}  // namespace vlm::poll
