#pragma once

// Text lengths and number ranges of the database columns that editors
// limit what is typed to. One place, so that an editor and the table never
// disagree.
namespace vlm::columns {

// tIssues
inline constexpr int IssueSubject = 100;
inline constexpr int IssueNotes = 1000;
// tCustomers, tCustomerContacts, tIssueFiles, tProblems
inline constexpr int CustomerName = 50;
inline constexpr int ContactValue = 100;
inline constexpr int FileName = 255;
inline constexpr int ProblemNotes = 1000;

// Number ranges of tIssues columns that editors accept. The repetition step
// in days may be negative; a century either way keeps every date the
// server computes from it within range.
inline constexpr double IssueRepeatDaysLimit = 36500;
inline constexpr int IssueRepeatMonthsMax = 255;  // tinyint column
inline constexpr int IssuePointsMin = -32768;     // smallint column
inline constexpr int IssuePointsMax = 32767;

}  // namespace vlm::columns
