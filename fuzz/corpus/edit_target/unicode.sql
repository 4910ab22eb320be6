select  *  from  订单  where 金额 > 5 ;  
