SELECT 'è¡¨', straÃŸe, Ã©from FROM tã€€;
SELECT ÿþ 'xã€' /* open ( ; 
