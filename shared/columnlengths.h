#pragma once

// Text lengths of the database columns that editors limit what is typed
// to. One place, so that an editor and the table never disagree.
namespace vlm::columns {

// tIssues
inline constexpr int IssueSubject = 100;
inline constexpr int IssueNotes = 1000;

}  // namespace vlm::columns
