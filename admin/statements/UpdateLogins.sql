-- Makes the server logins follow the operator rows; the number of changes.
SELECT updatelogins()
