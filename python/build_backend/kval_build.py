"""Builds the kval wheel with CMake, using only the standard library.

pip runs a package's build in a fresh environment and installs the build's requirements
there first; on a machine without a package index that install fails. This backend has no
requirements: it configures the project one folder up with the Python module on, builds
the extension, and packs it with the package's sources into a wheel. It needs cmake and a
C++17 compiler on the PATH (ninja when present), and pybind11's CMake files."""

import base64
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

PACKAGE = pathlib.Path(__file__).resolve().parents[1]
PROJECT = PACKAGE.parent
SOURCES = ["__init__.py", "__init__.pyi", "_types.py", "py.typed"]
# kval.pvl, the interface of pvl programs.
SOURCES += ["pvl/" + path.name for path in sorted((PACKAGE / "kval" / "pvl").glob("*.py"))]


def _version():
    text = (PROJECT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(KVAL VERSION ([0-9.]+)", text).group(1)


def _tag():
    implementation = "cp%d%d" % sys.version_info[:2]
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return "%s-%s-%s" % (implementation, implementation, platform)


def _metadata(version):
    return ("Metadata-Version: 2.1\nName: kval\nVersion: %s\n"
            "Summary: Reading and writing PVL labels (PDS3/ODL, VICAR, ISIS)\n"
            "Requires-Python: >=3.8\n" % version)


def _build_extension(folder):
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    subprocess.run(["cmake", "-S", str(PROJECT), "-B", folder, *generator, "-DCMAKE_BUILD_TYPE=Release",
                    "-DKVAL_BUILD_PYTHON=ON", "-DKVAL_BUILD_TESTS=OFF", "-DKVAL_WERROR=OFF",
                    "-DPython_EXECUTABLE=" + sys.executable], check=True)
    subprocess.run(["cmake", "--build", folder, "--target", "_kval", "--parallel"], check=True)
    built = list((pathlib.Path(folder) / "python" / "kval").glob("_kval*" + sysconfig.get_config_var("EXT_SUFFIX")))
    if len(built) != 1:
        raise RuntimeError("the build made no extension module")
    return built[0]


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    info = "kval-%s.dist-info" % version
    name = "kval-%s-%s.whl" % (version, _tag())
    with tempfile.TemporaryDirectory() as folder:
        files = {"kval/" + source: (PACKAGE / "kval" / source).read_bytes() for source in SOURCES}
        extension = _build_extension(folder)
        files["kval/" + extension.name] = extension.read_bytes()
        files[info + "/METADATA"] = _metadata(version).encode()
        files[info + "/WHEEL"] = ("Wheel-Version: 1.0\nGenerator: kval_build\nRoot-Is-Purelib: false\n"
                                  "Tag: %s\n" % _tag()).encode()
        record = [_record_line(path, data) for path, data in files.items()] + [info + "/RECORD,,"]
        files[info + "/RECORD"] = ("\n".join(record) + "\n").encode()
        with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
            for path, data in files.items():
                wheel.writestr(path, data)
    return name
