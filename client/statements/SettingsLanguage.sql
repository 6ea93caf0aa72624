-- The language of the history texts that the request trigger writes, in
-- the one settings row.
UPDATE SystemSettings SET LanguageID = :languageid
