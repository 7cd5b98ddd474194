"""SQL queries run through the driver (pyodbc over unixODBC, private ini
files) and in SQLite on the same rows (dftool dump), the results compared:
a table of hand-written queries over every sample database and the
project's sample, then queries made at random with a fixed seed. Any
difference fails and prints the query with its parameters.

What SQLite is given differs from what the driver is given only in
spelling: ODBC escapes ({d '...'}, {oj ...}) are written out, and dates are
ISO texts. Text is compared, sorted, grouped and matched in the one order
the driver has, the database's collating order (SQLite is given it as a
collation, and LIKE case-sensitive). Text other than ASCII reaches the
driver as parameters, which the driver converts to the table's code page.
Generated queries with an ORDER BY are compared as multisets and then by
the sequence of their sort key's values, row by row.

Environment: DF_DRIVER_PATH (the driver), DF_BUILD_DIR (dftool),
DF_SAMPLES_DIR, DF_SAMPLE_SCRIPT (the project's sample database script).
"""

import datetime
import decimal
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dforacle  # noqa: E402
import block_fetch  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from copying import copy_database  # noqa: E402

DRIVER = os.environ.get("DF_DRIVER_PATH", "")
BUILD = os.environ.get("DF_BUILD_DIR", "")
SAMPLES = os.path.join(os.environ.get("DF_SAMPLES_DIR", ""), "dataflex")
SCRIPT = os.environ.get("DF_SAMPLE_SCRIPT", "")
DFTOOL = os.path.join(BUILD, "tools", "dftool")
DRIVER_NAME = "DataFlex Driver (32 Bit)"

