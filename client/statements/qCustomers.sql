-- Partners, for the main-customer box of the request editor.
SELECT * FROM tCustomers ORDER BY CustomerName
