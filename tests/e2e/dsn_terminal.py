"""dftool dsn and dftool trace, on a terminal (a pseudo-terminal) and without
one: the setup dialog's rules on the values typed, its required-file
questions answered no and yes, --yes, the refusal without a terminal, the
overwrite question, the password asked without echo, and the trace switch.
Private ini files; the driver is its own setup library.
Exit status 0 on success, 1 on a failure."""

import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile

DRIVER_NAME = "DataFlex Driver (32 Bit)"
failures = []


def fail(message):
    print("FAIL:", message)
    failures.append(message)


def on_terminal(argv, answers, cwd=None):
    """Runs argv with a pseudo-terminal as its standard input and error,
    typing each answer after a prompt shows; returns (status, what the
    terminal showed)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(argv, stdin=slave, stdout=subprocess.PIPE, stderr=slave, cwd=cwd,
                            close_fds=True)
    os.close(slave)
    shown = b""
    pending = list(answers)
    while True:
        ready, _, _ = select.select([master], [], [], 10)
        if not ready:
            proc.kill()
            fail("%r: no output for 10 s (hung?) after %r" % (argv, shown))
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        if pending and (shown.endswith(b"[y/N] ") or shown.endswith(b"Password: ")):
            os.write(master, pending.pop(0).encode() + b"\n")
    out = proc.stdout.read().decode()
    proc.wait()
    os.close(master)
    return proc.returncode, shown.decode().replace("\r\n", "\n") + out


def lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [l.rstrip("\n") for l in f if l.strip()]


def section(path, name):
    """The lines of one data source's section."""
    got, inside = [], False
    for l in lines(path):
        if l.startswith("["):
            inside = l == "[%s]" % name
        if inside:
            got.append(l)
    return got


def main():
    driver = os.environ.get("DF_DRIVER_PATH")
    dftool = os.environ.get("DFTOOL_PATH")
    script = os.environ.get("DF_SAMPLE_SCRIPT")
    if not (driver and dftool and script):
        print("FAIL: DF_DRIVER_PATH, DFTOOL_PATH or DF_SAMPLE_SCRIPT not set")
        return 1
    lab = tempfile.mkdtemp(prefix="dsn-terminal-")
    try:
        run(lab, driver, dftool, script)
    finally:
        shutil.rmtree(lab, ignore_errors=True)
    if failures:
        return 1
    print("ok")
    return 0


