-- Sample data for trying Velmora out, loaded after create.sql:
--
--   psql -v ON_ERROR_STOP=1 -v demo_login=<account> -f shared/sql/demo.sql
--
-- `demo_login` is the operating-system account that runs the demo: it gets
-- a login role (operator and administrator) and an operator row, so that
-- the programs log on with the account's own identity. Loaded in one
-- transaction (psql -1).

\set ON_ERROR_STOP 1
SET client_min_messages = warning;

SELECT format('CREATE ROLE %I LOGIN', :'demo_login')
 WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'demo_login') \gexec
SELECT format('GRANT vlm_operator, vlm_admin TO %I', :'demo_login') \gexec

INSERT INTO tUsers (UserName, Level, Notes, Active, LoginName, WinAuthentication, CheckNUIssues) VALUES
    ('Demo Operator', 1, 'Runs the demo', 1, :'demo_login', 1, 1),
    ('Anna Petrova', 1, 'First line', 1, 'anna', 0, 1),
    ('Boris Ivanov', 2, 'Second line', 1, 'boris', 0, 0);

INSERT INTO tSLA (SLAname, ReactionTime, FullRestoreTime, Notes) VALUES
    ('Gold', 30, 240, 'Half an hour to react, four hours to restore'),
    ('Silver', 120, 1440, 'Two hours to react, one day to restore'),
    ('Bronze', 480, 4320, 'One working day to react, three days to restore');

INSERT INTO tCustomers (CustomerName, Notes, Active, SLAid) VALUES
    ('Northwind Trading', 'Head office', 1, (SELECT SLAid FROM tSLA WHERE SLAname = 'Gold')),
    ('Blue Harbour Hotel', 'Reception and back office', 1, (SELECT SLAid FROM tSLA WHERE SLAname = 'Silver')),
    ('Miller & Sons', 'Workshop', 1, NULL),
    ('ООО Ромашка', 'Бухгалтерия', 1, (SELECT SLAid FROM tSLA WHERE SLAname = 'Bronze')),
    ('Contoso Hardware', 'Supplier of printers and PCs', 1, NULL);

INSERT INTO tCustomerContacts (CustomerID, CommunicationID, Value, SendEmail)
SELECT c.CustomerID, v.kind, v.value, v.send
  FROM (VALUES ('Northwind Trading', 1, 'helpdesk@northwind.example', 1),
               ('Northwind Trading', 2, '+1 555 0100', 0),
               ('Blue Harbour Hotel', 1, 'it@blueharbour.example', 1),
               ('Miller & Sons', 1, 'office@miller.example', 0),
               ('ООО Ромашка', 1, 'buh@romashka.example', 1)) AS v(name, kind, value, send)
  JOIN tCustomers c ON c.CustomerName = v.name;

INSERT INTO tPartnerGroups (PartnerGroupName) VALUES ('Key accounts'), ('Suppliers');
INSERT INTO tPartnerGroupMembers (PartnerGroupID, PartnerID)
SELECT g.PartnerGroupID, c.CustomerID
  FROM (VALUES ('Key accounts', 'Northwind Trading'),
               ('Key accounts', 'Blue Harbour Hotel'),
               ('Suppliers', 'Contoso Hardware')) AS v(grp, name)
  JOIN tPartnerGroups g ON g.PartnerGroupName = v.grp
  JOIN tCustomers c ON c.CustomerName = v.name;

INSERT INTO tCategories (CategoryName) VALUES ('Hardware'), ('Software'), ('Network'), ('Accounts');

INSERT INTO tModels (ModelName, Version, ProducerID, Notes)
SELECT 'LaserJet 400', 'M401', CustomerID, 'Office printer' FROM tCustomers WHERE CustomerName = 'Contoso Hardware';
INSERT INTO tCIs (ModelID, Serial, SupplierID, CIStatusID, WarrantyEXP, Notes, OwnerID, HostName)
SELECT m.ModelID, 'CNB9K01234', m.ProducerID, 1, DATE '2027-06-30', 'Front desk printer', c.CustomerID, 'prn-front'
  FROM tModels m, tCustomers c
 WHERE m.ModelName = 'LaserJet 400' AND c.CustomerName = 'Blue Harbour Hotel';

