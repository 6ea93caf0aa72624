-- Sets an operator login's password to a verifier computed by the tool.
SELECT resetpass(:login, :verifier)
