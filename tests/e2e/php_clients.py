"""PHP through unixODBC with its default settings: PDO_ODBC (which asks the
Driver Manager for its cursor library when the driver's static cursors could
not scroll, and crashed in it) and the odbc_* functions, on the sample
database made with dftool. Prepared SELECTs with parameters, a change and an
error each give what they should. Exit status 0 on success, 1 on a failure."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_lab import fail, from_environment  # noqa: E402

PHP = r"""<?php
$pdo = new PDO("odbc:php_dsn");
$pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
$st = $pdo->prepare("SELECT CUSTOMER_ID, CITY FROM CUSTOMER WHERE COUNTRY = ? AND CUSTOMER_ID > ?");
foreach ([["IT", 100], ["IT", 110]] as $args) {
  $st->execute($args);
  foreach ($st->fetchAll(PDO::FETCH_NUM) as $r) echo "pdo|", trim($r[0]), "|", trim($r[1]), "\n";
}
$one = $pdo->query("SELECT COUNT(*) FROM ORDERS")->fetchColumn();
echo "pdo-count|", trim($one), "\n";
$n = $pdo->exec("UPDATE CUSTOMER SET CITY = CITY WHERE CUSTOMER_ID = 107");
echo "pdo-exec|", $n, "\n";
try {
  $pdo->query("SELECT NO_SUCH_COLUMN FROM CUSTOMER");
  echo "pdo-error|none\n";
} catch (PDOException $e) {
  echo "pdo-error|", strlen($e->getMessage()) > 0 ? "raised" : "empty", "\n";
}
$c = odbc_connect("php_dsn", "", "");
$s = odbc_prepare($c, "SELECT CUSTOMER_ID, NAME FROM CUSTOMER WHERE CUSTOMER_ID = ?");
odbc_execute($s, [108]);
while ($row = odbc_fetch_array($s)) echo "odbc|", trim($row["CUSTOMER_ID"]), "|", trim($row["NAME"]), "\n";
$r = odbc_exec($c, "SELECT ORDER_ID FROM ORDERS WHERE ORDER_ID <= 5001 ORDER BY ORDER_ID DESC");
while (odbc_fetch_row($r)) echo "odbc-order|", trim(odbc_result($r, 1)), "\n";
odbc_close($c);
"""

EXPECTED = ["pdo|107|Rome", "pdo|111|Rome", "pdo|114|Rome", "pdo|111|Rome", "pdo|114|Rome",
            "pdo-exec|1", "pdo-error|raised", "odbc|108|Garc\u00eda SA",
            "odbc-order|5001", "odbc-order|5000"]


def skip(reason):
    """A visible skip: ctest shows it (exit 77) and the test command's closing
    line counts it (a result file in the GoogleTest form)."""
    print("SKIPPED:", reason)
    build = os.environ.get("DF_BUILD_DIR")
    if build:
        results = os.path.join(build, "test-results")
        os.makedirs(results, exist_ok=True)
        with open(os.path.join(results, "e2e_php_clients.json"), "w") as f:
            json.dump({"testsuites": [{"name": "PhpClients", "testsuite": [
                {"name": "PdoAndOdbcFunctions", "result": "SKIPPED", "message": reason}]}]}, f)
    sys.exit(77)


def main():
    if os.environ.get("DF_SANITIZED") == "1":
        skip("PHP opens every extension with RTLD_DEEPBIND, which the sanitizer runtime "
             "refuses; the plain build runs this test")
    php = shutil.which("php")
    if php is None:
        fail("php not found (Debian packages php8.2-cli and php8.2-odbc)")
    lab = tempfile.mkdtemp(prefix="e2e-php-")
    try:
        from_environment(lab, "php_dsn")
        env = dict(os.environ)
        source = os.path.join(lab, "clients.php")
        with open(source, "w") as f:
            f.write(PHP)
        # No php.ini: only the extensions the test needs, so that no other
        # extension (opcache opens itself with RTLD_DEEPBIND, which the
        # sanitizer runtime refuses) is loaded beside the driver.
        done = subprocess.run([php, "-n", "-d", "extension=odbc", "-d", "extension=pdo", "-d",
                               "extension=pdo_odbc", source], capture_output=True, env=env,
                              timeout=120)
        out = done.stdout.decode("utf-8", "replace")
        if done.returncode != 0:
            fail("php exited with %d: %s %s" % (done.returncode, out,
                                                  done.stderr.decode("utf-8", "replace")))
        lines = [l for l in out.splitlines() if l and not l.startswith("pdo-count|")]
        if lines != EXPECTED:
            fail("php printed %r, expected %r" % (lines, EXPECTED))
        counts = [l for l in out.splitlines() if l.startswith("pdo-count|")]
        if len(counts) != 1 or not counts[0].split("|")[1].isdigit():
            fail("COUNT(*) through PDO: %r" % counts)
        print("php:", len(lines) + 1, "lines as expected")
    finally:
        shutil.rmtree(lab, ignore_errors=True)


if __name__ == "__main__":
    main()
