#!/usr/bin/env python3
"""Checks the Windows resources of built ミルネ programs, read straight from
their PE files (packaging/windows/program.rc.in puts them there): the first
icon group holds every size Windows asks for, the version information names
the project's version and reads ProductName ミルネ from UTF-16, and the
manifest asks for per-monitor DPI awareness, UTF-8 and the current common
controls. Python's standard library only.

    python3 tests/wine/pe_resources.py PROGRAM.exe...

Prints one line per program; exits 1 naming every fault found.
"""

import pathlib
import re
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
MANIFEST_NEEDS = ["PerMonitorV2", "<activeCodePage", ">UTF-8<", "Microsoft.Windows.Common-Controls",
                  'level="asInvoker"']


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(mirune VERSION ([0-9.]+)", text).group(1)


class Pe:
    """A PE file's resources as {type: {name: bytes}} (the first language of each)."""

    def __init__(self, path):
        self.data = path.read_bytes()
        if self.data[:2] != b"MZ":
            raise ValueError("not a Windows program (no MZ header)")
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        sections, optional_size = struct.unpack_from("<H12xH", self.data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", self.data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        table = optional + optional_size
        # (size in memory, address in memory, offset in the file) of each section
        self.sections = [struct.unpack_from("<8xII4xI", self.data, table + 40 * i) for i in range(sections)]
        resource_rva, resource_size = struct.unpack_from("<II", self.data, directories + 8 * 2)
        self.resources = {}
        if resource_size:
            self.root = self.offset(resource_rva)
            self.read_tree()

    def offset(self, rva):
        for size, address, file_offset in self.sections:
            if address <= rva < address + max(size, 1):
                return file_offset + rva - address
        raise ValueError(f"address {rva:#x} lies in no section")

    def entries(self, directory):
        named, ids = struct.unpack_from("<12xHH", self.data, self.root + directory)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self.data, self.root + directory + 16 + 8 * i)
            if name & 0x80000000:
                length = struct.unpack_from("<H", self.data, self.root + (name & 0x7FFFFFFF))[0]
                start = self.root + (name & 0x7FFFFFFF) + 2
                name = self.data[start:start + 2 * length].decode("utf-16-le")
            yield name, target

    def read_tree(self):
        for kind, kinds in self.entries(0):
            for name, names in self.entries(kinds & 0x7FFFFFFF):
                _, leaf = next(self.entries(names & 0x7FFFFFFF))
                rva, size = struct.unpack_from("<II", self.data, self.root + leaf)
                start = self.offset(rva)
                self.resources.setdefault(kind, {})[name] = self.data[start:start + size]


def icon_faults(pe):
    groups = pe.resources.get(RT_GROUP_ICON, {})
    if not groups:
        return ["no icon"]
    first = groups[sorted(groups, key=lambda n: (isinstance(n, str), n))[0]]
    count = struct.unpack_from("<4xH", first)[0]
    faults, sizes = [], []
    for i in range(count):
        width, height, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", first, 6 + 14 * i)
        width, height = width or 256, height or 256
        sizes.append(width)
        image = pe.resources.get(RT_ICON, {}).get(icon_id)
        if image is None:
            faults.append(f"the {width} px icon (id {icon_id}) is missing")
        elif image_size(image) != (width, height):
            faults.append(f"the {width} px icon holds a picture of {image_size(image)}")
    if sorted(sizes) != ICON_SIZES:
        faults.append(f"icon sizes {sorted(sizes)}, expected {ICON_SIZES}")
    return faults


def image_size(image):
    if image[:8] == b"\x89PNG\r\n\x1a\n":
        return struct.unpack_from(">II", image, 16)
    width, double_height = struct.unpack_from("<4xii", image)
    return width, double_height // 2


def version_blocks(data, at=0):
    """(key, value bytes, children) of one VS_VERSIONINFO-style block at `at`."""
    length, value_length, text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if text else value_length
    value = data[value_at:value_at + value_bytes]
    children, child = [], (value_at + value_bytes + 3) & ~3
    while child < end:
        children.append(version_blocks(data, child))
        child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
    return key, value, children


def version_faults(pe, path, version):
    infos = pe.resources.get(RT_VERSION, {})
    if not infos:
        return ["no version information"], {}
    key, fixed, children = version_blocks(next(iter(infos.values())))
    faults = []
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    numbers = [int(n) for n in version.split(".")] + [0] * (4 - len(version.split(".")))
    expected = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
    if key != "VS_VERSION_INFO" or signature != 0xFEEF04BD:
        faults.append("the version information is malformed")
    elif (file_ms, file_ls) != expected or (product_ms, product_ls) != expected:
        faults.append(f"the fixed file or product version is not {version}")
    strings, translation = {}, None
    for block_key, value, blocks in children:
        if block_key == "StringFileInfo":
            for table_key, _, values in blocks:
                if table_key.upper() == "041104B0":
                    strings = {k: v.decode("utf-16-le").rstrip("\0") for k, v, _ in values}
        elif block_key == "VarFileInfo":
            for var_key, var_value, _ in blocks:
                if var_key == "Translation":
                    translation = struct.unpack_from("<HH", var_value)
    if not strings:
        faults.append("no string table for Japanese in UTF-16 (041104B0)")
    if translation != (0x0411, 1200):
        faults.append(f"Translation is {translation}, expected Japanese in UTF-16 (0x0411, 1200)")
    wanted = {"ProductName": "ミルネ", "ProductVersion": version, "FileVersion": version,
              "OriginalFilename": path.name}
    for name, value in wanted.items():
        if strings and strings.get(name, "").lower() != value.lower():
            faults.append(f"{name} is {strings.get(name)!r}, expected {value!r}")
    for name in ("FileDescription", "CompanyName", "LegalCopyright"):
        if strings and not strings.get(name):
            faults.append(f"{name} is empty")
    return faults, strings


def manifest_faults(pe):
    manifest = pe.resources.get(RT_MANIFEST, {}).get(1)
    if manifest is None:
        return ["no application manifest (RT_MANIFEST 1)"]
    text = manifest.decode("utf-8", "replace")
    return [f"the manifest lacks {needed}" for needed in MANIFEST_NEEDS if needed not in text]


def main():
    version = project_version()
    failed = False
    for argument in sys.argv[1:]:
        path = pathlib.Path(argument)
        try:
            pe = Pe(path)
            faults = icon_faults(pe)
            more, strings = version_faults(pe, path, version)
            faults += more + manifest_faults(pe)
        except (OSError, ValueError, struct.error) as error:
            faults, strings = [f"cannot be read: {error}"], {}
        if faults:
            failed = True
            print(f"FAIL  {path.name}: " + "; ".join(faults))
        else:
            print(f"ok    {path.name}: {strings['FileDescription']} {strings['ProductVersion']}, "
                  f"icon {len(ICON_SIZES)} sizes, manifest")
    if not sys.argv[1:]:
        sys.exit("usage: pe_resources.py PROGRAM.exe...")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
