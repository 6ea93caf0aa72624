select * from tstatuses
order by statusname