# Hand-written queries: (database, query, parameters[, SQLite's spelling]).
# "sample" is the project's sample database (customers and their orders).
HAND_WRITTEN = [
    # Joins on related fields, written every way the dialect has.
    ("sample", "SELECT c.CUSTOMER_ID, o.ORDER_ID, o.AMOUNT FROM CUSTOMER c, ORDERS o "
               "WHERE c.CUSTOMER_ID = o.CUSTOMER_ID", ()),
    ("sample", "SELECT c.NAME, o.ORDER_ID FROM CUSTOMER c INNER JOIN ORDERS o "
               "ON o.CUSTOMER_ID = c.CUSTOMER_ID WHERE o.AMOUNT > 1000", ()),
    ("sample", "SELECT o.ORDER_ID, c.NAME FROM ORDERS o, CUSTOMER c "
               "WHERE c.CUSTOMER_ID = o.CUSTOMER_ID AND c.COUNTRY = 'GB' AND o.STATUS <> 'paid'", ()),
    # A correlated sub-query on the scan's own table while the scan walks an
    # index for ORDER BY: the scan finds its own record again every row.
    ("sample", "SELECT t0.ORDER_ID, t0.CUSTOMER_ID FROM ORDERS t0 WHERE EXISTS (SELECT * FROM ORDERS s0 "
               "WHERE s0.CUSTOMER_ID = t0.CUSTOMER_ID AND s0.ORDER_DATE = ?) ORDER BY t0.ORDER_ID",
     ("2023-09-14",)),
    ("sample", "SELECT t0.ORDER_ID, t0.CUSTOMER_ID FROM ORDERS t0 WHERE EXISTS (SELECT * FROM ORDERS s0 "
               "WHERE s0.CUSTOMER_ID = t0.CUSTOMER_ID AND s0.ORDER_DATE = ?) ORDER BY t0.ORDER_ID DESC",
     ("2023-09-14",)),
    # Left outer joins: unmatched customers once, with NULL order columns;
    # a WHERE test on the right side removes the null rows.
    ("sample", "SELECT c.CUSTOMER_ID, o.ORDER_ID FROM CUSTOMER c LEFT OUTER JOIN ORDERS o "
               "ON c.CUSTOMER_ID = o.CUSTOMER_ID", ()),
    ("sample", "SELECT c.CUSTOMER_ID, o.ORDER_ID FROM {oj CUSTOMER c LEFT OUTER JOIN ORDERS o "
               "ON c.CUSTOMER_ID = o.CUSTOMER_ID AND o.AMOUNT > 2000}", ()),
    ("sample", "SELECT c.CUSTOMER_ID FROM CUSTOMER c LEFT OUTER JOIN ORDERS o "
               "ON c.CUSTOMER_ID = o.CUSTOMER_ID WHERE o.ORDER_ID IS NULL", ()),
    ("sample", "SELECT c.CUSTOMER_ID, o.ORDER_ID FROM CUSTOMER c LEFT OUTER JOIN ORDERS o "
               "ON c.CUSTOMER_ID = o.CUSTOMER_ID WHERE o.AMOUNT > 100", ()),
    ("sample", "SELECT c.CUSTOMER_ID, o.ORDER_ID FROM CUSTOMER c LEFT OUTER JOIN ORDERS o "
               "ON o.CUSTOMER_ID = 999999", ()),
    # A join nested on the right: orders with their customers, and the
    # customers' other orders only when the order has a match.
    ("sample", "SELECT o.ORDER_ID, c.NAME, p.ORDER_ID FROM ORDERS o LEFT OUTER JOIN "
               "CUSTOMER c INNER JOIN ORDERS p ON p.CUSTOMER_ID = c.CUSTOMER_ID "
               "AND p.ORDER_ID <> 5000 ON c.CUSTOMER_ID = o.CUSTOMER_ID AND o.AMOUNT < 500", (),
     "SELECT o.ORDER_ID, c.NAME, p.ORDER_ID FROM ORDERS o LEFT OUTER JOIN "
     "(CUSTOMER c INNER JOIN ORDERS p ON p.CUSTOMER_ID = c.CUSTOMER_ID "
     "AND p.ORDER_ID <> 5000) ON c.CUSTOMER_ID = o.CUSTOMER_ID AND o.AMOUNT < 500"),
    ("sample", "SELECT o.ORDER_ID, c.NAME, p.ORDER_ID FROM (ORDERS o LEFT OUTER JOIN "
               "CUSTOMER c ON c.CUSTOMER_ID = o.CUSTOMER_ID AND c.COUNTRY = 'GB') INNER JOIN "
               "ORDERS p ON p.ORDER_ID = o.ORDER_ID + 1", ()),
    # The standard join words: JOIN, LEFT JOIN, RIGHT JOIN, CROSS JOIN, AS;
    # chains read from the left, joins nested on the right.
    ("sample", "SELECT c.NAME, o.ORDER_ID FROM CUSTOMER AS c JOIN ORDERS AS o "
               "ON o.CUSTOMER_ID = c.CUSTOMER_ID WHERE o.AMOUNT > 1000", ()),
    ("sample", "SELECT c.CUSTOMER_ID, o.ORDER_ID FROM CUSTOMER c LEFT JOIN ORDERS o "
               "ON c.CUSTOMER_ID = o.CUSTOMER_ID AND o.STATUS = 'open'", ()),
    ("sample", "SELECT c.CUSTOMER_ID, o.ORDER_ID, o.AMOUNT FROM ORDERS o RIGHT JOIN CUSTOMER c "
               "ON c.CUSTOMER_ID = o.CUSTOMER_ID AND o.AMOUNT < 100", ()),
    ("sample", "SELECT c.CUSTOMER_ID, o.ORDER_ID FROM CUSTOMER c RIGHT OUTER JOIN ORDERS o "
               "ON c.CUSTOMER_ID = o.CUSTOMER_ID", ()),
    ("sample", "SELECT a.CUSTOMER_ID, b.CUSTOMER_ID FROM CUSTOMER a CROSS JOIN CUSTOMER b "
               "WHERE a.COUNTRY = b.COUNTRY AND a.CUSTOMER_ID < b.CUSTOMER_ID", ()),
    ("sample", "SELECT c.NAME, o.ORDER_ID, p.ORDER_ID FROM CUSTOMER c JOIN ORDERS o "
               "ON o.CUSTOMER_ID = c.CUSTOMER_ID LEFT JOIN ORDERS p "
               "ON p.CUSTOMER_ID = c.CUSTOMER_ID AND p.ORDER_DATE > o.ORDER_DATE", ()),
    ("sample", "SELECT c.NAME, o.ORDER_ID, p.ORDER_ID FROM CUSTOMER c LEFT JOIN ORDERS o "
               "ON o.CUSTOMER_ID = c.CUSTOMER_ID AND o.AMOUNT > 2000 RIGHT JOIN ORDERS p "
               "ON p.ORDER_ID = o.ORDER_ID + 1", ()),
    ("sample", "SELECT c.NAME, o.ORDER_ID, d.NAME FROM CUSTOMER c LEFT JOIN (ORDERS o JOIN "
               "CUSTOMER d ON d.CUSTOMER_ID = o.CUSTOMER_ID AND d.COUNTRY = 'GB') "
               "ON o.CUSTOMER_ID = c.CUSTOMER_ID", ()),
    ("sample", "SELECT c.NAME, o.ORDER_ID, d.NAME FROM CUSTOMER c LEFT JOIN ORDERS o RIGHT JOIN "
               "CUSTOMER d ON d.CUSTOMER_ID = o.CUSTOMER_ID ON d.CUSTOMER_ID = c.CUSTOMER_ID "
               "AND c.COUNTRY = 'ES'", (),
     "SELECT c.NAME, o.ORDER_ID, d.NAME FROM CUSTOMER c LEFT JOIN (ORDERS o RIGHT JOIN "
     "CUSTOMER d ON d.CUSTOMER_ID = o.CUSTOMER_ID) ON d.CUSTOMER_ID = c.CUSTOMER_ID "
     "AND c.COUNTRY = 'ES'"),
    ("sample", "SELECT o.ORDER_ID, c.NAME, d.CITY FROM ORDERS o LEFT JOIN (CUSTOMER c CROSS JOIN "
               "CUSTOMER d) ON c.CUSTOMER_ID = o.CUSTOMER_ID AND d.CUSTOMER_ID = o.CUSTOMER_ID + 1",
     ()),
    ("sample", "SELECT c.COUNTRY, COUNT(o.ORDER_ID), SUM(o.AMOUNT) FROM ORDERS o RIGHT JOIN "
               "CUSTOMER c ON o.CUSTOMER_ID = c.CUSTOMER_ID GROUP BY c.COUNTRY", ()),
    # Sub-queries: IN, NOT IN, EXISTS, NOT EXISTS, comparisons, correlated.
    ("sample", "SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID IN "
               "(SELECT CUSTOMER_ID FROM ORDERS WHERE AMOUNT > 4000)", ()),
    ("sample", "SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID NOT IN "
               "(SELECT CUSTOMER_ID FROM ORDERS)", ()),
    ("sample", "SELECT c.NAME FROM CUSTOMER c WHERE EXISTS "
               "(SELECT * FROM ORDERS o WHERE o.CUSTOMER_ID = c.CUSTOMER_ID AND o.STATUS = 'open')", ()),
    ("sample", "SELECT c.NAME FROM CUSTOMER c WHERE NOT EXISTS "
               "(SELECT o.ORDER_ID FROM ORDERS o WHERE o.CUSTOMER_ID = c.CUSTOMER_ID)", ()),
    ("sample", "SELECT o.ORDER_ID FROM ORDERS o WHERE o.AMOUNT > "
               "(SELECT c.CREDIT_LIMIT FROM CUSTOMER c WHERE c.CUSTOMER_ID = o.CUSTOMER_ID)", ()),
    ("sample", "SELECT o.ORDER_ID FROM ORDERS o WHERE o.CUSTOMER_ID IN (SELECT c.CUSTOMER_ID "
               "FROM CUSTOMER c WHERE c.COUNTRY IN (SELECT d.COUNTRY FROM CUSTOMER d "
               "WHERE d.CITY = 'London'))", ()),
    # Joins and sub-queries whose rows are sorted, grouped or aggregated.
    ("sample", "SELECT c.NAME, o.ORDER_ID FROM CUSTOMER c INNER JOIN ORDERS o "
               "ON o.CUSTOMER_ID = c.CUSTOMER_ID ORDER BY o.ORDER_ID DESC", ()),
    ("sample", "SELECT o.ORDER_ID, c.CITY FROM CUSTOMER c, ORDERS o "
               "WHERE o.CUSTOMER_ID = c.CUSTOMER_ID ORDER BY o.ORDER_ID", ()),
    ("sample", "SELECT c.COUNTRY, COUNT(*), SUM(o.AMOUNT) FROM CUSTOMER c LEFT OUTER JOIN ORDERS o "
               "ON o.CUSTOMER_ID = c.CUSTOMER_ID GROUP BY c.COUNTRY", ()),
    ("sample", "SELECT c.NAME FROM CUSTOMER c WHERE c.CREDIT_LIMIT < "
               "(SELECT MAX(o.AMOUNT) FROM ORDERS o WHERE o.CUSTOMER_ID = c.CUSTOMER_ID)", ()),
    ("sample", "SELECT o.ORDER_ID FROM ORDERS o WHERE o.AMOUNT > "
               "(SELECT AVG(p.AMOUNT) FROM ORDERS p WHERE p.STATUS = o.STATUS)", ()),
    ("sample", "SELECT DISTINCT c.COUNTRY FROM CUSTOMER c, ORDERS o "
               "WHERE o.CUSTOMER_ID = c.CUSTOMER_ID AND o.AMOUNT > 3000", ()),
    # Self-joins: two scans of one file share its record buffer.
    ("sample", "SELECT a.CUSTOMER_ID, b.CUSTOMER_ID FROM CUSTOMER a, CUSTOMER b "
               "WHERE a.CITY = b.CITY AND a.CUSTOMER_ID < b.CUSTOMER_ID", ()),
    ("sample", "SELECT a.ORDER_ID, b.ORDER_ID, a.AMOUNT, b.AMOUNT FROM ORDERS a, ORDERS b "
               "WHERE b.CUSTOMER_ID = a.CUSTOMER_ID AND b.ORDER_DATE > a.ORDER_DATE", ()),
    ("sample", "SELECT a.ORDER_ID, b.ORDER_ID, a.AMOUNT, b.STATUS FROM ORDERS a, ORDERS b "
               "WHERE b.CUSTOMER_ID = a.CUSTOMER_ID AND b.ORDER_ID > a.ORDER_ID "
               "ORDER BY a.ORDER_ID, b.ORDER_ID", ()),
    # Conditions: LIKE, IS NULL, AND/OR/NOT, ranges, dates, parameters.
    ("sample", "SELECT NAME FROM CUSTOMER WHERE NAME LIKE 'b%' OR CITY LIKE '%on'", ()),
    ("sample", "SELECT NAME FROM CUSTOMER WHERE NOT (COUNTRY = 'GB' OR COUNTRY = 'ES') "
               "AND SINCE IS NOT NULL", ()),
    ("sample", "SELECT NAME, SINCE FROM CUSTOMER WHERE SINCE IS NULL OR SINCE < {d '2005-01-01'}", ()),
    ("sample", "SELECT ORDER_ID FROM ORDERS WHERE ORDER_DATE >= {d '2021-01-01'} "
               "AND ORDER_DATE < {d '2022-01-01'} AND AMOUNT BETWEEN 100 AND 3000", ()),
    ("sample", "SELECT NAME FROM CUSTOMER WHERE NAME >= 'B' AND NAME < 'M'", ()),
    # Ranges on index segments sought in the index; the bounds in either
    # order mean the same range, and a NULL bound gives no rows.
    ("sample", "SELECT ORDER_ID, CUSTOMER_ID FROM ORDERS WHERE CUSTOMER_ID BETWEEN ? AND ?",
     (112, 104), "SELECT ORDER_ID, CUSTOMER_ID FROM ORDERS WHERE CUSTOMER_ID BETWEEN ? AND ?",
     [104, 112]),
    ("sample", "SELECT ORDER_ID FROM ORDERS WHERE ORDER_ID BETWEEN ? AND ?", (None, 5010)),
    ("sample", "SELECT ORDER_ID FROM ORDERS WHERE CUSTOMER_ID = 102 AND ORDER_DATE BETWEEN "
               "{d '2021-12-31'} AND {d '2020-01-01'}", (),
     "SELECT ORDER_ID FROM ORDERS WHERE CUSTOMER_ID = 102 AND ORDER_DATE BETWEEN "
     "'2020-01-01' AND '2021-12-31'"),
    ("sample", "SELECT NAME FROM CUSTOMER WHERE NAME = ?", ("Garc\u00eda SA",)),
    ("sample", "SELECT o.ORDER_ID FROM ORDERS o, CUSTOMER c WHERE c.CUSTOMER_ID = o.CUSTOMER_ID "
               "AND c.COUNTRY = ? AND o.AMOUNT > ?", ("GB", 1000)),
    ("sample", "SELECT ORDER_ID FROM ORDERS WHERE ORDER_DATE > ? AND CUSTOMER_ID = ?",
     (datetime.date(2020, 1, 1), 102)),
    # The other sample databases.
    ("carrental-df19", "SELECT c.FirstName, r.Card_ID FROM Clients c, RentalCards r "
                       "WHERE r.Client_ID = c.Client_ID", ()),
    ("carrental-df19", "SELECT r.Card_ID, d.RentedCars_ID, k.Brand FROM (RentalCards r "
                       "LEFT OUTER JOIN RentedCars d ON d.RentalCards_ID = r.Card_ID) "
                       "LEFT OUTER JOIN Cars k ON k.Car_ID = d.Car_ID", ()),
    ("carrental-df19", "SELECT k.Brand, k.Mileage FROM Cars k WHERE k.Car_ID NOT IN "
                       "(SELECT d.Car_ID FROM RentedCars d)", ()),
    ("carrental-df19", "SELECT c.LastName FROM Clients c WHERE EXISTS (SELECT * FROM "
                       "RentalCards r, RentedCars d WHERE r.Client_ID = c.Client_ID "
                       "AND d.RentalCards_ID = r.Card_ID AND d.MileageAfter > d.MileageBefore)", ()),
    # An empty table (CodeType): first in the list it gives no rows, as
    # the right side of a left outer join NULLs for every left row.
    ("carrental-df19", "SELECT c.Client_ID, t.Type FROM CodeType t, Clients c", ()),
    ("carrental-df19", "SELECT c.Client_ID, t.Type FROM Clients c, CodeType t", ()),
    ("carrental-df19", "SELECT c.Client_ID, t.Type FROM Clients c LEFT OUTER JOIN CodeType t "
                       "ON t.Type = c.LastName", ()),
    ("carrental-df19", "SELECT c.Client_ID FROM Clients c WHERE NOT EXISTS "
                       "(SELECT t.Type FROM CodeType t) AND c.LastName NOT IN "
                       "(SELECT t.Type FROM CodeType t)", ()),
    ("cardealership-df20", "SELECT a.CarId, b.CarId FROM Cars a, Cars b "
                           "WHERE a.Color = b.Color AND a.CarId <> b.CarId", ()),
    ("cardealership-df20", "SELECT Model, NumberOfSeats FROM Cars WHERE NumberOfSeats >= 4 "
                           "AND (Color LIKE 'b%' OR NOT Model LIKE '%a%')", ()),
    ("ferroflex-devdata", "SELECT a.int_col, b.int_col FROM dev_data a LEFT OUTER JOIN dev_data b "
                          "ON b.float_col > a.float_col AND b.date_col = a.date_col", ()),
    ("ferroflex-devdata", "SELECT int_col, dec_col FROM dev_data WHERE dec_col < 0 OR "
                          "ascii_col IS NULL OR date_col IS NULL", ()),
    ("projectbilling-customer", "SELECT a.Customer_Number, b.Customer_Number FROM Customer a, "
                                "Customer b WHERE a.State = b.State AND a.Zip < b.Zip "
                                "AND a.Balance > 1000", ()),
    ("projectbilling-customer", "SELECT Name, Balance FROM Customer WHERE State IN "
                                "(SELECT b.State FROM Customer b WHERE b.Credit_Limit > 3000) "
                                "AND Name LIKE '%inc%'", ()),
]

