-- Statistics per responsible operator for the day d (a date; NULL gives 0
-- in every day and month column) and the month of that day. Requests
-- without a responsible operator count under operator 0.
--
-- Only the requests that can count are read, each once: those in an open
-- status (or in status 4 or 5), those received in the month and those
-- closed in the month. The three conditions are index conditions (status,
-- ReceivedOn, DateEnd) that the planner can weigh, so the cost follows the
-- open work and the month, not the history. The day and the month are
-- half-open time ranges.
--
-- A request whose status has no closing flag (NULL) counts neither as open
-- nor as closed; in progress, paused and registered do not look at it.
WITH d AS (
    SELECT date_trunc('day', CAST(:d AS timestamp)) AS day_start,
           date_trunc('month', CAST(:d AS timestamp)) AS month_start
),
r AS (
    SELECT day_start, day_start + interval '1 day' AS day_end,
           month_start, month_start + interval '1 month' AS month_end
    FROM d
),
counts AS (
    SELECT t.UserID,
           count(*) FILTER (WHERE s.isClose = 0) AS Openqty,
           count(*) FILTER (WHERE t.StatusID = 4) AS inprogress,
           count(*) FILTER (WHERE t.StatusID = 5) AS Paused,
           count(*) FILTER (WHERE t.ReceivedOn >= r.day_start AND t.ReceivedOn < r.day_end) AS registeredtoday,
           count(*) FILTER (WHERE s.isClose = 1 AND t.DateEnd >= r.day_start AND t.DateEnd < r.day_end) AS closedtoday,
           count(*) FILTER (WHERE s.isClose = 0 AND t.DueDate >= r.day_start AND t.DueDate < r.day_end) AS todotoday,
           count(*) FILTER (WHERE t.ReceivedOn >= r.month_start AND t.ReceivedOn < r.month_end) AS registeredtm,
           count(*) FILTER (WHERE s.isClose = 0 AND t.DueDate >= r.month_start AND t.DueDate < r.month_end) AS todotm,
           count(*) FILTER (WHERE s.isClose = 1 AND t.DateEnd >= r.month_start AND t.DateEnd < r.month_end) AS closedtm,
           sum(t.Points) FILTER (WHERE s.isClose = 1 AND t.DateEnd >= r.day_start AND t.DateEnd < r.day_end) AS pointstoday,
           sum(t.Points) FILTER (WHERE s.isClose = 1 AND t.DateEnd >= r.month_start AND t.DateEnd < r.month_end) AS pointstm
    FROM tIssues t
    CROSS JOIN r
    LEFT JOIN tStatuses s ON s.StatusID = t.StatusID
    WHERE t.StatusID = ANY (vlm_today_statuses())
       OR (t.ReceivedOn >= date_trunc('month', CAST(:d AS timestamp))
           AND t.ReceivedOn < date_trunc('month', CAST(:d AS timestamp)) + interval '1 month')
       OR (t.DateEnd >= date_trunc('month', CAST(:d AS timestamp))
           AND t.DateEnd < date_trunc('month', CAST(:d AS timestamp)) + interval '1 month')
    GROUP BY t.UserID
)
SELECT u.UserID AS userid, u.UserName AS username,
       c.Openqty::integer AS Openqty,
       c.inprogress::integer AS inprogress,
       c.Paused::integer AS Paused,
       c.registeredtoday::integer AS registeredtoday,
       c.closedtoday::integer AS closedtoday,
       c.todotoday::integer AS todotoday,
       c.registeredtm::integer AS registeredtm,
       c.todotm::integer AS todotm,
       c.closedtm::integer AS closedtm,
       coalesce(c.pointstoday, 0)::integer AS pointstoday,
       coalesce(c.pointstm, 0)::integer AS pointstm
FROM counts c
INNER JOIN tUsers u ON u.UserID = c.UserID
WHERE c.Openqty > 0 OR c.closedtm > 0
ORDER BY u.UserID
