"""Builds the extension limn._limn with the project's CMake build (LIMN_BUILD_PYTHON=ON) and
packages it with the pure-Python files of python/limn. Metadata is in pyproject.toml.

Only setuptools, wheel, CMake and a C++ compiler are needed, so the build works offline:

    python3 -m venv --system-site-packages env
    env/bin/pip install --no-build-isolation .

LIMN_CMAKE_ARGS (environment) adds arguments to the CMake configure step.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(limn VERSION ([0-9.]+)", text)
    return match.group(1) if match else "0.0.0"


class CMakeBuild(build_ext):
    """Configures and builds the target _limn, then copies the module into the package."""

    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        config = "Debug" if self.debug else "Release"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            f"-DCMAKE_BUILD_TYPE={config}",
            "-DLIMN_BUILD_PYTHON=ON",
            "-DLIMN_BUILD_TESTS=OFF",
            "-DLIMN_BUILD_CLI=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ] + shlex.split(os.environ.get("LIMN_CMAKE_ARGS", ""))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(4, os.cpu_count() or 1))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_limn", "-j", jobs],
                       check=True)
        built = list((build_dir / "python" / "limn").glob("_limn*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one built module in {build_dir}, found {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    ext_modules=[Extension("limn._limn", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Not build/: that is the CMake build directory of scripts/test.sh.
    options={"build": {"build_base": "build-python"}},
)
