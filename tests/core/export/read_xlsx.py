# Prints the values of the active sheet of an XLSX file as JSON, one row per
# line, as openpyxl reads them. Used by the export tests as an outside oracle.
import json
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1])
print(json.dumps(book.sheetnames))
for row in book.active.iter_rows(values_only=True):
    print(json.dumps([[type(v).__name__, v] for v in row], ensure_ascii=True))
