select * from "public"."Users" u
order by id limit 5