# Aggregates, groups, HAVING and DISTINCT, compared as multisets; empty
# inputs give one row of aggregates without GROUP BY and none with it.
HAND_WRITTEN += [
    ("sample", "SELECT STATUS, COUNT(*), SUM(AMOUNT), MIN(AMOUNT), MAX(AMOUNT), AVG(AMOUNT) "
               "FROM ORDERS GROUP BY STATUS", ()),
    ("sample", "SELECT CUSTOMER_ID, COUNT(*), SUM(AMOUNT) FROM ORDERS GROUP BY CUSTOMER_ID "
               "HAVING COUNT(*) > 2 AND SUM(AMOUNT) > 5000", ()),
    ("sample", "SELECT COUNT(*), COUNT(AMOUNT), MAX(AMOUNT), SUM(AMOUNT), AVG(AMOUNT) FROM ORDERS "
               "WHERE AMOUNT > 1000000", ()),
    ("sample", "SELECT STATUS, COUNT(*) FROM ORDERS WHERE AMOUNT > 1000000 GROUP BY STATUS", ()),
    ("sample", "SELECT COUNTRY, MIN(SINCE), MAX(SINCE), COUNT(SINCE), COUNT(*) FROM CUSTOMER "
               "GROUP BY COUNTRY", ()),
    ("sample", "SELECT SINCE, COUNT(*) FROM CUSTOMER GROUP BY SINCE", ()),
    ("sample", "SELECT DISTINCT STATUS, CUSTOMER_ID FROM ORDERS WHERE AMOUNT < 1000", ()),
    ("sample", "SELECT DISTINCT COUNTRY FROM CUSTOMER", ()),
    # IN lists on an indexed column (sought value by value) and beside it:
    # parameters, NULL parameters (which count for nothing), repeated values,
    # numbers written every way, a value with more digits than the field.
    ("sample", "SELECT ORDER_ID, CUSTOMER_ID FROM ORDERS WHERE CUSTOMER_ID IN (?, ?, ?, ?)",
     (104, None, 104, 101), "SELECT ORDER_ID, CUSTOMER_ID FROM ORDERS WHERE CUSTOMER_ID IN (?, ?, ?)",
     [104, 104, 101]),
    ("sample", "SELECT ORDER_ID FROM ORDERS WHERE CUSTOMER_ID NOT IN (?, ?) AND ORDER_ID < 5010",
     (101, None), "SELECT ORDER_ID FROM ORDERS WHERE CUSTOMER_ID NOT IN (?) AND ORDER_ID < 5010",
     [101]),
    ("sample", "SELECT ORDER_ID FROM ORDERS WHERE ORDER_ID IN (5003, 5001.0, 5003e0, 5059, 4000, "
               "5001, 5010.000000001, 5010, 99999999999, 5020, 5000.5) AND CUSTOMER_ID IN (101, 102, "
               "103, 104, 105, 106, 107, 108, 109)", ()),
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE IN ({d '2001-10-07'}, ?, "
               "{d '1998-04-01'}, {d '2001-10-07'})", (datetime.date(1999, 1, 1),),
     "SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE IN ('2001-10-07', ?, '1998-04-01', "
     "'2001-10-07')", ["1999-01-01"]),
    # On an index that ignores case: each record once, for the value it equals.
    ("sample", "SELECT CUSTOMER_ID, NAME FROM CUSTOMER WHERE NAME IN ('Baker Ltd', 'BAKER LTD', "
               "'baker ltd', 'Abbott & Sons', ?)", ("ABBOTT & SONS",)),
    ("sample", "SELECT ORDER_ID FROM ORDERS WHERE ORDER_ID IN (?, ?)", (None, None),
     "SELECT ORDER_ID FROM ORDERS WHERE ORDER_ID IN ()", []),
    # A list of NULLs alone is FALSE for IN and TRUE for NOT IN, but a NULL
    # value is NULL whatever the list (SQLite's "NULL NOT IN ()" is TRUE).
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE NOT IN (?)", (None,),
     "SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE IS NOT NULL", []),
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE NOT (SINCE IN (?, ?)) OR CITY IS NULL",
     (None, None), "SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE IS NOT NULL OR CITY IS NULL", []),
    ("sample", "SELECT ORDER_ID FROM ORDERS WHERE ORDER_ID = ? OR ORDER_ID = ? OR ORDER_ID = ? "
               "OR ORDER_ID = ? OR ORDER_ID = ? OR ORDER_ID = ? OR ORDER_ID = ? OR ORDER_ID = ? "
               "OR ORDER_ID = ? OR ORDER_ID = ?",
     (5003, 5001, 5003, 5059, 4000, 5001, 5010, 5010, 5010, 5020)),
    # Clients' indexes on FirstName and LastName were built with another
    # collating table than the standard one the copy is given: unusable, yet
    # seeks and orders on those columns must give the same rows.
    ("carrental-df19", "SELECT Client_ID, FirstName FROM Clients "
                       "WHERE FirstName >= 'J' AND FirstName < 'T'", ()),
    ("carrental-df19", "SELECT Client_ID FROM Clients WHERE LastName = 'Miller'", ()),
    ("carrental-df19", "SELECT COUNT(*), MAX(Type) FROM CodeType", ()),
    ("carrental-df19", "SELECT Type, COUNT(*) FROM CodeType GROUP BY Type", ()),
    ("ferroflex-devdata", "SELECT COUNT(*), COUNT(date_col), MIN(dec_col), MAX(int_col), "
                          "SUM(dec_col), MIN(date_col) FROM dev_data", ()),
    # The SQL-92 forms beside the dialect: CASE, COALESCE, NULLIF, CAST, ||,
    # the functions by name, IS NULL on expressions, LIKE .. ESCAPE, typed
    # and text date literals, a query without FROM, integer division.
    ("sample", "SELECT CUSTOMER_ID, CASE WHEN CREDIT_LIMIT > 30000 THEN 'high' WHEN CREDIT_LIMIT "
               "> 400 THEN 'mid' ELSE 'low' END, CASE COUNTRY WHEN 'GB' THEN 1 WHEN 'FR' THEN 2 "
               "END FROM CUSTOMER", ()),
    ("sample", "SELECT COUNTRY, SUM(CASE WHEN AMOUNT > 1000 THEN 1 ELSE 0 END), COUNT(*) "
               "FROM CUSTOMER c, ORDERS o WHERE c.CUSTOMER_ID = o.CUSTOMER_ID GROUP BY COUNTRY", ()),
    ("sample", "SELECT CUSTOMER_ID, COALESCE(NOTES, CITY), NULLIF(CITY, 'Leeds'), "
               "COALESCE(SINCE, DATE '1900-01-01') FROM CUSTOMER", (),
     "SELECT CUSTOMER_ID, COALESCE(NOTES, CITY), NULLIF(CITY, 'Leeds'), "
     "COALESCE(SINCE, '1900-01-01') FROM CUSTOMER"),
    ("sample", "SELECT ORDER_ID, CAST(AMOUNT AS INTEGER), CAST(ORDER_ID AS VARCHAR(6)) || '/' || "
               "STATUS, CAST(CUSTOMER_ID AS DOUBLE PRECISION) / 4 FROM ORDERS", (),
     "SELECT ORDER_ID, CAST(AMOUNT AS INTEGER), CAST(ORDER_ID AS TEXT) || '/' || STATUS, "
     "CAST(CUSTOMER_ID AS REAL) / 4 FROM ORDERS"),
    ("sample", "SELECT CUSTOMER_ID, UPPER(CITY), LOWER(COUNTRY), CHAR_LENGTH(CITY), "
               "SUBSTRING(CITY FROM 2 FOR 3), SUBSTRING(CITY FROM 3), TRIM(' ' || CITY || ' '), "
               "EXTRACT(YEAR FROM SINCE), EXTRACT(MONTH FROM SINCE), {fn MOD(CUSTOMER_ID, 7)}, "
               "TRIM(BOTH 'L' FROM CITY), TRIM(TRAILING 'n' FROM CITY) "
               "FROM CUSTOMER WHERE CITY <> 'Krakow'", (),
     "SELECT CUSTOMER_ID, UPPER(CITY), LOWER(COUNTRY), LENGTH(CITY), SUBSTR(CITY, 2, 3), "
     "SUBSTR(CITY, 3), TRIM(' ' || CITY || ' '), CAST(strftime('%Y', SINCE) AS INTEGER), "
     "CAST(strftime('%m', SINCE) AS INTEGER), CUSTOMER_ID % 7, TRIM(CITY, 'L'), "
     "RTRIM(CITY, 'n') FROM CUSTOMER WHERE CITY <> 'Krakow'"),
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CITY || NOTES IS NULL "
               "OR {fn MONTH(SINCE)} IS NULL", (),
     "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CITY || NOTES IS NULL "
     "OR strftime('%m', SINCE) IS NULL"),
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE NAME LIKE '%&%' ESCAPE '!' "
               "OR NAME LIKE 'B!%%' ESCAPE '!'", ()),
    ("sample", "SELECT ORDER_ID FROM ORDERS WHERE ORDER_DATE >= '2022-01-01' "
               "AND ORDER_DATE < DATE '2023-01-01'", (),
     "SELECT ORDER_ID FROM ORDERS WHERE ORDER_DATE >= '2022-01-01' "
     "AND ORDER_DATE < '2023-01-01'"),
    ("sample", "SELECT ORDER_ID FROM ORDERS WHERE ORDER_DATE BETWEEN '2020-01-01' AND ?",
     ("2020-12-31",)),
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE IN ('1998-04-01', '2021-04-07')", ()),
    ("sample", "SELECT 7 / 2, 7 / 2 * 2, -7 / 2, 7.0 / 2, 1 + 2 * 3", ()),
    ("sample", "SELECT ORDER_ID, ORDER_ID / 7 FROM ORDERS WHERE ORDER_ID / 7 = 715", ()),
    # "=", LIKE without wildcards and the index seek find the same rows:
    # case counts, trailing blanks do not.
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE NAME = 'baker, carol'", ()),
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE NAME LIKE 'baker, carol'", ()),
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE NAME = 'baker, Carol  '", ()),
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE NAME LIKE 'baker, Carol  '", (),
     "SELECT CUSTOMER_ID FROM CUSTOMER WHERE NAME LIKE 'baker, Carol'", []),
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE NAME IN ('BAKER LTD', 'Baker Ltd')", ()),
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CITY BETWEEN 'leeds' AND 'Madrid'", ()),
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE NAME = ?", ("Garc\u00eda SA",)),
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE NAME <> ? AND NAME LIKE 'Garc%'",
     ("Garc\u00eda SA",)),
    # The null rows of an outer join beside zeros: one group, one DISTINCT row.
    ("cardealership-df20", "SELECT t1.Page, COUNT(*) FROM WebAppServerProps t0 LEFT OUTER JOIN "
                           "WebAppServerProps t1 ON t1.CreateDate = t0.CreateDate AND "
                           "t1.ExpiresTime > '23:56:55.425' GROUP BY t1.Page", ()),
    ("cardealership-df20", "SELECT DISTINCT t1.Page FROM WebAppServerProps t0 LEFT OUTER JOIN "
                           "WebAppServerProps t1 ON t1.CreateDate = t0.CreateDate AND "
                           "t1.ExpiresTime > '23:56:55.425'", ()),
    # Sub-queries of conditions written with an ORDER BY: dropped, unless a
    # row limit chooses the rows by it.
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID IN (SELECT CUSTOMER_ID "
               "FROM ORDERS WHERE AMOUNT < 0 ORDER BY ORDER_DATE DESC)", ()),
    ("sample", "SELECT ORDER_ID FROM ORDERS WHERE CUSTOMER_ID NOT IN (SELECT CUSTOMER_ID "
               "FROM ORDERS ORDER BY AMOUNT DESC, ORDER_ID LIMIT 5)", ()),
    ("sample", "SELECT c.CUSTOMER_ID FROM CUSTOMER c WHERE EXISTS (SELECT * FROM ORDERS o "
               "WHERE o.CUSTOMER_ID = c.CUSTOMER_ID AND o.AMOUNT > 4000 ORDER BY o.AMOUNT)", ()),
    # UNION removes equal rows, UNION ALL keeps them; numbers of two kinds
    # in one column.
    ("sample", "SELECT COUNTRY FROM CUSTOMER UNION SELECT STATUS FROM ORDERS", ()),
    ("sample", "SELECT CUSTOMER_ID, AMOUNT FROM ORDERS WHERE AMOUNT < 0 UNION ALL SELECT "
               "CUSTOMER_ID, CREDIT_LIMIT FROM CUSTOMER WHERE COUNTRY = 'GB' UNION ALL SELECT "
               "CUSTOMER_ID, AMOUNT FROM ORDERS WHERE AMOUNT < 0", ()),
    ("sample", "SELECT CUSTOMER_ID FROM ORDERS UNION ALL SELECT CUSTOMER_ID FROM ORDERS "
               "UNION SELECT CUSTOMER_ID FROM CUSTOMER WHERE CITY = ?", ("Leeds",)),
    ("sample", "SELECT CUSTOMER_ID FROM CUSTOMER EXCEPT SELECT CUSTOMER_ID FROM ORDERS "
               "WHERE AMOUNT > 1000", ()),
    ("sample", "SELECT CUSTOMER_ID FROM ORDERS WHERE STATUS = 'paid' INTERSECT SELECT "
               "CUSTOMER_ID FROM ORDERS WHERE STATUS = 'refund' EXCEPT SELECT CUSTOMER_ID FROM "
               "CUSTOMER WHERE COUNTRY = 'GB'", ()),
]

