#!/usr/bin/env python3
"""What a Windows shortcut (.lnk, the Shell Link format) starts: its target,
working folder, arguments and icon, read from the file itself so that a test
can check what the installer wrote without asking Windows (or Wine).

    python3 tests/wine/lnk_target.py [--codepage CP] FILE.lnk

prints one "name=value" line each for target, working_dir, arguments, icon
and icon_index. A path stored only in the system's ANSI code page (Wine
writes the target that way) is read in CP (default cp1252; cp932 for a
shortcut written by a Japanese-locale program).
"""
import argparse
import struct
import sys

LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")

HAS_TARGET_ID_LIST = 0x1
HAS_LINK_INFO = 0x2
HAS_NAME = 0x4
HAS_RELATIVE_PATH = 0x8
HAS_WORKING_DIR = 0x10
HAS_ARGUMENTS = 0x20
HAS_ICON_LOCATION = 0x40
IS_UNICODE = 0x80
FORCE_NO_LINK_INFO = 0x100

VOLUME_ID_AND_LOCAL_BASE_PATH = 0x1


class BadLink(Exception):
    pass


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def c_string(data, at, codepage):
    end = data.index(b"\0", at)
    return data[at:end].decode(codepage)


def wide_string(data, at):
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def local_path(info, codepage):
    """The target's path from a LinkInfo structure, or None."""
    header_size, flags = u32(info, 4), u32(info, 8)
    if not flags & VOLUME_ID_AND_LOCAL_BASE_PATH:
        return None
    if header_size >= 0x24:  # the Unicode forms are there
        return wide_string(info, u32(info, 28)) + wide_string(info, u32(info, 32))
    return c_string(info, u32(info, 16), codepage) + c_string(info, u32(info, 24), codepage)


def read_link(data, codepage):
    if len(data) < 0x4C or u32(data, 0) != 0x4C or data[4:20] != LINK_CLSID:
        raise BadLink("not a Shell Link file")
    flags = u32(data, 20)
    fields = {"target": None, "working_dir": "", "arguments": "", "icon": "", "icon_index": u32(data, 56)}
    at = 0x4C
    if flags & HAS_TARGET_ID_LIST:
        at += 2 + u16(data, at)
    if flags & HAS_LINK_INFO and not flags & FORCE_NO_LINK_INFO:
        size = u32(data, at)
        fields["target"] = local_path(data[at:at + size], codepage)
        at += size
    for flag, name in ((HAS_NAME, "description"), (HAS_RELATIVE_PATH, "relative_path"),
                       (HAS_WORKING_DIR, "working_dir"), (HAS_ARGUMENTS, "arguments"),
                       (HAS_ICON_LOCATION, "icon")):
        if not flags & flag:
            continue
        count = u16(data, at)
        at += 2
        if flags & IS_UNICODE:
            text, at = data[at:at + 2 * count].decode("utf-16-le"), at + 2 * count
        else:
            text, at = data[at:at + count].decode(codepage), at + count
        if name in fields:
            fields[name] = text.rstrip("\0")  # Wine counts the terminating NUL
    if fields["target"] is None:
        raise BadLink("the shortcut names no local path (a network or shell-only target)")
    if "?" in fields["target"]:  # a code page's stand-in for what it cannot hold; never in a Windows path
        raise BadLink(f"the target's path did not fit the {codepage} code page it was stored in: {fields['target']}")
    return fields


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--codepage", default="cp1252")
    parser.add_argument("link")
    args = parser.parse_args()
    with open(args.link, "rb") as file:
        data = file.read()
    try:
        fields = read_link(data, args.codepage)
    except (BadLink, struct.error, ValueError, UnicodeDecodeError) as error:
        sys.exit(f"{args.link}: {error}")
    for name, value in fields.items():
        print(f"{name}={value}")


if __name__ == "__main__":
    main()
