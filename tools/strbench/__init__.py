"""strbench: builds the benchmark programs in several configurations, runs them and compares."""
import pathlib

# The repository: this package lives in <source>/tools/strbench.
SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]

PROGRAMS = ("test1", "test2", "test3")
