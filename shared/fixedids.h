#pragma once

// Ids with a fixed meaning in the database. The rows they name are created
// with the database and must never be removed.
namespace vlm {

// tIssueHistory.ActionTypeID of the rows the programs write
enum ActionType : int {
    ActionRegistered = 1,
    ActionResponsibleChanged = 2,
    ActionStatusChanged = 3,
    ActionFieldChanged = 4,
    ActionComment = 5,
    ActionMailText = 6,
    ActionMailFiles = 7,
};

// tIssues.StatusID set by the programs
inline constexpr int StatusNew = 1;
inline constexpr int StatusClosed = 2;
inline constexpr int StatusInProgress = 4;
inline constexpr int StatusPaused = 5;
inline constexpr int StatusReopened = 6;

// tPriorities.PriorityID of the fixed priorities
inline constexpr int PriorityNormal = 1;
inline constexpr int PriorityLow = 2;
inline constexpr int PriorityHigh = 3;
inline constexpr int PriorityCritical = 4;

// Rows with id 0 that stand for "no value"
inline constexpr int NoUser = 0;
inline constexpr int NoProblem = 0;
inline constexpr int NoProblemCI = 0;

// tCustomers.CustomerID of the fixed partner "(not specified)"; the mail
// gateway registers mails without a usable sender under it
inline constexpr int UnspecifiedCustomer = 1;

// tIssues.SLAid
inline constexpr int CustomerSLA = -1;
inline constexpr int NoSLA = 0;

// tIssueFiles.IssueID of a file the mail gateway staged
inline constexpr int StagedIssueID = -1;

// tCommunications.CommunicationID of an e-mail address
inline constexpr int EmailCommunication = 1;

// SystemSettings.LanguageID, sMessages.LanguageID
inline constexpr int LanguageEnglish = 0;
inline constexpr int LanguageRussian = 1;

// What a chooser returns when nothing was chosen
inline constexpr int NoSelection = -777;

// Schema version that this build creates and upgrades to
inline constexpr double DatabaseVersion = 1.62;

}  // namespace vlm
