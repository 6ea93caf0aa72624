-- The Today statistics read the requests received and the requests closed
-- in one month over all operators; the responsible operator is not part of
-- that search, so the (UserID, ...) indexes cannot serve it.
CREATE INDEX tIssues_received ON tIssues (ReceivedOn);
CREATE INDEX tIssues_end ON tIssues (DateEnd);
