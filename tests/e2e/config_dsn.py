"""Data sources made, changed and removed through unixODBC's installer
library: SQLConfigDataSource loads the driver (its own setup library) and
calls ConfigDSN in user and system mode, with private ini files. A table of
requests, each followed by the stored files compared line by line; then isql
connects through every data source made, a password is read back at connect,
and ODBCINSTConstructProperties lists the driver's properties.
Exit status 0 on success, 1 on a failure."""

import ctypes
import os
import shutil
import stat
import subprocess
import sys
import tempfile

DRIVER_NAME = "DataFlex Driver (32 Bit)"
ADD, CONFIG, REMOVE, ADD_SYS, CONFIG_SYS, REMOVE_SYS = 1, 2, 3, 4, 5, 6
failures = []


def fail(message):
    print("FAIL:", message)
    failures.append(message)


class Property(ctypes.Structure):
    pass


Property._fields_ = [("pNext", ctypes.POINTER(Property)), ("szName", ctypes.c_char * 1001),
                     ("szValue", ctypes.c_char * 1001), ("nPromptType", ctypes.c_int),
                     ("aPromptData", ctypes.POINTER(ctypes.c_char_p)),
                     ("pszHelp", ctypes.c_char_p), ("pWidget", ctypes.c_void_p),
                     ("bRefresh", ctypes.c_int), ("hDLL", ctypes.c_void_p)]


def installer_error(inst):
    code = ctypes.c_uint(0)
    text = ctypes.create_string_buffer(1024)
    n = ctypes.c_ushort(0)
    if inst.SQLInstallerError(1, ctypes.byref(code), text, 1023, ctypes.byref(n)) != 0:
        return ""
    return text.value.decode()


def lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [l.rstrip("\n") for l in f if l.strip()]


def isql(dsn, *args, query=None):
    return subprocess.run(["isql", "-b", "-v", dsn] + list(args), input=query or "", text=True,
                          capture_output=True)


def main():
    driver = os.environ.get("DF_DRIVER_PATH")
    dftool = os.environ.get("DFTOOL_PATH")
    script = os.environ.get("DF_SAMPLE_SCRIPT")
    if not (driver and dftool and script):
        print("FAIL: DF_DRIVER_PATH, DFTOOL_PATH or DF_SAMPLE_SCRIPT not set")
        return 1
    lab = tempfile.mkdtemp(prefix="e2e-configdsn-")
    try:
        return run(lab, driver, dftool, script)
    finally:
        shutil.rmtree(lab, ignore_errors=True)