# Queries whose ORDER BY decides every row's place, compared row by row.
ORDERED = [
    # Text in the collating order (A a B b ..., accented letters before the
    # digits and letters), whatever reads the rows: NAME has an index that
    # ignores case, which cannot give that order; CITY has none.
    ("sample", "SELECT NAME, CUSTOMER_ID FROM CUSTOMER ORDER BY NAME, CUSTOMER_ID", ()),
    ("sample", "SELECT NAME, CITY FROM CUSTOMER ORDER BY NAME DESC, CUSTOMER_ID", ()),
    ("sample", "SELECT TOP 4 NAME FROM CUSTOMER WHERE NAME > 'B' ORDER BY NAME", ()),
    ("sample", "SELECT CITY, COUNT(*), MIN(NAME), MAX(NAME) FROM CUSTOMER GROUP BY CITY "
               "ORDER BY CITY", ()),
    ("sample", "SELECT DISTINCT CITY FROM CUSTOMER ORDER BY CITY DESC", ()),
    ("sample", "SELECT DISTINCT STATUS FROM ORDERS ORDER BY STATUS", ()),
    ("sample", "SELECT MIN(NAME), MAX(NAME), MIN(CITY), MAX(CITY) FROM CUSTOMER", ()),
    ("sample", "SELECT CUSTOMER_ID, NAME FROM CUSTOMER WHERE NAME >= ? AND NAME < 'C' "
               "ORDER BY CUSTOMER_ID", ("b",)),
    ("sample", "SELECT CUSTOMER_ID, NAME FROM CUSTOMER WHERE NAME < ? ORDER BY NAME, CUSTOMER_ID",
     ("Garcia",)),
    ("cardealership-df20", "SELECT Model, CarId FROM Cars ORDER BY Model DESC, CarId", ()),
    ("cardealership-df20", "SELECT Color, COUNT(*) FROM Cars GROUP BY Color ORDER BY Color", ()),
    ("sample", "SELECT ORDER_ID, AMOUNT FROM ORDERS ORDER BY AMOUNT DESC, ORDER_ID", ()),
    ("sample", "SELECT CUSTOMER_ID, SINCE FROM CUSTOMER ORDER BY SINCE, CUSTOMER_ID", ()),
    ("sample", "SELECT CUSTOMER_ID, SINCE FROM CUSTOMER ORDER BY SINCE DESC, CUSTOMER_ID DESC", ()),
    ("sample", "SELECT CUSTOMER_ID, COUNT(*), SUM(AMOUNT) FROM ORDERS GROUP BY CUSTOMER_ID "
               "ORDER BY CUSTOMER_ID DESC", ()),
    ("sample", "SELECT DISTINCT CUSTOMER_ID FROM ORDERS WHERE STATUS <> 'paid' "
               "ORDER BY CUSTOMER_ID", ()),
    ("sample", "SELECT TOP 5 ORDER_ID, ORDER_DATE FROM ORDERS ORDER BY ORDER_DATE DESC, ORDER_ID",
     ()),
    ("sample", "SELECT ORDER_ID FROM ORDERS WHERE CUSTOMER_ID = ? ORDER BY ORDER_ID DESC", (102,)),
    # An IN list sought in the index order the ORDER BY asks for.
    ("sample", "SELECT ORDER_ID FROM ORDERS WHERE ORDER_ID IN (5020, 5003, 5001, 5003, 5059, 5010, "
               "5002, 5004, 5005) ORDER BY ORDER_ID DESC", ()),
    ("sample", "SELECT ORDER_ID, CUSTOMER_ID FROM ORDERS WHERE CUSTOMER_ID IN (104, 101, 102) "
               "ORDER BY CUSTOMER_ID, ORDER_ID", ()),
    # Through an index built with another collating table (see above).
    ("carrental-df19", "SELECT Client_ID, FirstName FROM Clients ORDER BY FirstName, Client_ID",
     ()),
    ("sample", "SELECT o.ORDER_ID, c.CUSTOMER_ID FROM ORDERS o, CUSTOMER c "
               "WHERE c.CUSTOMER_ID = o.CUSTOMER_ID ORDER BY c.CUSTOMER_ID, o.ORDER_ID DESC", ()),
    # ORDER BY an output alias, an expression, the ordinal of an expression.
    ("sample", "SELECT ORDER_ID, AMOUNT * 2 AS twice FROM ORDERS ORDER BY twice DESC, ORDER_ID",
     ()),
    ("sample", "SELECT ORDER_ID, AMOUNT FROM ORDERS ORDER BY AMOUNT - ORDER_ID, ORDER_ID", ()),
    ("sample", "SELECT o.ORDER_ID, o.AMOUNT + c.CREDIT_LIMIT FROM ORDERS o JOIN CUSTOMER c "
               "ON c.CUSTOMER_ID = o.CUSTOMER_ID ORDER BY 2, 1 DESC", ()),
    # LIMIT and OFFSET, streamed and sorted, and the standard FETCH.
    ("sample", "SELECT ORDER_ID, AMOUNT FROM ORDERS ORDER BY AMOUNT DESC, ORDER_ID LIMIT 5 "
               "OFFSET 3", ()),
    ("sample", "SELECT ORDER_ID FROM ORDERS LIMIT 4 OFFSET 10", ()),
    ("sample", "SELECT ORDER_ID FROM ORDERS ORDER BY ORDER_ID DESC OFFSET 2 ROWS FETCH FIRST 3 "
               "ROWS ONLY", (), "SELECT ORDER_ID FROM ORDERS ORDER BY ORDER_ID DESC LIMIT 3 OFFSET 2"),
    ("sample", "SELECT CUSTOMER_ID, COUNT(*) FROM ORDERS GROUP BY CUSTOMER_ID ORDER BY "
               "CUSTOMER_ID LIMIT 3 OFFSET 1", ()),
    # Counts given by parameters, as ORMs send them.
    ("sample", "SELECT ORDER_ID, AMOUNT FROM ORDERS WHERE AMOUNT > ? ORDER BY AMOUNT DESC, "
               "ORDER_ID LIMIT ? OFFSET ?", (100, 4, 2)),
    ("sample", "SELECT ORDER_ID FROM ORDERS ORDER BY ORDER_ID OFFSET ? ROWS FETCH FIRST ? ROWS "
               "ONLY", (5, 3), "SELECT ORDER_ID FROM ORDERS ORDER BY ORDER_ID LIMIT ?2 OFFSET ?1"),
    ("sample", "SELECT ORDER_ID FROM ORDERS LIMIT ?", (3,)),
    # The ORDER BY and the limit of a UNION are those of the whole.
    ("sample", "SELECT ORDER_ID, AMOUNT FROM ORDERS WHERE AMOUNT > 4000 UNION SELECT "
               "CUSTOMER_ID, CREDIT_LIMIT FROM CUSTOMER WHERE CREDIT_LIMIT < 1000 ORDER BY 2 DESC, "
               "1 LIMIT 8 OFFSET 1", ()),
    ("sample", "SELECT ORDER_ID AS k, ORDER_DATE FROM ORDERS WHERE STATUS = 'refund' UNION ALL "
               "SELECT CUSTOMER_ID, SINCE FROM CUSTOMER WHERE SINCE IS NOT NULL ORDER BY "
               "ORDER_DATE, k", ()),
    # DISTINCT aggregates, with and without GROUP BY; NULLs count for nothing.
    ("sample", "SELECT COUNT(DISTINCT COUNTRY), COUNT(DISTINCT CITY), COUNT(DISTINCT "
               "NULLIF(COUNTRY, 'GB')), COUNT(*), SUM(DISTINCT CREDIT_LIMIT), "
               "MAX(DISTINCT CITY) FROM CUSTOMER", ()),
    ("sample", "SELECT CUSTOMER_ID, COUNT(DISTINCT AMOUNT), SUM(DISTINCT AMOUNT), "
               "AVG(DISTINCT AMOUNT), MIN(DISTINCT AMOUNT), COUNT(AMOUNT), SUM(ALL AMOUNT) "
               "FROM ORDERS GROUP BY CUSTOMER_ID ORDER BY CUSTOMER_ID", ()),
    ("sample", "SELECT COUNTRY, COUNT(DISTINCT CREDIT_LIMIT), SUM(DISTINCT CREDIT_LIMIT) FROM "
               "CUSTOMER GROUP BY COUNTRY HAVING COUNT(DISTINCT CITY) > 1 ORDER BY COUNTRY", ()),
    ("sample", "SELECT c.COUNTRY, COUNT(DISTINCT o.CUSTOMER_ID), COUNT(*) FROM CUSTOMER c, "
               "ORDERS o WHERE o.CUSTOMER_ID = c.CUSTOMER_ID GROUP BY c.COUNTRY ORDER BY 1", ()),
]

