SELECT coalesce(string_agg(CAST(d.n AS text), ',' ORDER BY d.n), '')
  FROM unnest(CAST($1 AS bytea[])) WITH ORDINALITY AS d (Digest, n)
 WHERE EXISTS (SELECT 1 FROM tMailIds m WHERE m.Digest = d.Digest)
