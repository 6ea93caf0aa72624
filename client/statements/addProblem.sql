-- A new, empty problem; priority and status come from the defaults of
-- the table. Returns its id.
INSERT INTO tProblems (ProblemName, Notes) VALUES ('', '')
RETURNING ProblemID
