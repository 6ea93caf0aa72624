-- Sets the password of an operator login to a verifier computed by the tool.
SELECT resetpass(:login, :verifier)
