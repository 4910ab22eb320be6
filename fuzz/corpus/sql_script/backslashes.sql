SELECT 'don\'t', 'C:\', "a\"b" FROM t; SELECT `a\`; SELECT 2;