INSERT INTO tProblems (ProblemName, Notes, PriorityID, ProblemStatusID)
VALUES ('Mail server overload', 'Mail delivery slows down every Monday morning', 3, 1);

-- The templates in the reports folder beside the programs (scripts/demo
-- points ReportsPath at it).
INSERT INTO tReports (ReportName, Notes, FileName, fIssue, fUser, fCategory, fRequestType, fContractor, fPeriod,
                      fTOP, fProblem, fCIID)
VALUES ('Requests per operator', 'Requests received in a period, by responsible operator',
        'requests_per_operator.xml', 0, 0, 0, 0, 0, 1, 0, 0, 0),
       ('Request with history', 'One request and everything that happened to it',
        'request_history.xml', 1, 0, 0, 0, 0, 0, 0, 0, 0),
       ('Open requests', 'Requests not closed yet, by category and priority',
        'open_requests.xml', 0, 0, 0, 0, 0, 0, 0, 0, 0),
       ('Configuration items of a partner', 'The items a partner owns',
        'partner_items.xml', 0, 0, 0, 0, 1, 0, 0, 0, 0);

-- The requests are registered as the demo operator, so that the history
-- names who did what.
SELECT format('SET SESSION AUTHORIZATION %I', :'demo_login') \gexec

INSERT INTO tIssues (UserID, CustomerID, Subject, Notes, PriorityID, CategoryID, TypeID, SLAid)
SELECT u.UserID, c.CustomerID, v.subject, v.notes, v.priority, cat.CategoryID, v.type, -1
  FROM (VALUES ('Demo Operator', 'Northwind Trading', 'Outlook does not start',
                'Outlook closes right after start on the sales manager''s PC', 3, 'Software', 1),
               ('Anna Petrova', 'Blue Harbour Hotel', 'Printer jams at the front desk',
                'Paper jams on every second page', 1, 'Hardware', 1),
               ('(not assigned)', 'Miller & Sons', 'New mailbox for an employee',
                'Please create a mailbox for J. Miller', 1, 'Accounts', 2),
               ('Boris Ivanov', 'ООО Ромашка', 'Не работает VPN',
                'Сотрудники не могут подключиться к VPN из дома', 4, 'Network', 1))
       AS v(username, customer, subject, notes, priority, category, type)
  JOIN tUsers u ON u.UserName = v.username
  JOIN tCustomers c ON c.CustomerName = v.customer
  JOIN tCategories cat ON cat.CategoryName = v.category;

-- One request in progress, one paused, one closed with a solution.
UPDATE tIssues SET StatusID = 4 WHERE Subject = 'Outlook does not start';
UPDATE tIssues SET StatusID = 5 WHERE Subject = 'Printer jams at the front desk';
UPDATE tIssues SET StatusID = 2, Points = 2, Solution = 'VPN certificate renewed'
 WHERE Subject = 'Не работает VPN';

INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes)
SELECT IssueID, 5, UserID, StatusID, 'Called the customer, waiting for the error text'
  FROM tIssues WHERE Subject = 'Outlook does not start';

-- A weekly backup check: closing it registers the next week's request.
INSERT INTO tIssues (UserID, CustomerID, Subject, Notes, SLAid, StartDate, DueDate, Repeat, RepeatM)
SELECT u.UserID, c.CustomerID, 'Weekly backup check', 'Check that the nightly backups ran', 0,
       date_trunc('day', vlm_now()) + interval '9 hours', date_trunc('day', vlm_now()) + interval '17 hours', 7, 0
  FROM tUsers u, tCustomers c
 WHERE u.UserName = 'Demo Operator' AND c.CustomerName = 'Northwind Trading';
INSERT INTO tIssueClients (IssueID, CustomerID)
SELECT i.IssueID, c.CustomerID FROM tIssues i, tCustomers c
 WHERE i.Subject = 'Weekly backup check' AND c.CustomerName = 'Blue Harbour Hotel';
UPDATE tIssues SET StatusID = 2, Points = 1
 WHERE IssueID = (SELECT min(IssueID) FROM tIssues WHERE Subject = 'Weekly backup check');

RESET SESSION AUTHORIZATION;

-- Demo history is not news for the mail gateway.
UPDATE tIssueHistory SET Report = 1;
