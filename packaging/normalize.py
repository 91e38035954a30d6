#!/usr/bin/env python3
"""normalize.py EPOCH PACKAGE...: rewrites each package CPack made so that it
depends on nothing but its contents and EPOCH (the commit's time).

A .zip is written anew: entries in name order, every time EPOCH (UTC), the
Unix mode kept, no owner, no other extra fields. In a .deb only the ar
headers change: owner root, mode 0644, time EPOCH (the members themselves
CPack already writes from the files' times and as root).
"""
import os
import sys
import time
import zipfile


def normalize_zip(path, epoch):
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # DOS times start in 1980
    with zipfile.ZipFile(path) as old:
        entries = sorted((info.filename, info.external_attr, old.read(info))
                         for info in old.infolist())
    temporary = path + ".normalizing"
    with zipfile.ZipFile(temporary, "w") as new:
        for name, attributes, data in entries:
            info = zipfile.ZipInfo(name, stamp)
            info.create_system = 3  # Unix, so that the mode is read
            info.external_attr = attributes
            info.compress_type = zipfile.ZIP_DEFLATED
            new.writestr(info, data, compresslevel=9)
    os.replace(temporary, path)


def normalize_deb(path, epoch):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if data[:8] != b"!<arch>\n":
        sys.exit("%s: not an ar archive" % path)
    at = 8
    while at < len(data):
        header = data[at:at + 60]
        size = int(header[48:58])
        data[at + 16:at + 60] = b"%-12d%-6d%-6d%-8s%-10d`\n" % (epoch, 0, 0, b"100644", size)
        at += 60 + size + (size & 1)
    with open(path, "wb") as f:
        f.write(data)


def main():
    epoch = int(sys.argv[1])
    for path in sys.argv[2:]:
        if path.endswith(".zip"):
            normalize_zip(path, epoch)
        elif path.endswith(".deb"):
            normalize_deb(path, epoch)


main()
