#!/usr/bin/python3
"""No test code in the programs that ship. The test build of the platform library (platform_seams)
defines the fault seam, the table hooks and the renewal of a layer; the product library does not.
Every name that the seams' objects define and libplatform.a does not, and every name of the known
hook families, must be absent from `nm -C` of each program.

Usage: product_symbols_test.py --nm NM --seams OBJ|OBJ|... --platform libplatform.a PROGRAM...
"""

import argparse
import re
import subprocess
import sys
import unittest

# The names of the hooks, whatever file defines them: a new hook of one of these kinds is caught
# even before the test build defines it.
HOOK_PATTERNS = [
    re.compile(r"platform::fault_injection::(Arm|Reset|CallsOf|Inject|EndProcessAtOnce|"
               r"SetNativeError|Next|EffectOn)\b"),
    re.compile(r"ForTests\b"),
    re.compile(r"\bSetConsoleListFiles\b"),  # POSIX only: Windows lists no consoles
    re.compile(r"Renew"),
    re.compile(r"platform::SetClock\b|Clock::(IsFake|Advance)\b"),
]
# Strong definitions with external linkage: functions, data, read-only data, small data.
STRONG = set("TDBRGS")

ARGS = None


def nm(path, *options):
    """(type, demangled name) of each symbol nm lists in the file."""
    result = subprocess.run([ARGS.nm, "-C", *options, path], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("%s -C %s failed: %s" % (ARGS.nm, path, result.stderr.strip()))
    symbols = []
    for line in result.stdout.splitlines():
        # "address type name", or "type name" for undefined ones; "file:" headers of an archive.
        match = re.match(r"^(?:[0-9a-fA-F]+ )?\s*([A-Za-z?-]) (.+)$", line)
        if match:
            symbols.append((match.group(1), match.group(2)))
    return symbols


def strong_names(path):
    return {name for kind, name in nm(path, "--defined-only") if kind in STRONG}


def seam_only_names():
    seams = set()
    for obj in ARGS.seams.split("|"):
        seams |= strong_names(obj)
    return seams - strong_names(ARGS.platform)


class ProductSymbols(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.seam_only = seam_only_names()

    def test_the_test_build_defines_the_hooks_the_product_library_does_not(self):
        # Without this the checks below could pass over an empty list.
        windows = all(program.endswith(".exe") for program in ARGS.programs)
        for pattern in HOOK_PATTERNS:
            if windows and "SetConsoleListFiles" in pattern.pattern:
                continue
            self.assertTrue(any(pattern.search(name) for name in self.seam_only),
                            "no name of the test build matches %s" % pattern.pattern)
        product_library = {name for _, name in nm(ARGS.platform, "--defined-only")}
        hooks = [name for name in product_library
                 if any(pattern.search(name) for pattern in HOOK_PATTERNS)]
        self.assertEqual(hooks, [], "libplatform.a holds test hooks")

    def test_no_program_that_ships_holds_a_test_hook(self):
        self.assertTrue(ARGS.programs, "no program given")
        for program in ARGS.programs:
            with self.subTest(program=program):
                names = {name for _, name in nm(program)}
                self.assertGreater(len(names), 100, "%s: too few symbols to judge" % program)
                found = sorted(name for name in names
                               if name in self.seam_only or
                               any(pattern.search(name) for pattern in HOOK_PATTERNS))
                self.assertEqual(found, [], "%s holds test hooks" % program)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--seams", required=True)
    parser.add_argument("--platform", required=True)
    parser.add_argument("programs", nargs="+")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
