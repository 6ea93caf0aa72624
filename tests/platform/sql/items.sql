select id, name, qty, price, flag, stamp
from titems
where coalesce(qty, 0) >= coalesce(:minqty, -2147483647)
order by id
