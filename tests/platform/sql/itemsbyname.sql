select id, name, qty, price, flag, stamp
from titems
order by name
