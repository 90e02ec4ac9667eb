"""A small reader of PE files: headers, sections, imports and resources.

Enough for checking the linked setup.exe; it trusts nothing and raises PeError
on a file it cannot follow.
"""

import struct

IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_MAGIC = 0x10B
PE32_PLUS_MAGIC = 0x20B
DIRECTORY_IMPORT = 1
DIRECTORY_RESOURCE = 2


class PeError(Exception):
    pass


class Section:
    def __init__(self, name, virtual_size, rva, raw_size, raw_offset):
        self.name = name
        self.virtual_size = virtual_size
        self.rva = rva
        self.raw_size = raw_size
        self.raw_offset = raw_offset


class Resource:
    """One leaf of the resource tree: type, name and language are ints or strings."""

    def __init__(self, type_, name, language, rva, data):
        self.type = type_
        self.name = name
        self.language = language
        self.rva = rva
        self.data = data


class PeFile:
    def __init__(self, data):
        self.data = data
        self._parse_headers()

    @classmethod
    def load(cls, path):
        with open(path, "rb") as f:
            return cls(f.read())

    # -- raw access --------------------------------------------------------

    def _unpack(self, fmt, offset):
        size = struct.calcsize(fmt)
        if offset < 0 or offset + size > len(self.data):
            raise PeError(f"read of {size} bytes at {offset:#x} runs past the file")
        return struct.unpack_from(fmt, self.data, offset)

    def offset_of(self, rva):
        for s in self.sections:
            if s.rva <= rva < s.rva + max(s.virtual_size, s.raw_size):
                if rva - s.rva >= s.raw_size:
                    raise PeError(f"RVA {rva:#x} lies in {s.name}'s uninitialised tail")
                return s.raw_offset + rva - s.rva
        raise PeError(f"RVA {rva:#x} lies in no section")

    def _c_string(self, rva):
        start = self.offset_of(rva)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise PeError(f"string at RVA {rva:#x} has no end")
        return self.data[start:end].decode("latin-1")

    # -- headers -----------------------------------------------------------

    def _parse_headers(self):
        if self.data[:2] != b"MZ":
            raise PeError("no MZ header")
        (pe,) = self._unpack("<I", 0x3C)
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        (self.machine, count, _stamp, self.symbol_table, self.symbol_count,
         optional_size, self.characteristics) = self._unpack("<HHIIIHH", pe + 4)
        opt = pe + 24
        (self.magic,) = self._unpack("<H", opt)
        # Both layouts put the fields from SizeOfHeaders to DllCharacteristics at
        # the same offsets; the data directories follow the wider PE32+ fields later.
        if self.magic == PE32_MAGIC:
            directories = opt + 96
        elif self.magic == PE32_PLUS_MAGIC:
            directories = opt + 112
        else:
            raise PeError(f"unknown optional header magic {self.magic:#x}")
        (self.size_of_headers,) = self._unpack("<I", opt + 60)
        (self.subsystem, self.dll_characteristics) = self._unpack("<HH", opt + 68)
        (directory_count,) = self._unpack("<I", directories - 4)
        self.directories = [self._unpack("<II", directories + 8 * i)
                            for i in range(min(directory_count, 16))]
        self.sections = []
        table = opt + optional_size
        for i in range(count):
            raw = self._unpack("<8sIIII", table + 40 * i)
            name = raw[0].rstrip(b"\0").decode("latin-1")
            self.sections.append(Section(name, raw[1], raw[2], raw[3], raw[4]))

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def image_end(self):
        """File offset just past the last section's raw data: where an overlay starts."""
        ends = [s.raw_offset + s.raw_size for s in self.sections if s.raw_size]
        return max(ends + [self.size_of_headers])

    # -- imports -----------------------------------------------------------

    def imports(self):
        """{dll name: [function names or '#ordinal']} in the file's order."""
        rva, _size = self.directory(DIRECTORY_IMPORT)
        result = {}
        if not rva:
            return result
        thunk_format, ordinal_flag = ("<I", 1 << 31) if self.magic == PE32_MAGIC \
            else ("<Q", 1 << 63)
        thunk_size = struct.calcsize(thunk_format)
        descriptor = self.offset_of(rva)
        while True:
            lookup, _stamp, _chain, name_rva, first = self._unpack("<IIIII", descriptor)
            if not (lookup or name_rva or first):
                return result
            names = result.setdefault(self._c_string(name_rva), [])
            thunk = self.offset_of(lookup or first)
            while True:
                (entry,) = self._unpack(thunk_format, thunk)
                if not entry:
                    break
                if entry & ordinal_flag:
                    names.append(f"#{entry & 0xFFFF}")
                else:
                    names.append(self._c_string((entry & 0x7FFFFFFF) + 2))
                thunk += thunk_size
            descriptor += 20

    # -- resources ---------------------------------------------------------

    def resources(self):
        rva, _size = self.directory(DIRECTORY_RESOURCE)
        if not rva:
            return []
        root = self.offset_of(rva)
        found = []
        for type_, type_dir in self._resource_entries(root, root, 0):
            for name, name_dir in self._resource_entries(root, type_dir, 1):
                for language, leaf in self._resource_entries(root, name_dir, 2):
                    data_rva, size, _cp, _reserved = self._unpack("<IIII", leaf)
                    start = self.offset_of(data_rva)
                    if start + size > len(self.data):
                        raise PeError(f"resource {type_}/{name} runs past the file")
                    found.append(Resource(type_, name, language, data_rva,
                                          self.data[start:start + size]))
        return found

    def _resource_entries(self, root, directory, depth):
        _chars, _stamp, _major, _minor, named, numbered = self._unpack("<IIHHHH", directory)
        for i in range(named + numbered):
            ident, target = self._unpack("<II", directory + 16 + 8 * i)
            if ident & 0x80000000:
                (length,) = self._unpack("<H", root + (ident & 0x7FFFFFFF))
                start = root + (ident & 0x7FFFFFFF) + 2
                ident = self.data[start:start + 2 * length].decode("utf-16-le")
            is_directory = bool(target & 0x80000000)
            if is_directory != (depth < 2):
                raise PeError("resource tree is not type/name/language deep")
            yield ident, root + (target & 0x7FFFFFFF)