OPS = ["=", "<>", "<", "<=", ">", ">="]


def for_sqlite(query):
    """The same query as SQLite spells it."""
    query = re.sub(r"\{d\s*('[^']*')\}", r"\1", query)
    query = re.sub(r"\{oj\s+", "", query)
    query = query.replace("}", "")
    m = re.match(r"SELECT TOP (\d+) (.*)$", query, re.S)
    if m:
        query = "SELECT %s LIMIT %s" % (m.group(2), m.group(1))
    return query


def sqlite_parameter(value):
    if isinstance(value, datetime.date):
        return value.isoformat()
    return value


def ascii_text(value):
    return isinstance(value, str) and all(32 <= ord(c) < 127 for c in value)


class Database:
    """One database: its copy, its SQLite oracle, its tables' columns and
    the pairs of columns that relate its tables."""

    def __init__(self, name, path):
        self.name = name
        self.path = path
        self.oracle = dforacle.Oracle(DFTOOL, path, empty_as_null=True)
        self.columns = {}
        self.values = {}
        for table in self.oracle.tables:
            kinds = self.oracle.kinds[table]
            info = self.oracle.conn.execute('PRAGMA table_info("%s")' % table).fetchall()
            names = [r[1] for r in info]
            rows = self.oracle.rows('SELECT * FROM "%s"' % table)
            cols = []
            for i, name in enumerate(names):
                kind = kinds.get(name.upper())
                if name.upper() == "RECORD_NUMBER" or kind not in ("ASCII", "NUMERIC", "DATE"):
                    continue
                values = [r[i] for r in rows]
                if kind == "ASCII" and any(v is not None and len(v) > 60 for v in values):
                    continue
                cols.append((name, kind))
                self.values[(table, name)] = values
            self.columns[table] = cols
        self.relations = self.related()

    def related(self):
        """(table, column, table, column) of the "relates to" links, and each
        table's columns with themselves (self-joins)."""
        numbers = {}
        for line in subprocess.run([DFTOOL, "list", self.path], stdout=subprocess.PIPE,
                                   check=True).stdout.decode(dforacle.OEM).splitlines()[1:]:
            parts = line.split()
            if len(parts) >= 2 and parts[0].isdigit():
                numbers[parts[0]] = parts[1]
        pairs = []
        for table in self.oracle.tables:
            described = subprocess.run([DFTOOL, "describe", self.path, table],
                                       stdout=subprocess.PIPE, check=True).stdout.decode(
                                           dforacle.OEM)
            fields = []
            for line in described.splitlines():
                m = re.match(r"^\s+(\d+)\s+(\S+)\s+(ASCII|NUMERIC|DATE|TEXT|BINARY|OVERLAP)"
                             r"\s+\S+\s+\d+(?:\s+\d+(?![.\d]))?(?:\s+(\d+\.\d+))?\s*$", line)
                if m:
                    fields.append((m.group(2), m.group(4)))
                if line.startswith("Indexes:"):
                    break
            for name, relates in fields:
                if not relates:
                    continue
                file, field = relates.split(".")
                other = numbers.get(file)
                if other not in self.oracle.tables:
                    continue
                target = self.field_name(other, int(field))
                if target:
                    pairs.append((table, name, other, target))
        for table, cols in self.columns.items():
            for name, kind in cols:
                pairs.append((table, name, table, name))
        usable = {(t, c) for t, cols in self.columns.items() for c, _ in cols}
        return [p for p in pairs if (p[0], p[1]) in usable and (p[2], p[3]) in usable]

    def field_name(self, table, number):
        described = subprocess.run([DFTOOL, "describe", self.path, table],
                                   stdout=subprocess.PIPE, check=True).stdout.decode(dforacle.OEM)
        for line in described.splitlines():
            m = re.match(r"^\s+(\d+)\s+(\S+)\s+", line)
            if m and int(m.group(1)) == number:
                return m.group(2)
        return None

    def kind(self, table, column):
        return dict(self.columns[table])[column]


