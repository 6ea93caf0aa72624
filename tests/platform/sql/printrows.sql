select id, subject, notes, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12
from tprintrows
order by id
