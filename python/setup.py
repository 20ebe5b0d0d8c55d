# The package's build (pip install ./python): see gdop_build.py.
import os
import sys

from setuptools import setup

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from gdop_build import setup_arguments  # noqa: E402

setup(**setup_arguments(os.path.dirname(here), "gdop"))
