"""Prints where the PyPI build requirements put Eigen and OpenBLAS, one NAME=path line each.

Run by cmake/pypi_packages.cmake with the interpreter that builds, so that isolated builds
(pip install .) and the project's own virtual environment both answer for themselves.
"""
import importlib.metadata
import re
import sys
from pathlib import Path


def eigen_include_dir():
    for file in importlib.metadata.files("cmeel-eigen") or []:
        if file.name == "Core" and file.parent.name == "Eigen":
            return Path(file.locate()).parent.parent.resolve()
    raise LookupError("cmeel-eigen holds no Eigen/Core")


def main():
    try:
        import scipy_openblas32

        lines = {
            "EIGEN_INCLUDE_DIR": eigen_include_dir(),
            "OPENBLAS_LIBRARY": (Path(scipy_openblas32.get_lib_dir()) / f"lib{scipy_openblas32.get_library()}.so").resolve(),
            # The library renames every BLAS and LAPACK symbol (scipy_zgesdd_) so that it cannot clash
            # with another BLAS in the same process.
            "OPENBLAS_SYMBOL_PREFIX": re.search(r"-DBLAS_SYMBOL_PREFIX=(\S*)", scipy_openblas32.get_pkg_config())[1],
        }
    except (ImportError, LookupError, TypeError, importlib.metadata.PackageNotFoundError) as error:
        sys.exit(f"{error}: install the build requirements cmeel-eigen and scipy-openblas32 (pyproject.toml)")
    for name, value in lines.items():
        print(f"{name}={value}")


if __name__ == "__main__":
    main()
