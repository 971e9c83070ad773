"""The support library installed into a temporary prefix, and a program out of this tree
(tests/package/consumer) configured, built and run against it: once found as a CMake package,
once through pkg-config. Also what each install component holds.
    SCALETEST_BUILD_DIR=build /usr/bin/python3 tests/package/package_test.py
"""

import os
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.path.abspath(os.environ.get("SCALETEST_BUILD_DIR", "build"))
SOURCE = os.path.abspath(os.environ.get(
    "SCALETEST_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
CONSUMER = os.path.join(SOURCE, "tests", "package", "consumer")
CXX = os.environ.get("SCALETEST_CXX", "c++")


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, restore_signals=True,
                            **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(command), result.returncode,
                                                       result.stdout, result.stderr))
    return result.stdout


def install(prefix, component):
    run(["cmake", "--install", BUILD, "--prefix", prefix, "--component", component])
    files = []
    for folder, _, names in os.walk(prefix):
        files += [os.path.relpath(os.path.join(folder, name), prefix) for name in names]
    return sorted(files)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="scaletest-package-")
        cls.prefix = os.path.join(cls.temp, "prefix")
        cls.files = install(cls.prefix, "development")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp)

    def build_and_run(self, name, options, env):
        build = os.path.join(self.temp, "build-" + name)
        run(["cmake", "-S", CONSUMER, "-B", build, "-G", "Ninja", "-DCMAKE_CXX_COMPILER=" + CXX,
             "-DCMAKE_BUILD_TYPE=RelWithDebInfo"] + options, env=env)
        run(["cmake", "--build", build], env=env)
        work = os.path.join(self.temp, "work-" + name)
        os.mkdir(work)
        with open(os.path.join(work, "vat.ini"), "wb") as ini:
            ini.write(b"[System]\r\nCom1IpPort=4000\r\n")
        output = run([os.path.join(build, "consumer")], cwd=work,
                     env=dict(os.environ, COMPUTERNAME="ST1"))
        self.assertEqual(output, "COM1_PORT 4000 -> 4001\n"
                                 'probe.dbf 1 record(s): NAME "scale   " COUNT 42\n')
        with open(os.path.join(work, "vat.ini"), "rb") as ini:
            self.assertEqual(ini.read(),
                             b"[System]\r\nCom1IpPort=4000\r\n\r\n[ST1]\r\nCom1IpPort=4001\r\n\r\n")

    def test_a_cmake_package_builds_a_program_out_of_the_tree(self):
        # Nothing of the build tree may be reached: only the prefix is named.
        self.build_and_run("cmake", ["-DCMAKE_PREFIX_PATH=" + self.prefix], dict(os.environ))

    def test_pkg_config_builds_the_same_program(self):
        folders = sorted({os.path.dirname(f) for f in self.files if f.endswith("scaletest.pc")})
        self.assertEqual(len(folders), 1, self.files)
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.prefix, folders[0]))
        cflags = run(["pkg-config", "--cflags", "scaletest"], env=env).split()
        self.assertIn(os.path.join(self.prefix, "include", "scaletest"),
                      [os.path.normpath(flag[2:]) for flag in cflags if flag.startswith("-I")])
        self.build_and_run("pkg-config", ["-DCONSUMER_PKG_CONFIG=ON"], env)

    def test_development_component_holds_the_library_and_its_public_headers_only(self):
        headers = [f for f in self.files if f.endswith(".h")]
        for header in ("tables/tables.h", "config/config_store.h", "platform/files.h",
                       "console/screen.h", "seriallink/port_facade.h"):
            self.assertIn(os.path.join("include", "scaletest", header), headers)
        # The back end's own headers stay private, and no folder nests below a layer's.
        for header in headers:
            self.assertEqual(len(header.split(os.sep)), 4, header)
        libraries = sorted(os.path.basename(f) for f in self.files if f.endswith(".a"))
        self.assertEqual(libraries, ["libscaletest_%s.a" % name for name in sorted(
            ["config", "console", "platform", "seriallink", "tables", "tables_text"])])
        self.assertFalse([f for f in self.files if f.startswith("bin")], self.files)

    def test_runtime_component_holds_the_programs_and_no_library(self):
        files = install(os.path.join(self.temp, "runtime"), "runtime")
        self.assertIn(os.path.join("bin", "scaletest"), files)
        self.assertIn(os.path.join("bin", "scalesim"), files)
        self.assertIn(os.path.join("bin", "scalecfg"), files)
        self.assertIn(os.path.join("share", "man", "man1", "scalecfg.1"), files)
        self.assertFalse([f for f in files if f.endswith((".a", ".h", ".pc", ".cmake"))], files)


if __name__ == "__main__":
    unittest.main()