def run(lab, driver, dftool, script):
    etc = os.path.join(lab, "etc")
    db = os.path.join(lab, "db")
    os.makedirs(etc)
    subprocess.run(["sh", script, db, dftool], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(etc, "odbcinst.ini"), "w") as f:
        f.write("[%s]\nDriver = %s\nSetup = %s\nFileUsage = 1\n" % (DRIVER_NAME, driver, driver))
    system = os.path.join(etc, "odbc.ini")
    open(system, "w").close()
    os.chmod(system, 0o644)
    user = os.path.join(lab, "user-odbc.ini")  # made by the first request
    os.environ["ODBCSYSINI"] = etc
    os.environ["ODBCINI"] = user
    for name in ("ODBCSEARCH", "DFPATH", "ODBCINSTINI"):
        os.environ.pop(name, None)
    os.umask(0o022)

    inst = ctypes.CDLL("libodbcinst.so.2")
    inst.SQLConfigDataSource.argtypes = [ctypes.c_void_p, ctypes.c_ushort, ctypes.c_char_p,
                                         ctypes.c_char_p]
    drv = "Driver=" + DRIVER_NAME
    # (what, request, attributes, window, succeeds, user file after, system file after,
    #  text the installer error holds)
    cases = [
        ("add: only DBQ is stored", ADD, ["DSN=kept", "DBQ=" + db], None, True,
         ["[kept]", drv, "DBQ=" + db], [], ""),
        ("add over an existing name replaces it", ADD,
         ["DSN=kept", "DBQ=" + db, "ReadOnly=Yes", "YearDigits=2", "Unknown=1"], None, True,
         ["[kept]", drv, "DBQ=" + db, "YearDigits=2", "ReadOnly=Yes"], [], ""),
        ("config keeps the keys read back and adds one", CONFIG,
         ["DSN=kept", "ConvertToLongVARCHAR=Yes"], None, True,
         ["[kept]", drv, "DBQ=" + db, "YearDigits=2", "ReadOnly=Yes", "ConvertToLongVARCHAR=Yes"],
         [], ""),
        ("a value equal to its default removes the key", CONFIG,
         ["DSN=kept", "YearDigits=4", "readonly=NO", "noequals"], None, True,
         ["[kept]", drv, "DBQ=" + db, "ConvertToLongVARCHAR=Yes"], [], ""),
        ("an attribute beginning with = refuses the request", CONFIG, ["DSN=kept", "=Yes"], None,
         False, None, None, "has no key"),
        ("remove without DSN fails", REMOVE, ["DBQ=" + db], None, False, None, None,
         "no data source to remove"),
        ("config of a missing data source fails", CONFIG, ["DSN=nosuch", "ReadOnly=Yes"], None,
         False, None, None, "no data source nosuch"),
        ("a window without attributes names dftool dsn", ADD, [], 1, False, None, None,
         "dftool dsn"),
        ("a value with a line break is refused", ADD, ["DSN=bad", "DBQ=/x\nDriver=/evil.so"],
         None, False, None, None, "line break"),
        ("a name unixODBC does not allow is refused", ADD, ["DSN=a[b]", "DBQ=" + db], None,
         False, None, None, "does not allow"),
        ("a system data source", ADD_SYS, ["DSN=shared", "DBQ=" + db, "DisplayRecnum=No"], None,
         True, None, ["[shared]", drv, "DBQ=" + db, "DisplayRecnum=No"], ""),
        ("a system data source keeps no password", ADD_SYS,
         ["DSN=shared2", "DBQ=" + db, "PWD=secret"], None, False, None, None,
         "PWD in the connection string"),
        ("config of a system data source", CONFIG_SYS, ["DSN=shared", "MaxLONGVARCHAR=300"],
         None, True, None, ["[shared]", drv, "DBQ=" + db, "DisplayRecnum=No",
                            "MaxLONGVARCHAR=300"], ""),
        ("a user data source to rename", ADD, ["DSN=old", "DBQ=" + db, "Description=to move"],
         None, True, ["[kept]", drv, "DBQ=" + db, "ConvertToLongVARCHAR=Yes", "[old]", drv,
                      "DBQ=" + db, "Description=to move"], None, ""),
        ("rename carries the keys", CONFIG, ["DSN=old", "NewDSN=moved", "ReadOnly=Yes"], None,
         True, ["[kept]", drv, "DBQ=" + db, "ConvertToLongVARCHAR=Yes", "[moved]", drv,
                "DBQ=" + db, "ReadOnly=Yes", "Description=to move"], None, ""),
        ("rename onto an existing name is refused", CONFIG, ["DSN=moved", "NewDSN=kept"], None,
         False, None, None, "exists"),
        ("a password goes into the user's own file", ADD,
         ["DSN=secret", "DBQ=" + db, "UID=KIM", "PWD=s3cret;x"], None, True,
         ["[kept]", drv, "DBQ=" + db, "ConvertToLongVARCHAR=Yes", "[moved]", drv,
          "DBQ=" + db, "ReadOnly=Yes", "Description=to move", "[secret]", drv, "DBQ=" + db,
          "UID=KIM", "PWD=s3cret;x"], None, ""),
        ("remove", REMOVE, ["DSN=moved"], None, True,
         ["[kept]", drv, "DBQ=" + db, "ConvertToLongVARCHAR=Yes", "[secret]", drv, "DBQ=" + db,
          "UID=KIM", "PWD=s3cret;x"], None, ""),
        ("remove of a missing data source fails", REMOVE, ["DSN=moved"], None, False, None,
         None, "no data source moved"),
    ]
    for what, request, attributes, window, succeeds, want_user, want_system, text in cases:
        before_user, before_system = lines(user), lines(system)
        packed = b"".join(a.encode() + b"\0" for a in attributes) + b"\0"
        ok = inst.SQLConfigDataSource(window, request, DRIVER_NAME.encode(), packed)
        error = installer_error(inst) if not ok else ""
        if bool(ok) != succeeds:
            fail("%s: SQLConfigDataSource gave %d (%s)" % (what, ok, error))
            continue
        if not succeeds:
            if text not in error:
                fail("%s: the installer error %r does not say %r" % (what, error, text))
            want_user, want_system = before_user, before_system
        for name, path, want in (("user", user, want_user), ("system", system, want_system)):
            if want is not None and lines(path) != want:
                fail("%s: the %s file holds %r, not %r" % (what, name, lines(path), want))
        print("ok:", what)

    if stat.S_IMODE(os.stat(user).st_mode) != 0o600:
        fail("the user file was made with mode %o" % stat.S_IMODE(os.stat(user).st_mode))
    if stat.S_IMODE(os.stat(system).st_mode) != 0o644:
        fail("the system file's mode changed")

    # A user file other users can read receives no password.
    os.chmod(user, 0o644)
    before = lines(user)
    ok = inst.SQLConfigDataSource(None, ADD, DRIVER_NAME.encode(),
                                  b"DSN=open\0DBQ=%s\0PWD=x\0\0" % db.encode())
    error = installer_error(inst)
    if ok or "other users may read" not in error or lines(user) != before:
        fail("a password into a readable file: %d %r" % (ok, error))
    os.chmod(user, 0o600)

    # isql through every data source made; the password is read back at
    # connect (wrong before the user exists, right after).
    if isql("secret").returncode == 0:
        fail("a data source naming an unknown user connected")
    add_user = isql("kept", "ADMIN", "", query="SP_ADDUSER 'KIM' 's3cret;x'\n")
    if add_user.returncode != 0:
        fail("SP_ADDUSER: %s %s" % (add_user.stdout, add_user.stderr))
    for dsn in ("kept", "shared", "secret"):
        out = isql(dsn, query="SELECT COUNT(*) FROM CUSTOMER\n")
        if out.returncode != 0:
            fail("isql %s: %s %s" % (dsn, out.stdout, out.stderr))
        else:
            print("ok: isql through", dsn)

    # The properties a graphical configurator shows.
    first = ctypes.POINTER(Property)()
    if inst.ODBCINSTConstructProperties(DRIVER_NAME.encode(), ctypes.byref(first)) != 0:
        fail("ODBCINSTConstructProperties failed")
        return 1
    got = {}
    node = first
    while node:
        p = node.contents
        choices = []
        if p.aPromptData:
            i = 0
            while p.aPromptData[i] is not None:
                choices.append(p.aPromptData[i].decode())
                i += 1
        got[p.szName.decode()] = (p.nPromptType, p.szValue.decode(), choices,
                                  (p.pszHelp or b"").decode())
        node = p.pNext
    inst.ODBCINSTDestructProperties(ctypes.byref(first))
    want = {"DBQ": (4, ".", []), "UID": (1, "", []), "PWD": (6, "", []),
            "DecimalOption": (2, "", ["", ",", "."]), "DisplayLoginBox": (2, "No", ["Yes", "No"]),
            "YearDigits": (2, "4", ["4", "2"]), "DisplayRecnum": (2, "Yes", ["Yes", "No"]),
            "ReadOnly": (2, "No", ["Yes", "No"]),
            "ReturnEmptyStringsAsNULLs": (2, "Yes", ["Yes", "No"]),
            "UseODBCCompatibility": (2, "Yes", ["Yes", "No"]),
            "UseSimulatedTransactions": (2, "No", ["Yes", "No"]),
            "ConvertToLongVARCHAR": (2, "No", ["Yes", "No"]),
            "MaxLONGVARCHAR": (1, "16384", []), "ClientCharset": (3, "UTF-8",
                                                                  ["UTF-8", "OEM", "ANSI"])}
    for name, (kind, default, choices) in want.items():
        if name not in got:
            fail("property %s missing" % name)
        elif got[name][:3] != (kind, default, choices) or not got[name][3]:
            fail("property %s: %r" % (name, got[name]))
    print("properties:", ", ".join(n for n in got))
    if failures:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
