select a, b from t where x = 1 order by a;
SELECT 'it''s; here', "q""x", `b``c`, [d]]e] FROM t;
-- trailing; comment
/* block ; */