def run(lab, driver, dftool, script):
    etc = os.path.join(lab, "etc")
    db = os.path.join(lab, "db")
    os.makedirs(etc)
    subprocess.run(["sh", script, db, dftool], check=True, stdout=subprocess.DEVNULL)
    # A database directory without collate.cfg, and one holding only it.
    bare = os.path.join(lab, "bare")
    os.makedirs(bare)
    shutil.copy(os.path.join(db, "filelist.cfg"), bare)
    coll = os.path.join(lab, "coll")
    os.makedirs(coll)
    shutil.copy(os.path.join(db, "collate.cfg"), os.path.join(coll, "COLLATE.CFG"))
    inst = os.path.join(etc, "odbcinst.ini")

    def driver_keys(extra=""):
        with open(inst, "w") as f:
            f.write("[%s]\nDriver = %s\nSetup = %s\n%s" % (DRIVER_NAME, driver, driver, extra))

    driver_keys()
    open(os.path.join(etc, "odbc.ini"), "w").close()
    user = os.path.join(lab, "user-odbc.ini")
    os.environ.update(ODBCSYSINI=etc, ODBCINI=user, XDG_STATE_HOME=os.path.join(lab, "state"))
    for name in ("ODBCSEARCH", "DFPATH"):
        os.environ.pop(name, None)
    drv = "Driver=" + DRIVER_NAME
    question = "COLLATE.CFG not Found in [%s].\nCOLLATE.CFG, FILELIST.CFG, *.DAT, *.K*, and " \
               "*.TAG are Required Files and must be in the DFPath.\nContinue anyway?" % bare

    # The dialog's rules: blanks and one trailing slash off DBQ, flags
    # spelled Yes/No, the key names as the driver spells them; no question
    # for a database that has its files.
    rc, shown = on_terminal([dftool, "dsn", "add", "shop", "dbq=  %s/ " % db, "readonly=y",
                             "DecimalOption=."], [])
    if rc != 0 or "Continue anyway" in shown:
        fail("add shop: %d %r" % (rc, shown))
    if lines(user) != ["[shop]", drv, "DBQ=" + db, "DecimalOption=.", "ReadOnly=Yes"]:
        fail("add shop stored %r" % lines(user))
    before = lines(user)
    for bad in ("ReadOnly=maybe", "YearDigits=3", "DecimalOption=x", "Colour=red"):
        rc, shown = on_terminal([dftool, "dsn", "config", "shop", bad], [])
        if rc != 2 or lines(user) != before:
            fail("%s was taken: %d %r" % (bad, rc, shown))

    # A missing collate.cfg asks: no leaves everything as it was, yes writes.
    rc, shown = on_terminal([dftool, "dsn", "add", "bare", "DBQ=" + bare], ["n"])
    if rc != 2 or question not in shown or lines(user) != before:
        fail("declined question: %d %r %r" % (rc, shown, lines(user)))
    rc, shown = on_terminal([dftool, "dsn", "add", "bare", "DBQ=" + bare], ["y"])
    if rc != 0 or "[bare]" not in lines(user) or "DBQ=" + bare not in lines(user):
        fail("accepted question: %d %r %r" % (rc, shown, lines(user)))
    # Without a terminal the question is refused, --yes answers it.
    out = subprocess.run([dftool, "dsn", "add", "bare2", "DBQ=" + bare], stdin=subprocess.DEVNULL,
                         capture_output=True, text=True)
    if out.returncode != 2 or "--yes" not in out.stderr or "[bare2]" in lines(user):
        fail("no terminal: %d %r" % (out.returncode, out.stderr))
    out = subprocess.run([dftool, "dsn", "add", "bare2", "DBQ=" + bare, "--yes"],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if out.returncode != 0 or "[bare2]" not in lines(user):
        fail("--yes: %d %r" % (out.returncode, out.stderr))
    # CollateCFGPath of two directories finds collate.cfg in the second (in
    # any case) without asking; only filelist.cfg is then looked for in DBQ.
    driver_keys("CollateCFGPath = %s;%s\n" % (os.path.join(lab, "none"), coll))
    rc, shown = on_terminal([dftool, "dsn", "config", "bare2", "ReadOnly=Yes"], [])
    if rc != 0 or "Continue anyway" in shown:
        fail("CollateCFGPath: %d %r" % (rc, shown))
    driver_keys()
    # DBQ "." without DFPATH looks in the current directory.
    rc, shown = on_terminal([dftool, "dsn", "add", "here", "DBQ="], [], cwd=db)
    if rc != 0 or "Continue anyway" in shown or "[here]" not in lines(user):
        fail("DBQ . in the database directory: %d %r" % (rc, shown))

    # Adding over an existing name asks first.
    rc, shown = on_terminal([dftool, "dsn", "add", "shop", "DBQ=" + db], ["n"])
    if rc != 2 or "Data source already exists.  OK to overwrite it?" not in shown:
        fail("overwrite declined: %d %r" % (rc, shown))
    if "ReadOnly=Yes" not in section(user, "shop"):
        fail("a declined overwrite changed the file")
    # The password is asked without echo and stored in the user's own file.
    rc, shown = on_terminal([dftool, "dsn", "add", "shop", "DBQ=" + db, "UID=ADMIN", "PWD"],
                            ["pass;word", "y"])
    if rc != 0 or "pass;word" in shown:
        fail("password: %d %r" % (rc, shown))
    if section(user, "shop") != ["[shop]", drv, "DBQ=" + db, "UID=ADMIN", "PWD=pass;word"]:
        fail("the overwritten data source holds %r" % section(user, "shop"))
    if os.stat(user).st_mode & 0o077:
        fail("the user file is readable by others: %o" % os.stat(user).st_mode)
    rc, shown = on_terminal([dftool, "dsn", "show", "shop"], [])
    if rc != 0 or "pass;word" in shown or "PWD                        (set)" not in shown \
            or "YearDigits                 4 (default)" not in shown:
        fail("show: %d %r" % (rc, shown))
    # A system data source takes no password.
    rc, shown = on_terminal([dftool, "dsn", "add", "shared", "DBQ=" + db, "PWD=x", "--system"],
                            [])
    if rc != 2 or "connection string" not in shown or lines(os.path.join(etc, "odbc.ini")):
        fail("system password: %d %r" % (rc, shown))
    rc, shown = on_terminal([dftool, "dsn", "add", "shared", "DBQ=" + db, "--system"], [])
    if rc != 0 or lines(os.path.join(etc, "odbc.ini")) != ["[shared]", drv, "DBQ=" + db]:
        fail("system data source: %d %r" % (rc, shown))
    # Rename, and remove.
    rc, shown = on_terminal([dftool, "dsn", "config", "here", "NewDSN=there"], [], cwd=db)
    if rc != 0 or "[there]" not in lines(user) or "[here]" in lines(user):
        fail("rename: %d %r" % (rc, shown))
    rc, shown = on_terminal([dftool, "dsn", "remove", "there"], [])
    if rc != 0 or "[there]" in lines(user):
        fail("remove: %d %r" % (rc, shown))

    # The trace switch and the trace log.
    rc, shown = on_terminal([dftool, "trace", "on"], [])
    if rc != 0 or "TracingOn=Yes" not in lines(inst):
        fail("trace on: %d %r" % (rc, shown))
    out = subprocess.run(["isql", "-b", "shared"], input="SELECT COUNT(*) FROM CUSTOMER\n",
                         capture_output=True, text=True)
    if out.returncode != 0:
        fail("isql through shared: %r %r" % (out.stdout, out.stderr))
    trace_file = os.path.join(lab, "state", "dfodbc", "ZTODBCTR.TXT")
    rc, shown = on_terminal([dftool, "trace", "show"], [])
    if rc != 0 or "TracingOn: Yes" not in shown or trace_file not in shown:
        fail("trace show: %d %r" % (rc, shown))
    rc, shown = on_terminal([dftool, "trace", "clear"], ["n"])
    if rc != 2 or not os.path.exists(trace_file):
        fail("trace clear declined: %d %r" % (rc, shown))
    rc, shown = on_terminal([dftool, "trace", "clear"], ["y"])
    if rc != 0 or os.path.exists(trace_file) or \
            "Are you sure your want to clear the Velmora trace log?" not in shown:
        fail("trace clear: %d %r" % (rc, shown))
    rc, shown = on_terminal([dftool, "trace", "off"], [])
    if rc != 0 or any(l.startswith("TracingOn") for l in lines(inst)):
        fail("trace off: %d %r" % (rc, shown))
    rc, shown = on_terminal([dftool, "trace", "show"], [])
    if "File: ZTODBCTR.TXT is empty." not in shown:
        fail("trace show without a file: %r" % shown)
    print("checked: rules, questions, --yes, no terminal, overwrite, password, system, rename,"
          " remove, trace")


if __name__ == "__main__":
    sys.exit(main())
