select * from a left outer join b on (a.id = b.id and b.x in (select y from c)) inner join d using (k) cross join e
group by 1 having count(*) > 1 limit 5 offset 2 union select 1;
insert into t (a, b) values (1, 2), (3, 4);
update t set a = 1, b = 2 where id = 3;
