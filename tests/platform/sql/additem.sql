INSERT INTO titems (name, qty) VALUES (:name, :qty) RETURNING id
