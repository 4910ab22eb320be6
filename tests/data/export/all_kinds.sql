INSERT INTO "exported" ("id", "text", "num", "dec", "when", "blob", "misc", "text", "say ""hi"", ok") VALUES (1, 'plain', 1.5, 1.50, '2024-01-02', X'00FF10', '0f8fad5b-d9cb-469f-a165-70867728950e', 'dup 1', 1);
INSERT INTO "exported" ("id", "text", "num", "dec", "when", "blob", "misc", "text", "say ""hi"", ok") VALUES (-2147483648, 'comma, "quote"
next line', 'NaN', -0.001, '2024-01-02 03:04:05.5', X'', 0, NULL, NULL);
INSERT INTO "exported" ("id", "text", "num", "dec", "when", "blob", "misc", "text", "say ""hi"", ok") VALUES (9223372036854775807, '中文 😀', 'Infinity', 12345678901234567890.123456789, '1999-12-31 23:59:59', NULL, '1.02:03:04.5000000', '', 18446744073709551615);
INSERT INTO "exported" ("id", "text", "num", "dec", "when", "blob", "misc", "text", "say ""hi"", ok") VALUES (-7, ' lead and trail ', '-Infinity', NULL, '2024-01-02 03:04:05.1234567+05:30', NULL, 0.1, 'it''s', 255);
INSERT INTO "exported" ("id", "text", "num", "dec", "when", "blob", "misc", "text", "say ""hi"", ok") VALUES (42, 'tab	here', -0, 0, '2024-06-01 00:00:00-08:00', X'DEADBEEF', 1E+15, '<a & b>', 1E-05);
