# The Python package's build from the repository root (pip install .): the
# same as pip install ./python, see python/gdop_build.py.
import os
import sys

from setuptools import setup

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "python"))
from gdop_build import setup_arguments  # noqa: E402

setup(**setup_arguments(here, "python/gdop"))
