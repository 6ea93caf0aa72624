-- The operator of the connection's login (matched without regard to case)
-- with everything the poll compares from one tick to the next. No row when
-- the login has no operator row.
--
-- "This minute" is the minute of the server's clock, written as a range so
-- that the (UserID, StartDate) and (UserID, DueDate) indexes serve it; the
-- newest history rows are read through the partial indexes on
-- tIssueHistory (NewUserID, ActionID). Each asks for the newest row at or
-- below (operator, newest) in the order of those indexes and keeps it only
-- when it is the operator's: only those indexes give that order, so the
-- plan never walks the history backwards through rows of other operators
-- (an operator with no such row would read all of it).
WITH u AS (
    SELECT UserID, UserName, CheckNUIssues
    FROM tUsers
    WHERE lower(LoginName) = lower(session_user::text COLLATE "default") AND LoginName <> ''
),
this_minute AS (
    SELECT date_trunc('minute', vlm_now()) AS minute_start,
           date_trunc('minute', vlm_now()) + interval '1 minute' AS minute_end
),
-- Newest mail reply or mail attachment row of a request of the operator.
lastevent AS (
    SELECT n.IssueID, n.ActionTypeID, n.ActionID
    FROM (SELECT h.IssueID, h.ActionTypeID, h.ActionID, h.NewUserID
          FROM tIssueHistory h
          WHERE h.ActionTypeID IN (6, 7)
            AND (h.NewUserID, h.ActionID) < ((SELECT UserID FROM u) + 1, 0)
          ORDER BY h.NewUserID DESC, h.ActionID DESC
          LIMIT 1) n
    WHERE n.NewUserID = (SELECT UserID FROM u)
),
-- Newest registration, hand-over or reopening that made the operator
-- responsible.
assigned AS (
    SELECT n.IssueID
    FROM (SELECT h.IssueID, h.NewUserID
          FROM tIssueHistory h
          WHERE (h.ActionTypeID IN (1, 2) OR (h.ActionTypeID = 3 AND h.NewStatusID = 6))
            AND (h.NewUserID, h.ActionID) < ((SELECT UserID FROM u) + 1, 0)
          ORDER BY h.NewUserID DESC, h.ActionID DESC
          LIMIT 1) n
    WHERE n.NewUserID = (SELECT UserID FROM u)
),
-- The same for requests nobody is responsible for.
unassigned AS (
    SELECT n.IssueID
    FROM (SELECT h.IssueID, h.NewUserID
          FROM tIssueHistory h
          WHERE (h.ActionTypeID IN (1, 2) OR (h.ActionTypeID = 3 AND h.NewStatusID = 6))
            AND (h.NewUserID, h.ActionID) < (1, 0)
          ORDER BY h.NewUserID DESC, h.ActionID DESC
          LIMIT 1) n
    WHERE n.NewUserID = 0
),
-- An open request of the operator that starts this minute.
active AS (
    SELECT t.IssueID, t.Subject, t.StartDate
    FROM tIssues t
    JOIN tStatuses s ON s.StatusID = t.StatusID
    WHERE s.isClose = 0
      AND t.UserID = (SELECT UserID FROM u)
      AND t.StartDate >= (SELECT minute_start FROM this_minute)
      AND t.StartDate < (SELECT minute_end FROM this_minute)
    LIMIT 1
),
-- An open request of the operator that is due this minute.
expired AS (
    SELECT t.IssueID, t.Subject, t.DueDate
    FROM tIssues t
    JOIN tStatuses s ON s.StatusID = t.StatusID
    WHERE s.isClose = 0
      AND t.UserID = (SELECT UserID FROM u)
      AND t.DueDate >= (SELECT minute_start FROM this_minute)
      AND t.DueDate < (SELECT minute_end FROM this_minute)
    LIMIT 1
)
SELECT
    -- Open requests are counted in the open-request table, which the
    -- server keeps for every request whose status is not a closing one.
    (SELECT count(*) FROM tOpenIssues o WHERE o.UserID = u.UserID)::integer AS cnt,
    (SELECT count(*) FROM tOpenIssues o WHERE o.UserID = 0)::integer AS NUcnt,
    NULL::varchar(128) AS hostname,
    u.UserName AS username,
    u.UserID AS userid,
    coalesce((SELECT IssueID FROM active), 0) AS ActiveIssueID,
    coalesce((SELECT IssueID FROM expired), 0) AS ExpiredIssueID,
    coalesce((SELECT Subject FROM active), '') AS ActiveIssue,
    (SELECT StartDate FROM active) AS ActiveTime,
    coalesce((SELECT Subject FROM expired), '') AS ExpiredIssue,
    (SELECT DueDate FROM expired) AS ExpiredTime,
    u.CheckNUIssues AS CheckNUIssues,
    (SELECT IssueID FROM assigned) AS NewIssueID,
    (SELECT IssueID FROM lastevent) AS lastEventID,
    (SELECT ActionTypeID FROM lastevent)::integer AS actionTypeid,
    (SELECT ActionID FROM lastevent) AS actionid,
    (SELECT t.Subject FROM tIssues t WHERE t.IssueID = (SELECT IssueID FROM assigned)) AS Subject,
    (SELECT IssueID FROM unassigned) AS NUNewIssueID,
    (SELECT t.Subject FROM tIssues t WHERE t.IssueID = (SELECT IssueID FROM unassigned)) AS NUSubject,
    (SELECT t.Subject FROM tIssues t WHERE t.IssueID = (SELECT IssueID FROM lastevent)) AS LESubject
FROM u
