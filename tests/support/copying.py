"""Copies of sample databases for the Python tests. The samples may be
read-only, and shutil.copytree keeps their modes: a plain user could then
create no journal or lock beside the copied files (only root writes into a
read-only folder). The copy is made writable by its owner."""

import os
import shutil


def copy_database(source, target):
    shutil.copytree(source, target, copy_function=shutil.copyfile)
    for root, _dirs, files in os.walk(target):
        os.chmod(root, 0o700)
        for name in files:
            os.chmod(os.path.join(root, name), 0o600)
