"""Builds the gdop package's native parts with the project's own CMake
build, for setuptools (pip install, pip wheel).

The extension module and the engine's shared library are built by CMake
for the interpreter that runs pip, installed by CMake's python component
into a staging directory (the module finds the engine beside it through its
$ORIGIN run path) and copied from there into the package. Nothing is
fetched: CMake, a compiler, pybind11 and the libraries come from the
system (tools/install-deps.sh on Debian).

Environment: CMAKE_BUILD_PARALLEL_LEVEL (jobs, default every core),
GDOP_CMAKE_ARGS (more -D options for the configure step).
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension
from setuptools.command.build_ext import build_ext
from setuptools.dist import Distribution


def project_version(root):
    """The version in the project() call of root/CMakeLists.txt."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\s*gdop\s+VERSION\s+([0-9.]+)", f.read())
    if not m:
        raise RuntimeError(f"{root}/CMakeLists.txt: no 'project(gdop VERSION x.y.z)'")
    return m.group(1)


class Cmake_Extension(Extension):
    """The package's native part, built by the CMake project at root."""

    def __init__(self, root):
        super().__init__("gdop._gdop", sources=[])
        self.root = os.path.abspath(root)


class Build_With_Cmake(build_ext):
    def build_extension(self, ext):
        # One CMake tree per interpreter version under the project's build/,
        # shared by pip install ./python, pip install . and pip wheel, so that
        # each after the first only relinks what changed.
        tree = os.path.join(ext.root, "build", f"pip-{sys.implementation.cache_tag}")
        build = os.path.join(tree, "cmake")
        stage = os.path.join(tree, "stage")
        site = "site-packages"
        configure = [
            "cmake", "-S", ext.root, "-B", build,
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DGDOP_PYTHON_INSTALL_DIR={site}",
            "-DGDOP_BUILD_TESTS=OFF", "-DGDOP_BUILD_EXAMPLES=OFF", "-DGDOP_BUILD_CLI=OFF",
            "-DGDOP_BUILD_BENCH=OFF", "-DGDOP_BUILD_SERVE=OFF",
        ]
        if shutil.which("ninja") and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("GDOP_CMAKE_ARGS", ""))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        self._run(configure)
        self._run(["cmake", "--build", build, "--target", "gdop_python", "-j", jobs])
        shutil.rmtree(stage, ignore_errors=True)
        self._run(["cmake", "--install", build, "--component", "python", "--prefix", stage])
        staged = os.path.join(stage, site, "gdop")
        dest = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(dest, exist_ok=True)
        natives = [n for n in sorted(os.listdir(staged)) if ".so" in n]
        if not any(n.startswith("_gdop") for n in natives):
            raise RuntimeError(f"CMake installed no extension module into {staged}: is "
                               f"pybind11 (pybind11-dev) there for {sys.executable}?")
        # The engine under the name the module asks for (its soname, a link
        # to the versioned file in the stage): one copy, as wheels hold no
        # links.
        linked = {os.path.basename(os.path.realpath(os.path.join(staged, n)))
                  for n in natives if os.path.islink(os.path.join(staged, n))}
        for name in natives:
            if name not in linked:
                shutil.copy(os.path.join(staged, name), os.path.join(dest, name))

    def _run(self, args):
        print("gdop:", " ".join(shlex.quote(a) for a in args), flush=True)
        try:
            subprocess.run(args, check=True)
        except FileNotFoundError:
            raise RuntimeError(f"'{args[0]}' not found: install it (Debian: tools/install-deps.sh)")
        except subprocess.CalledProcessError as e:
            raise RuntimeError(f"'{' '.join(args[:2])}' failed with exit code {e.returncode}")

    def get_ext_filename(self, fullname):
        # The name CMake gives the module: the interpreter's own suffix.
        return os.path.join(*fullname.split(".")) + sysconfig.get_config_var("EXT_SUFFIX")


class Binary_Distribution(Distribution):
    """Wheels tagged for this platform and interpreter."""

    def has_ext_modules(self):
        return True


def setup_arguments(root, package_dir):
    """The setup() arguments for the project at root, the pure-Python
    package in package_dir (relative to the setup script)."""
    return dict(
        version=project_version(root),
        packages=["gdop"],
        package_dir={"gdop": package_dir},
        package_data={"gdop": ["*.pyi", "py.typed"]},
        ext_modules=[Cmake_Extension(root)],
        cmdclass={"build_ext": Build_With_Cmake},
        distclass=Binary_Distribution,
        zip_safe=False,
    )


__all__ = ["setup_arguments"]