class Generator:
    """Random queries over one database: one to three tables joined on
    related fields (comma lists, INNER JOIN, LEFT OUTER JOIN, the {oj}
    escape), random columns, and a WHERE clause of comparisons, IS NULL,
    LIKE, IN lists and IN / EXISTS sub-queries under AND, OR and NOT; dates
    written as escapes, SQL-92 literals and texts; CASE, COALESCE, NULLIF
    and CAST in the select list; LIMIT and OFFSET under a total order."""

    def __init__(self, db, rnd):
        self.db = db
        self.rnd = rnd
        self.combinations = 1

    def value(self, table, column):
        """A value of the column's data, or now and then one of its own (such
        values go as literals: a parameter takes the column's type, and 2.5
        bound for a whole-number column is 2)."""
        values = [v for v in self.db.values[(table, column)] if v is not None]
        self.own_value = not values or self.rnd.random() < 0.15
        if self.own_value:
            kind = self.db.kind(table, column)
            return {"NUMERIC": self.rnd.choice([0, 1, -1, 100, 2.5]),
                    "DATE": "2015-06-15", "ASCII": self.rnd.choice(["A", "m", "Zz", "0"])}[kind]
        return self.rnd.choice(values)

    def literal(self, table, column, value, params, sqlite_params, ordered):
        """The value as a literal or a parameter: (driver text, SQLite
        text); None when it cannot be given this way."""
        kind = self.db.kind(table, column)
        as_parameter = self.rnd.random() < 0.3 and not self.own_value
        if kind == "ASCII":
            if not ascii_text(value):
                as_parameter = True
            if as_parameter:
                params.append(value)
                sqlite_params.append(value)
                return "?", "?"
            text = "'%s'" % value.replace("'", "''")
            return text, text
        if kind == "DATE":
            if as_parameter:
                # A date, or its text, which the driver reads as a date.
                params.append(self.rnd.choice([datetime.date.fromisoformat(value), value]))
                sqlite_params.append(value)
                return "?", "?"
            # The escape, the SQL-92 literal, a text in the ODBC form, or a
            # timestamp at midnight, which meets a date by its date.
            spelling = self.rnd.choice(["{d '%s'}", "DATE '%s'", "'%s'", "'%s 00:00:00'",
                                        "{ts '%s 00:00:00'}"])
            return spelling % value, "'%s'" % value
        number = value
        if as_parameter and abs(number) < 1e6:
            # Fractions as decimals: a double's binary form is not the
            # column's decimal value.
            params.append(decimal.Decimal(repr(number)) if isinstance(number, float) else number)
            sqlite_params.append(number)
            return "?", "?"
        text = repr(number) if isinstance(number, float) else str(number)
        return text, text

    def comparison(self, alias, table, params, sqlite_params):
        column, kind = self.rnd.choice(self.db.columns[table])
        ref = "%s.%s" % (alias, column)
        roll = self.rnd.random()
        if roll < 0.12:
            test = self.rnd.choice(["IS NULL", "IS NOT NULL"])
            return "%s %s" % (ref, test), "%s %s" % (ref, test)
        if roll < 0.25 and kind == "ASCII":
            values = [v for v in self.db.values[(table, column)] if v and ascii_text(v)]
            if values:
                v = self.rnd.choice(values)
                start = self.rnd.randint(0, max(0, len(v) - 2))
                piece = v[start:start + self.rnd.randint(1, 3)].replace("%", "").replace("_", "")
                piece = piece.replace("'", "''").rstrip(" ")
                if piece:
                    pattern = self.rnd.choice(["%s%%", "%%%s%%", "%%%s", "%s_%%"]) % piece
                    neg = self.rnd.choice(["", "NOT "])
                    text = "%s %sLIKE '%s'" % (ref, neg, pattern)
                    return text, text
        if roll < 0.35:
            items_d, items_s = [], []
            for _ in range(self.rnd.randint(1, 3)):
                v = self.value(table, column)
                if kind == "ASCII" and not ascii_text(v):
                    continue
                if kind == "DATE":
                    items_d.append("{d '%s'}" % v)
                    items_s.append("'%s'" % v)
                elif kind == "ASCII":
                    items_d.append("'%s'" % v.replace("'", "''"))
                    items_s.append(items_d[-1])
                else:
                    items_d.append(repr(v) if isinstance(v, float) else str(v))
                    items_s.append(items_d[-1])
            if items_d:
                neg = self.rnd.choice(["", "NOT "])
                return ("%s %sIN (%s)" % (ref, neg, ", ".join(items_d)),
                        "%s %sIN (%s)" % (ref, neg, ", ".join(items_s)))
        if (roll < 0.42 and kind == "NUMERIC"
                and all(v is None or abs(v) < 1e9 for v in self.db.values[(table, column)])):
            # Arithmetic on the column, or a range (on columns of modest
            # values: "col + 1" of a DECIMAL(22,8) value is refused with 22003).
            a, b = sorted([self.value(table, column), self.value(table, column)])
            if self.rnd.random() < 0.5:
                text = "%s BETWEEN %s AND %s" % (ref, a, b)
                return text, text
            op = self.rnd.choice(OPS)
            text = "%s + 1 %s %s" % (ref, op, a)
            return text, text
        op = self.rnd.choice(OPS)
        ordered = op not in ("=", "<>")
        mark = len(params)
        lit = self.literal(table, column, self.value(table, column), params, sqlite_params, ordered)
        if lit is None:
            del params[mark:], sqlite_params[mark:]
            return "%s IS NOT NULL" % ref, "%s IS NOT NULL" % ref
        return "%s %s %s" % (ref, op, lit[0]), "%s %s %s" % (ref, op, lit[1])

    def in_list(self, alias, table, params, sqlite_params):
        """"column [NOT] IN (...)" of 1 to 20 values of the column, repeated
        now and then, as literals (numbers written as integers, decimals and
        doubles) and parameters, NULL parameters among them. NULLs in the
        list count for nothing in the driver's IN (x NOT IN (1, NULL) is
        TRUE for x = 2): SQLite is given the list without them."""
        rnd = self.rnd
        column, kind = rnd.choice(self.db.columns[table])
        ref = "%s.%s" % (alias, column)
        items_d, items_s = [], []
        for _ in range(rnd.choice([1, 2, 3, 8, 9, 12, 20])):
            if rnd.random() < 0.1:
                params.append(None)
                items_d.append("?")
                continue
            v = self.value(table, column)
            if items_d and rnd.random() < 0.2:
                v = self.value(table, column)
            if kind == "ASCII" and not ascii_text(v):
                continue
            as_parameter = rnd.random() < 0.4 and not self.own_value
            if kind == "DATE":
                if as_parameter:
                    params.append(datetime.date.fromisoformat(v))
                    sqlite_params.append(v)
                    items_d.append("?")
                    items_s.append("?")
                else:
                    items_d.append("{d '%s'}" % v)
                    items_s.append("'%s'" % v)
            elif kind == "ASCII":
                if as_parameter:
                    params.append(v)
                    sqlite_params.append(v)
                    items_d.append("?")
                    items_s.append("?")
                else:
                    items_d.append("'%s'" % v.replace("'", "''"))
                    items_s.append(items_d[-1])
            elif as_parameter and abs(v) < 1e6:
                params.append(decimal.Decimal(repr(v)) if isinstance(v, float) else v)
                sqlite_params.append(v)
                items_d.append("?")
                items_s.append("?")
            else:
                text = repr(v) if isinstance(v, float) else str(v)
                if isinstance(v, int) and abs(v) < 1e6:
                    text = rnd.choice([text, text + ".0", text + "e0"])
                items_d.append(text)
                items_s.append(text)
        if not items_d:
            return "%s IS NULL" % ref, "%s IS NULL" % ref
        neg = rnd.choice(["", "", "NOT "])
        sqlite = "%s %sIN (%s)" % (ref, neg, ", ".join(items_s))
        if not items_s:
            # SQLite's x IN () is FALSE even for a NULL x, the driver's NULL.
            sqlite = "CASE WHEN %s IS NULL THEN NULL ELSE %s END" % (ref, sqlite)
        return "%s %sIN (%s)" % (ref, neg, ", ".join(items_d)), sqlite

    def in_query(self):
        """A query of one table whose WHERE clause is an IN list, alone or
        beside another comparison, ordered now and then by the list's table's
        first column."""
        rnd = self.rnd
        table = rnd.choice(list(self.db.columns))
        params, sqlite_params = [], []
        where_d, where_s = self.in_list("t0", table, params, sqlite_params)
        if rnd.random() < 0.4:
            word = rnd.choice(["AND", "OR"])
            other = self.comparison("t0", table, params, sqlite_params)
            where_d = "(%s) %s (%s)" % (where_d, word, other[0])
            where_s = "(%s) %s (%s)" % (where_s, word, other[1])
        columns = ", ".join("t0.%s" % c for c, _ in self.db.columns[table][:2])
        text = "SELECT %s FROM %s t0 WHERE " % (columns, table)
        return text + where_d, text + where_s, params, sqlite_params

    def subquery(self, alias, table, params, sqlite_params, depth):
        relations = [r for r in self.db.relations if r[0] == table]
        if not relations:
            return None
        t, column, other, target = self.rnd.choice(relations)
        # The sub-query runs for every row it is tested on: keep the records
        # read bounded (a sub-query on a file the query reads repositions
        # the shared buffer at every read).
        if self.combinations * max(1, len(self.db.values[(other, self.db.columns[other][0][0])])) \
                > 20000:
            return None
        inner = "s%d" % depth
        where_d, where_s = self.condition([(inner, other)], params, sqlite_params, depth + 1, 1)
        if self.rnd.random() < 0.5:
            neg = self.rnd.choice(["", "NOT "])
            d = "%s.%s %sIN (SELECT %s.%s FROM %s %s WHERE %s)" % (
                alias, column, neg, inner, target, other, inner, where_d)
            s = "%s.%s %sIN (SELECT %s.%s FROM %s %s WHERE %s)" % (
                alias, column, neg, inner, target, other, inner, where_s)
            if neg:
                # NOT IN over a sub-query with NULLs is UNKNOWN on both
                # sides alike; keep the NULLs out so that rows come back.
                d = d[:-1] + " AND %s.%s IS NOT NULL)" % (inner, target)
                s = s[:-1] + " AND %s.%s IS NOT NULL)" % (inner, target)
            return d, s
        neg = self.rnd.choice(["", "NOT "])
        d = "%sEXISTS (SELECT * FROM %s %s WHERE %s.%s = %s.%s AND (%s))" % (
            neg, other, inner, inner, target, alias, column, where_d)
        s = "%sEXISTS (SELECT * FROM %s %s WHERE %s.%s = %s.%s AND (%s))" % (
            neg, other, inner, inner, target, alias, column, where_s)
        return d, s

    def condition(self, tables, params, sqlite_params, depth, size):
        roll = self.rnd.random()
        if size > 1 and roll < 0.7:
            op = self.rnd.choice(["AND", "OR"])
            left = self.condition(tables, params, sqlite_params, depth, size // 2)
            right = self.condition(tables, params, sqlite_params, depth, size - size // 2)
            return ("(%s %s %s)" % (left[0], op, right[0]), "(%s %s %s)" % (left[1], op, right[1]))
        if roll > 0.85:
            inner = self.condition(tables, params, sqlite_params, depth, size)
            return "NOT (%s)" % inner[0], "NOT (%s)" % inner[1]
        alias, table = self.rnd.choice(tables)
        if depth < 2 and self.rnd.random() < 0.15:
            mark = len(params)
            sub = self.subquery(alias, table, params, sqlite_params, depth)
            if sub is not None:
                return sub
            del params[mark:], sqlite_params[mark:]
        return self.comparison(alias, table, params, sqlite_params)

    def query(self):
        """(driver query, SQLite query, driver parameters, SQLite parameters);
        order_key is then the place of the ORDER BY column in the select
        list, or None."""
        rnd = self.rnd
        self.order_key = None
        first = rnd.choice(list(self.db.columns))
        chosen = [("t0", first)]
        combinations = max(1, len(self.db.values[(first, self.db.columns[first][0][0])]))
        # FROM items: [driver text, SQLite text, joins in it, only join left]
        items = [["%s t0" % first, "%s t0" % first, 0, False]]
        join_terms = []
        for n in range(1, rnd.choice([1, 2, 2, 3, 3])):
            links = [r for r in self.db.relations if any(r[0] == t for _, t in chosen)]
            if not links:
                break
            t, column, other, target = rnd.choice(links)
            rows = max(1, len(self.db.values[(other, self.db.columns[other][0][0])]))
            if combinations * rows > 4000:
                break
            combinations *= rows
            left = next(a for a, tt in chosen if tt == t)
            alias = "t%d" % n
            on = on_s = "%s.%s = %s.%s" % (alias, target, left, column)
            style = rnd.choice(["comma", "inner", "left", "left"])
            if style == "comma":
                items.append(["%s %s" % (other, alias), "%s %s" % (other, alias), 0, False])
                join_terms.append(on)
            else:
                if style == "left" and rnd.random() < 0.4:
                    p, q = [], []
                    c = self.comparison(alias, other, p, q)
                    if not p and "EXISTS" not in c[0] and " IN (SELECT" not in c[0]:
                        on += " AND " + c[0]
                        on_s += " AND " + c[1]
                item = items[-1]
                word = "INNER JOIN" if style == "inner" else "LEFT OUTER JOIN"
                if item[2] > 0:
                    item[0], item[1] = "(%s)" % item[0], "(%s)" % item[1]
                item[0] += " %s %s %s ON %s" % (word, other, alias, on)
                item[1] += " %s %s %s ON %s" % (word, other, alias, on_s)
                item[2] += 1
                item[3] = item[2] == 1 and style == "left"
            chosen.append((alias, other))
        for item in items:
            if item[3] and rnd.random() < 0.5:
                item[0] = "{oj %s}" % item[0]
        self.combinations = combinations
        params, sqlite_params = [], []
        where_d, where_s = self.condition(chosen, params, sqlite_params, 0, rnd.randint(1, 4))
        if join_terms:
            where_d = "%s AND %s" % (" AND ".join(join_terms), where_d)
            where_s = "%s AND %s" % (" AND ".join(join_terms), where_s)
        columns, kinds = [], []
        for alias, table in chosen:
            for column, kind in rnd.sample(self.db.columns[table],
                                           min(len(self.db.columns[table]), rnd.randint(1, 2))):
                columns.append("%s.%s" % (alias, column))
                kinds.append(kind)
        select = "SELECT %s FROM " % ", ".join(columns)
        sqlite_select = None  # when SQLite spells the select list otherwise
        tail = ""
        roll = rnd.random()
        if roll < 0.3:
            # Aggregates over the rows, grouped by one of the columns or not.
            numbers = ["%s.%s" % (a, c) for a, t in chosen for c, k in self.db.columns[t]
                       if k == "NUMERIC"]
            ordered = ["%s.%s" % (a, c) for a, t in chosen for c, k in self.db.columns[t]]
            aggregates = ["COUNT(*)", "COUNT(%s)" % rnd.choice(columns)]
            if ordered:
                target = rnd.choice(ordered)
                aggregates += ["MIN(%s)" % target, "MAX(%s)" % target]
            if numbers:
                target = rnd.choice(numbers)
                aggregates += ["SUM(%s)" % target, "AVG(%s)" % target]
            if rnd.random() < 0.6:
                key = rnd.choice(columns)
                select = "SELECT %s, %s FROM " % (key, ", ".join(aggregates))
                tail = " GROUP BY %s" % key
                if rnd.random() < 0.3:
                    tail += " HAVING COUNT(*) > 1"
            else:
                select = "SELECT %s FROM " % ", ".join(aggregates)
        elif roll < 0.45:
            select = "SELECT DISTINCT %s FROM " % ", ".join(columns)
        elif roll < 0.6:
            key = rnd.choice(columns)
            tail = " ORDER BY %s%s" % (key, rnd.choice(["", " DESC"]))
            self.order_key = columns.index(key)
        elif roll < 0.8:
            # Expressions in the select list: CASE, COALESCE, NULLIF, CAST.
            extra_d, extra_s = self.expressions(columns, kinds)
            select = "SELECT %s FROM " % ", ".join(columns + extra_d)
            sqlite_select = "SELECT %s FROM " % ", ".join(columns + extra_s)
        if roll >= 0.6 and rnd.random() < 0.4:
            # A LIMIT ordered by every column selected, so that the rows it
            # keeps are the same rows on both sides.
            order = ", ".join("%s%s" % (c, rnd.choice(["", " DESC"])) for c in columns)
            limit = " LIMIT %d" % rnd.randint(0, 6)
            if rnd.random() < 0.5:
                limit += " OFFSET %d" % rnd.randint(0, 4)
            tail = " ORDER BY %s%s" % (order, limit)
            self.order_key = 0
        return (select + ", ".join(i[0] for i in items) + " WHERE " + where_d + tail,
                (sqlite_select or select) + ", ".join(i[1] for i in items) + " WHERE " + where_s
                + tail,
                params, sqlite_params)

    JOIN_WORDS = ["JOIN", "INNER JOIN", "LEFT JOIN", "LEFT OUTER JOIN", "RIGHT JOIN",
                  "RIGHT OUTER JOIN", "CROSS JOIN"]

    def join_query(self):
        """A query over two to four tables joined in the standard forms:
        chains of JOIN, LEFT, RIGHT and CROSS JOIN read from the left, a
        join nested on the right (in parentheses or not, a cross join inside
        it), AS before aliases, now and then in the {oj} escape; random
        columns and a WHERE clause as in query(). (driver query, SQLite
        query, driver parameters, SQLite parameters)."""
        rnd = self.rnd
        first = rnd.choice(list(self.db.columns))
        chosen = [("t0", first)]
        links = []  # per table after the first: (its relation's ON text, the table it meets)
        combinations = max(1, len(self.db.values[(first, self.db.columns[first][0][0])]))
        for n in range(1, rnd.choice([2, 2, 3, 3, 4])):
            candidates = [r for r in self.db.relations if any(r[0] == t for _, t in chosen)]
            if not candidates:
                break
            t, column, other, target = rnd.choice(candidates)
            rows = max(1, len(self.db.values[(other, self.db.columns[other][0][0])]))
            if combinations * rows > 60000:
                break
            combinations *= rows
            met = rnd.choice([i for i, (_, tt) in enumerate(chosen) if tt == t])
            alias = "t%d" % n
            links.append(("%s.%s = %s.%s" % (alias, target, chosen[met][0], column), met))
            chosen.append((alias, other))
        self.combinations = combinations
        params, sqlite_params = [], []
        where = []

        def ref(i):
            alias, table = chosen[i]
            return "%s %s%s" % (table, rnd.choice(["", "AS "]), alias)

        def on(i):
            text = links[i - 1][0]
            if rnd.random() < 0.3:
                p, q = [], []
                c = self.comparison(chosen[i][0], chosen[i][1], p, q)
                if not p and "EXISTS" not in c[0] and " IN (SELECT" not in c[0] and c[0] == c[1]:
                    text += " AND " + c[0]
            return text

        n = len(chosen)
        nested = n >= 3 and links[1][1] == 1 and rnd.random() < 0.5
        text = sqlite_text = ref(0)
        i = 1
        while i < n:
            word = rnd.choice(self.JOIN_WORDS)
            if nested and i == 1:
                # t0 <word> (t1 <inner> t2 ON ..) ON ..: t2 meets t1. SQLite
                # nests a join on the right only in parentheses.
                inner = rnd.choice(self.JOIN_WORDS)
                outer_on = on(1)
                if inner == "CROSS JOIN":
                    group = sqlite_group = "(%s CROSS JOIN %s)" % (ref(1), ref(2))
                    outer_on += " AND " + links[1][0]
                else:
                    group = "%s %s %s ON %s" % (ref(1), inner, ref(2), on(2))
                    sqlite_group = "(%s)" % group
                    if rnd.random() < 0.5:
                        group = sqlite_group
                if word == "CROSS JOIN":
                    word = "LEFT JOIN"
                text += " %s %s ON %s" % (word, group, outer_on)
                sqlite_text += " %s %s ON %s" % (word, sqlite_group, outer_on)
                i = 3
                continue
            if word == "CROSS JOIN":
                piece = " CROSS JOIN %s" % ref(i)
                where.append(links[i - 1][0])
            else:
                piece = " %s %s ON %s" % (word, ref(i), on(i))
            text += piece
            sqlite_text += piece
            i += 1
        if "CROSS" not in text and rnd.random() < 0.2:
            text = "{oj %s}" % text
        where_d, where_s = self.condition(chosen, params, sqlite_params, 0, rnd.randint(1, 3))
        where_d = " AND ".join(where + [where_d])
        where_s = " AND ".join(where + [where_s])
        columns = []
        for alias, table in chosen:
            for column, kind in rnd.sample(self.db.columns[table],
                                           min(len(self.db.columns[table]), rnd.randint(1, 2))):
                columns.append("%s.%s" % (alias, column))
        select = "SELECT %s FROM " % ", ".join(columns)
        return (select + text + " WHERE " + where_d, select + sqlite_text + " WHERE " + where_s,
                params, sqlite_params)

    def one_table(self, table, columns, params, sqlite_params, not_null=()):
        """SELECT of the columns of one table under a random WHERE clause,
        the columns of not_null kept from NULLs: (driver text, SQLite text)."""
        self.combinations = max(1, len(self.db.values[(table, self.db.columns[table][0][0])]))
        where_d, where_s = self.condition([("t0", table)], params, sqlite_params, 0,
                                          self.rnd.randint(1, 3))
        for c in not_null:
            where_d += " AND t0.%s IS NOT NULL" % c
            where_s += " AND t0.%s IS NOT NULL" % c
        select = "SELECT %s FROM %s t0 WHERE " % (", ".join("t0.%s" % c for c in columns), table)
        return select + where_d, select + where_s

    def union_query(self):
        """UNION or UNION ALL of two queries of one table's columns under
        different WHERE clauses, now and then ordered by the ordinal of every
        column (NULLs kept out then, as where they sort is not SQLite's).
        (driver query, SQLite query, driver parameters, SQLite parameters,
        whether ordered)."""
        rnd = self.rnd
        table = rnd.choice(list(self.db.columns))
        cols = self.db.columns[table]
        columns = [c for c, _ in rnd.sample(cols, min(len(cols), rnd.randint(1, 3)))]
        ordered = rnd.random() < 0.5
        not_null = columns if ordered else ()
        params, sqlite_params = [], []
        word = rnd.choice([" UNION ", " UNION ALL "])
        a = self.one_table(table, columns, params, sqlite_params, not_null)
        b = self.one_table(table, columns, params, sqlite_params, not_null)
        text_d, text_s = a[0] + word + b[0], a[1] + word + b[1]
        if ordered:
            order = " ORDER BY " + ", ".join("%d%s" % (i + 1, rnd.choice(["", " DESC"]))
                                             for i in range(len(columns)))
            text_d += order
            text_s += order
        return text_d, text_s, params, sqlite_params, ordered

    def distinct_aggregate_query(self):
        """COUNT(DISTINCT x) and SUM(DISTINCT x) of one table, beside
        COUNT(*), grouped by a column or not."""
        rnd = self.rnd
        table = rnd.choice(list(self.db.columns))
        cols = self.db.columns[table]
        numbers = [c for c, k in cols if k == "NUMERIC"]
        aggregates = ["COUNT(DISTINCT t0.%s)" % rnd.choice(cols)[0], "COUNT(*)"]
        if numbers:
            aggregates.append("SUM(DISTINCT t0.%s)" % rnd.choice(numbers))
        params, sqlite_params = [], []
        where_d, where_s = self.one_table(table, [], params, sqlite_params)
        where_d, where_s = where_d.split(" WHERE ", 1)[1], where_s.split(" WHERE ", 1)[1]
        select, tail = "SELECT %s FROM %s t0 WHERE " % (", ".join(aggregates), table), ""
        if rnd.random() < 0.6:
            key = "t0.%s" % rnd.choice(cols)[0]
            select = "SELECT %s, %s FROM %s t0 WHERE " % (key, ", ".join(aggregates), table)
            tail = " GROUP BY %s" % key
        return select + where_d + tail, select + where_s + tail, params, sqlite_params

    def limit_query(self):
        """LIMIT ? with OFFSET ? now and then, under an ORDER BY of every
        column of a query of one table, whose first column has no NULLs:
        the rows kept are the same on both sides."""
        rnd = self.rnd
        table = rnd.choice(list(self.db.columns))
        cols = self.db.columns[table]
        columns = [c for c, _ in rnd.sample(cols, min(len(cols), rnd.randint(1, 3)))]
        params, sqlite_params = [], []
        text_d, text_s = self.one_table(table, columns, params, sqlite_params, columns)
        order = " ORDER BY " + ", ".join("t0.%s%s" % (c, rnd.choice(["", " DESC"]))
                                         for c in columns)
        counts = [rnd.randint(0, 8)]
        tail = order + " LIMIT ?"
        if rnd.random() < 0.6:
            counts.append(rnd.randint(0, 6))
            tail += " OFFSET ?"
        return text_d + tail, text_s + tail, params + counts, sqlite_params + counts

    def expressions(self, columns, kinds):
        """One or two expressions over the columns selected: (driver
        texts, SQLite texts)."""
        rnd = self.rnd
        out_d, out_s = [], []
        for _ in range(rnd.randint(1, 2)):
            i = rnd.randrange(len(columns))
            ref, kind = columns[i], kinds[i]
            roll = rnd.random()
            if kind == "NUMERIC":
                if roll < 0.3:
                    text = "CASE WHEN %s > 100 THEN 1 WHEN %s IS NULL THEN -1 ELSE 0 END" % (
                        ref, ref)
                    out_d.append(text)
                    out_s.append(text)
                elif roll < 0.5:
                    text = "CASE %s WHEN 0 THEN 'zero' WHEN 1 THEN 'one' ELSE 'many' END" % ref
                    out_d.append(text)
                    out_s.append(text)
                elif roll < 0.7:
                    out_d.append("COALESCE(%s, 0)" % ref)
                    out_s.append(out_d[-1])
                elif roll < 0.85:
                    out_d.append("NULLIF(%s, 0)" % ref)
                    out_s.append(out_d[-1])
                else:
                    out_d.append("CAST(%s AS DOUBLE PRECISION)" % ref)
                    out_s.append("CAST(%s AS REAL)" % ref)
            elif kind == "DATE":
                if roll < 0.5:
                    out_d.append("COALESCE(%s, DATE '1900-01-01')" % ref)
                    out_s.append("COALESCE(%s, '1900-01-01')" % ref)
                else:
                    out_d.append("CASE WHEN %s >= '2010-01-01' THEN 'new' ELSE 'old' END" % ref)
                    out_s.append("CASE WHEN %s IS NULL THEN 'old' WHEN %s >= '2010-01-01' THEN "
                                 "'new' ELSE 'old' END" % (ref, ref))
            else:
                if roll < 0.5:
                    out_d.append("CASE WHEN %s IS NULL THEN 'none' ELSE 'some' END" % ref)
                    out_s.append(out_d[-1])
                else:
                    out_d.append("COALESCE(%s, 'none')" % ref)
                    out_s.append(out_d[-1])
        return out_d, out_s


class SqlAgainstSqlite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for what, path in (("DF_DRIVER_PATH", DRIVER), ("dftool", DFTOOL), ("DF_SAMPLES_DIR", SAMPLES)):
            if not os.path.exists(path):
                raise RuntimeError("%s not found: %r" % (what, path))
        import pyodbc

        cls.pyodbc = pyodbc
        cls.lab = tempfile.mkdtemp(prefix="sql-oracle-")
        etc = os.path.join(cls.lab, "etc")
        os.makedirs(etc)
        with open(os.path.join(etc, "odbcinst.ini"), "w") as f:
            f.write("[%s]\nDriver = %s\nFileUsage = 1\n" % (DRIVER_NAME, DRIVER))
        open(os.path.join(etc, "odbc.ini"), "w").close()
        open(os.path.join(etc, "user-odbc.ini"), "w").close()
        os.environ["ODBCSYSINI"] = etc
        os.environ["ODBCINI"] = os.path.join(etc, "user-odbc.ini")
        os.environ.pop("DFPATH", None)
        cls.databases = {}
        names = sorted(n for n in os.listdir(SAMPLES)
                       if os.path.isdir(os.path.join(SAMPLES, n))
                       and any(f.lower() == "filelist.cfg"
                               for f in os.listdir(os.path.join(SAMPLES, n))))
        for name in names:
            path = os.path.join(cls.lab, name)
            copy_database(os.path.join(SAMPLES, name), path)
            if not any(f.lower() == "collate.cfg" for f in os.listdir(path)):
                subprocess.run([DFTOOL, "collate", path], check=True, stdout=subprocess.DEVNULL)
            cls.databases[name] = path
        if SCRIPT:
            path = os.path.join(cls.lab, "sample")
            subprocess.run(["sh", SCRIPT, path, DFTOOL], check=True, stdout=subprocess.DEVNULL)
            cls.databases["sample"] = path
        cls.opened = {}
        cls.blocks = {}

    @classmethod
    def tearDownClass(cls):
        for db, cn in cls.opened.values():
            cn.close()
        for cn in cls.blocks.values():
            cn.close()
        shutil.rmtree(cls.lab, ignore_errors=True)

    def open(self, name):
        if name not in self.opened:
            path = self.databases[name]
            db = Database(name, path)
            cn = self.pyodbc.connect("DRIVER={%s};DBQ=%s" % (DRIVER_NAME, path), autocommit=True)
            self.opened[name] = (db, cn)
        return self.opened[name]

    def run_both(self, name, query, params=(), sqlite_query=None, sqlite_params=None,
                 ordered=False, order_key=None):
        db, cn = self.open(name)
        cursor = cn.cursor()
        try:
            cursor.execute(query, *params)
            actual = [tuple(row) for row in cursor.fetchall()]
        except (self.pyodbc.Error, ArithmeticError, ValueError) as e:
            raise AssertionError("query: %s\nparameters: %r\nthe driver failed: %r"
                                 % (query, params, e))
        finally:
            cursor.close()
        sq = sqlite_query or for_sqlite(query)
        sp = sqlite_params if sqlite_params is not None else [sqlite_parameter(p) for p in params]
        try:
            expected = db.oracle.rows(sq, sp)
            dforacle.compare_results(query, actual, expected, ordered=ordered)
            if order_key is not None:
                # Rows of equal keys may come in any order; the keys may not.
                # (NULL keys are left out: where NULL sorts is not SQLite's.)
                def keys(rows):
                    return [(r[order_key],) for r in rows if r[order_key] is not None]

                dforacle.compare_results(query, keys(actual), keys(expected), ordered=True)
        except dforacle.OracleMismatch as e:
            raise AssertionError("%s\nparameters: %r\nSQLite: %s" % (e, params, sq))
        return len(actual)

    def test_hand_written_queries(self):
        rows = 0
        for name, query, params, *spelling in HAND_WRITTEN:
            if name not in self.databases:
                continue
            with self.subTest(database=name, query=query):
                rows += self.run_both(name, query, params, *spelling)
        self.assertGreater(rows, 0)

    def test_ordered_queries(self):
        for name, query, params, *spelling in ORDERED:
            if name not in self.databases:
                continue
            with self.subTest(database=name, query=query):
                self.assertGreater(self.run_both(name, query, params, *spelling, ordered=True), 0)

    def test_generated_queries(self):
        # DF_ORACLE_SEED and DF_ORACLE_CASES explore beyond the fixed run.
        rnd = random.Random(int(os.environ.get("DF_ORACLE_SEED", "1421")))
        cases = int(os.environ.get("DF_ORACLE_CASES", "60"))
        failures = []
        ran = 0
        for name in sorted(self.databases):
            db, _ = self.open(name)
            if not db.columns:
                continue
            generator = Generator(db, rnd)
            for _ in range(cases):
                query, sq, params, sp = generator.query()
                ran += 1
                try:
                    self.run_both(name, query, params, sq, sp, order_key=generator.order_key)
                except AssertionError as e:
                    failures.append("[%s] %s" % (name, e))
        self.assertGreater(ran, 0)
        if failures:
            self.fail("%d of %d generated queries differ; the first:\n%s"
                      % (len(failures), ran, "\n\n".join(failures[:3])))

    def test_generated_in_lists(self):
        rnd = random.Random(int(os.environ.get("DF_ORACLE_SEED", "1421")) + 1)
        cases = int(os.environ.get("DF_ORACLE_CASES", "60"))
        failures = []
        ran = 0
        for name in sorted(self.databases):
            db, _ = self.open(name)
            if not db.columns:
                continue
            generator = Generator(db, rnd)
            for _ in range(cases):
                query, sq, params, sp = generator.in_query()
                ran += 1
                try:
                    self.run_both(name, query, params, sq, sp)
                except AssertionError as e:
                    failures.append("[%s] %s" % (name, e))
        self.assertGreater(ran, 0)
        if failures:
            self.fail("%d of %d IN-list queries differ; the first:\n%s"
                      % (len(failures), ran, "\n\n".join(failures[:3])))


    def test_generated_joins(self):
        rnd = random.Random(int(os.environ.get("DF_ORACLE_SEED", "1421")) + 3)
        cases = int(os.environ.get("DF_ORACLE_CASES", "60"))
        failures = []
        ran = 0
        for name in sorted(self.databases):
            db, _ = self.open(name)
            if not db.columns:
                continue
            generator = Generator(db, rnd)
            for _ in range(cases):
                query, sq, params, sp = generator.join_query()
                ran += 1
                try:
                    self.run_both(name, query, params, sq, sp)
                except AssertionError as e:
                    failures.append("[%s] %s" % (name, e))
        self.assertGreater(ran, 0)
        if failures:
            self.fail("%d of %d join queries differ; the first:\n%s"
                      % (len(failures), ran, "\n\n".join(failures[:3])))

    def test_generated_unions_distinct_aggregates_and_limits(self):
        # Each form a bounded number of times per database.
        rnd = random.Random(int(os.environ.get("DF_ORACLE_SEED", "1421")) + 4)
        cases = max(1, int(os.environ.get("DF_ORACLE_CASES", "60")) // 6)
        failures = []
        ran = {"union": 0, "distinct": 0, "limit": 0}
        for name in sorted(self.databases):
            db, _ = self.open(name)
            if not db.columns:
                continue
            generator = Generator(db, rnd)
            for _ in range(cases):
                for form in ran:
                    ordered = False
                    if form == "union":
                        query, sq, params, sp, ordered = generator.union_query()
                    elif form == "distinct":
                        query, sq, params, sp = generator.distinct_aggregate_query()
                    else:
                        query, sq, params, sp = generator.limit_query()
                        ordered = True
                    ran[form] += 1
                    try:
                        self.run_both(name, query, params, sq, sp, ordered=ordered)
                    except AssertionError as e:
                        failures.append("[%s] %s" % (name, e))
        self.assertTrue(all(ran.values()), ran)
        if failures:
            self.fail("%d of %d queries differ; the first:\n%s"
                      % (len(failures), sum(ran.values()), "\n\n".join(failures[:3])))

    # Rowsets of 7 and of 100 rows, bound column-wise and row-wise, through
    # a forward-only cursor (read as it streams) and a keyset cursor: the
    # same rows, with the same statuses, as fetching one row at a time.
    BLOCKS = ((7, False, False), (100, True, False), (7, True, True), (100, False, True))

    def block_fetches(self, name, query, params, ordered=False):
        if name not in self.blocks:
            self.blocks[name] = block_fetch.Connection(
                "DRIVER={%s};DBQ=%s" % (DRIVER_NAME, self.databases[name]))
        cn = self.blocks[name]
        single = {}
        for size, row_wise, scrollable in self.BLOCKS:
            if scrollable not in single:
                single[scrollable] = cn.rows(query, params, 1, False, scrollable)
            rows = cn.rows(query, params, size, row_wise, scrollable)
            if rows != single[scrollable]:
                first = next((i for i, (a, b) in enumerate(zip(rows, single[scrollable]))
                              if a != b), min(len(rows), len(single[scrollable])))
                raise AssertionError(
                    "query: %s\nparameters: %r\nrowsets of %d, %s, %s: %d rows, one at a time: "
                    "%d rows; first difference at row %d: %r against %r"
                    % (query, params, size, "row-wise" if row_wise else "column-wise",
                       "keyset" if scrollable else "forward-only", len(rows),
                       len(single[scrollable]), first + 1,
                       rows[first] if first < len(rows) else None,
                       single[scrollable][first] if first < len(single[scrollable]) else None))
        if ordered and single[False] != single[True]:
            # A query whose ORDER BY places every row: the same rows in the
            # same order, read as it streams (perhaps through an index) or
            # sorted for a keyset.
            raise AssertionError("query: %s\nparameters: %r\nforward-only and keyset cursors "
                                 "differ:\n%r\n%r" % (query, params, single[False][:5],
                                                       single[True][:5]))
        return len(single[False])

    def test_block_fetches_match_single_fetches(self):
        rows = 0
        queries = [(n, q, p, False) for n, q, p, *_ in HAND_WRITTEN]
        queries += [(n, q, p, True) for n, q, p, *_ in ORDERED]
        rnd = random.Random(int(os.environ.get("DF_ORACLE_SEED", "1421")) + 2)
        for name in sorted(self.databases):
            db, _ = self.open(name)
            if not db.columns:
                continue
            generator = Generator(db, rnd)
            for _ in range(10):
                query, _, params, _ = generator.query()
                queries.append((name, query, params, False))
        for name, query, params, ordered in queries:
            if name not in self.databases:
                continue
            with self.subTest(database=name, query=query):
                rows += self.block_fetches(name, query, params, ordered)
        self.assertGreater(rows, 1000)


if __name__ == "__main__":
    unittest.main(verbosity=1)
