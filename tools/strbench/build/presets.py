"""The CMake presets of the repository and of the user (CMakeUserPresets.json), and what each needs
installed."""
from __future__ import annotations

import dataclasses
import errno
import functools
import os
import re
import shutil
import subprocess
import tempfile

from strbench import BUILD_FOLDER, SOURCE_DIR, children
from strbench.data import checks
from strbench.errors import PresetError

# Debian packages that bring a program.
PACKAGES = {
    "cmake": "cmake",
    "ninja": "ninja-build",
    "g++": "g++",
    "clang++": "clang",
    "clang++-19": "clang-19",
    "wine": "wine wine32:i386",
    "wine64": "wine64",
}
LIBCXX_PACKAGES = "libc++-19-dev libc++abi-19-dev"
# test4's library rows: the Debian package of each library, and whether a configuration can have
# them at all (abseil is built for libstdc++ on Linux).
LIBRARY_FEATURES = {
    "fmt": ("libfmt-dev", lambda stdlib, system: True),
    "absl": ("libabsl-dev", lambda stdlib, system: stdlib == "libstdc++" and system == "Linux"),
}
# Debian's layout: wine32 brings the 32-bit loader here, which 32-bit Windows programs need, and
# wine64 the 64-bit one, which 64-bit Windows programs need and which runs on any x86-64 kernel.
DEBIAN_WINE_DIR = "/usr/lib/wine"
# 32-bit programs that tell whether this kernel starts any: wine's 32-bit loader, the 32-bit dynamic
# loader. STRBENCH_IA32_PROBE names another (a test makes a kernel that refuses them).
IA32_PROBES = (os.path.join(DEBIAN_WINE_DIR, "wine"), "/lib/ld-linux.so.2")


@dataclasses.dataclass
class Preset:
    name: str
    cache: dict  # cacheVariables, inherited ones included
    binary_dir: str | None
    generator: str | None
    user: bool = False  # defined in the user's CMakeUserPresets.json (or a file it includes)

    @property
    def cxx_compiler(self):
        return self.cache.get("CMAKE_CXX_COMPILER", "c++")

    @property
    def cxx_flags(self):
        return self.cache.get("CMAKE_CXX_FLAGS", "")

    @property
    def windows(self):
        return self.cache.get("CMAKE_SYSTEM_NAME") == "Windows"

    @property
    def windows32(self):
        """A 32-bit Windows build, which wine runs only where the kernel starts 32-bit programs."""
        processor = self.cache.get("CMAKE_SYSTEM_PROCESSOR", "")
        if not processor:  # as the compiler's name says; the Windows build was 32-bit before there was a 64-bit one
            return self.windows and not os.path.basename(self.cxx_compiler).startswith("x86_64")
        return self.windows and re.fullmatch(r"i[3-6]86|x86", processor) is not None

    @property
    def check_build(self):
        """A sanitizer build checks the code; its times say nothing about the techniques."""
        return "-fsanitize" in self.cxx_flags

    def default_binary_dir(self, source_dir):
        text = self.binary_dir or f"${{sourceDir}}/{BUILD_FOLDER}/${{presetName}}"
        source_dir = str(source_dir)
        for macro, value in (("${sourceDir}", source_dir), ("${presetName}", self.name),
                             ("${sourceParentDir}", os.path.dirname(source_dir)),
                             ("${sourceDirName}", os.path.basename(source_dir))):
            text = text.replace(macro, value)
        return os.path.join(source_dir, text)


def _cache_value(value):
    if isinstance(value, dict):
        return str(value.get("value", ""))
    if isinstance(value, bool):
        return "ON" if value else "OFF"
    return str(value)


PRESET_FILES = ("CMakePresets.json", "CMakeUserPresets.json")


def _read(path, seen, raw, order, including=()):
    """Collects the configure presets of path and of the files it includes (relative to it), each file
    once; a user file includes the repository's implicitly, as CMake reads them. including: the files
    whose includes lead here, a cycle among which CMake refuses."""
    path = os.path.normpath(path)
    if path in including:
        chain = " -> ".join(including[including.index(path):] + (path,))
        raise PresetError(f"{path}: includes itself ({chain})")
    if path in seen:
        return
    seen.add(path)
    data = checks.read(path, PresetError, "cannot read ")
    problem = _problem(data)
    if problem:
        raise PresetError(f"{path}: {problem}")
    for include in data.get("include", []):
        _read(os.path.join(os.path.dirname(path), include), seen, raw, order, including + (path,))
    for p in data.get("configurePresets", []):
        name = p["name"]
        if name in raw:
            raise PresetError(f"{path}: configure preset {name!r} is defined twice")
        raw[name] = p
        order.append(name)


def _cache_problem(value):
    if isinstance(value, (str, bool)) or value is None:
        return False
    return not (isinstance(value, dict) and checks.text(value.get("type"))
                and isinstance(value.get("value", ""), (str, bool)))


def _problem(data):
    """What a presets file has of the wrong type among what the tool reads, or None."""
    if not isinstance(data, dict):
        return "not a presets file (an object)"
    if not checks.texts(data.get("include", [])):
        return "bad 'include' (a list of file names)"
    found = data.get("configurePresets", [])
    if not isinstance(found, list):
        return "bad 'configurePresets' (a list of presets)"
    for p in found:
        if not isinstance(p, dict) or not isinstance(p.get("name"), str) or not p["name"]:
            return "a configure preset without a 'name' string"
        where = f"configure preset {p['name']!r}"
        parents = p.get("inherits", [])
        if not (isinstance(parents, str) or checks.texts(parents)):
            return f"{where}: bad 'inherits' (a name or a list of names)"
        for key in ("binaryDir", "generator"):
            if not checks.text(p.get(key)):
                return f"{where}: bad {key!r} (a string)"
        if not isinstance(p.get("hidden", False), bool):
            return f"{where}: bad 'hidden' (true or false)"
        variables = p.get("cacheVariables", {})
        if not isinstance(variables, dict):
            return f"{where}: bad 'cacheVariables' (an object)"
        wrong = [k for k, v in variables.items() if _cache_problem(v)]
        if wrong:
            return f"{where}: bad cache variable {wrong[0]!r} (a string, a bool or an object with 'type' and 'value')"
    return None


def load(source_dir=SOURCE_DIR):
    """The visible configure presets, the repository's (CMakePresets.json) then the user's own
    (CMakeUserPresets.json, if there is one), each in file order, as {name: Preset}."""
    raw, order, seen = {}, [], set()
    repository, user = (os.path.join(source_dir, name) for name in PRESET_FILES)
    _read(repository, seen, raw, order)
    ours = set(order)
    if os.path.exists(user):
        _read(user, seen, raw, order)

    @functools.lru_cache(maxsize=None)
    def resolved(name, inheriting=()):
        if name in inheriting:
            chain = " -> ".join(inheriting[inheriting.index(name):] + (name,))
            raise PresetError(f"preset {name!r} inherits from itself ({chain})")
        if name not in raw:
            raise PresetError(f"preset {name!r} is inherited but defined nowhere")
        p = raw[name]
        parents = p.get("inherits", [])
        if isinstance(parents, str):
            parents = [parents]
        cache, binary_dir, generator = {}, None, None
        # The first parent wins over later ones, the preset itself over all.
        for parent in reversed(parents):
            c, b, g = resolved(parent, inheriting + (name,))
            cache.update(c)
            binary_dir, generator = b or binary_dir, g or generator
        cache.update({k: _cache_value(v) for k, v in p.get("cacheVariables", {}).items()})
        return cache, p.get("binaryDir", binary_dir), p.get("generator", generator)

    presets = {}
    for name in order:
        if raw[name].get("hidden"):
            continue
        cache, binary_dir, generator = resolved(name)
        presets[name] = Preset(name, cache, binary_dir, generator, name not in ours)
    return presets


def package_of(program):
    name = os.path.basename(program)
    mingw = re.fullmatch(r"(i686|x86_64)-w64-mingw32-g\+\+(-posix|-win32)?", name)
    if mingw:
        return f"g++-mingw-w64-{mingw.group(1).replace('_', '-')}{mingw.group(2) or ''}"
    return PACKAGES.get(name)


which = shutil.which  # the tests' seam: what is on PATH


def _tool_problem(program):
    if which(program):
        return None
    package = package_of(program)
    hint = f"apt-get install {package}" if package else "install it"
    return f"{program} not found ({hint})"


@functools.lru_cache(maxsize=None)
def _libcxx_works(compiler):
    source = "#include <string>\nint main() { std::string s(\"x\"); return (int)s.size() - 1; }\n"
    with tempfile.TemporaryDirectory() as tmp:
        try:
            p = children.run([compiler, "-stdlib=libc++", "-x", "c++", "-", "-o", os.path.join(tmp, "a")],
                             input=source.encode(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             timeout=120)
        except (OSError, subprocess.TimeoutExpired):
            return False
        return p.returncode == 0


@functools.lru_cache(maxsize=None)
def _fuzzer_links(compiler):
    """Whether the compiler links a libFuzzer target with the sanitizers (clang's runtimes are a
    package of their own on Debian)."""
    source = "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n"
    with tempfile.TemporaryDirectory() as tmp:
        try:
            p = children.run([compiler, "-fsanitize=fuzzer,address,undefined", "-x", "c++", "-", "-o",
                              os.path.join(tmp, "a")], input=source.encode(), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, timeout=120)
        except (OSError, subprocess.TimeoutExpired):
            return False
        return p.returncode == 0


def sanitizer_package(compiler):
    """The Debian package of clang's sanitizer and libFuzzer runtimes for this compiler."""
    version = re.fullmatch(r"clang\+\+-(\d+)", os.path.basename(compiler))
    return f"libclang-rt-{version.group(1)}-dev" if version else "libclang-rt-dev"


def _wine_problem(preset):
    if not preset.windows32:
        loader = which("wine64") or os.access(os.path.join(DEBIAN_WINE_DIR, "wine64"), os.X_OK)
        return None if loader else "wine64 not found (apt-get install wine64)"
    problem = _tool_problem("wine")
    if problem:
        return problem
    if os.path.isdir(DEBIAN_WINE_DIR) and not os.path.exists(os.path.join(DEBIAN_WINE_DIR, "wine")):
        return ("wine cannot run 32-bit programs (dpkg --add-architecture i386 && apt-get update && "
                "apt-get install wine32:i386)")
    return None


def starts_32bit_programs(probes=None):
    """False where the kernel refuses to start 32-bit programs (no IA32 emulation: "Exec format
    error"), True where one started, None where none of the probes is there to tell."""
    for probe in probes or IA32_PROBES:
        if not os.path.isfile(probe):
            continue
        try:
            p = children.run([probe, "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, timeout=60)
        except OSError as e:
            if e.errno == errno.ENOEXEC:
                return False
            continue
        except subprocess.TimeoutExpired:
            continue
        if p.returncode == 126:  # a wrapper whose exec was refused
            return False
        return True
    return None


@functools.lru_cache(maxsize=None)
def _starts_32bit(probe):
    return starts_32bit_programs((probe,) if probe else None)


def kernel_problem(preset, others=()):
    """Why this machine cannot run a preset's programs although they build: a 32-bit Windows build on
    a kernel that starts no 32-bit programs. One probe a process. others: the other preset names,
    among which a 64-bit Windows build that measures the Windows build instead is named."""
    if not preset.windows32 or os.name == "nt" or _starts_32bit(os.environ.get("STRBENCH_IA32_PROBE")) is not False:
        return None
    instead = [p.name for p in others if p.windows and not p.windows32 and not problems(p)]
    return ("this kernel runs no 32-bit programs (IA32 emulation is off), so wine cannot start 32-bit Windows "
            "programs" + (f"; {' and '.join(instead)} measures the Windows build instead" if instead else ""))


def problems(preset):
    """What is missing to configure and build the preset, each with the package to install."""
    tools = ["cmake"] + (["ninja"] if (preset.generator or "").startswith("Ninja") else [])
    found = [problem for problem in map(_tool_problem, tools) if problem]
    compiler = _tool_problem(preset.cxx_compiler)
    if compiler:
        found.append(compiler)
    elif "-stdlib=libc++" in preset.cxx_flags and not _libcxx_works(preset.cxx_compiler):
        found.append(f"{preset.cxx_compiler} cannot build with libc++ (apt-get install {LIBCXX_PACKAGES})")
    if not compiler and "-fsanitize=fuzzer" in preset.cxx_flags and not _fuzzer_links(preset.cxx_compiler):
        found.append(f"{preset.cxx_compiler} cannot link a libFuzzer target "
                     f"(apt-get install {sanitizer_package(preset.cxx_compiler)})")
    if preset.windows and os.name != "nt":
        wine = _wine_problem(preset)
        if wine:
            found.append(wine)
    return found


def run_problems(preset, available=None):
    """What keeps a preset from being measured here: what problems() lists, else why its programs
    cannot run (kernel_problem)."""
    found = problems(preset)
    if found:
        return found
    kernel = kernel_problem(preset, (available if available is not None else load()).values())
    return [kernel] if kernel else []


def packages_in(problem):
    """The packages a problem's install hint names: "... (apt-get install a b)" gives [a, b]."""
    found = re.search(r"apt-get install ([^)]+)\)", problem)
    return found.group(1).split() if found else []


@functools.lru_cache(maxsize=None)
def installed(package):
    """Whether dpkg has the package installed; None where dpkg cannot say (no dpkg)."""
    try:
        p = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", package], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return p.returncode == 0 and p.stdout.startswith("ii")


def _left_out(features, stdlib, system):
    """The library features a configuration's test4 could have but its build left out, as
    (name, package). features: what the build recorded, None if it recorded nothing."""
    if features is None:
        return []
    return [(name, package) for name, (package, possible) in LIBRARY_FEATURES.items()
            if name not in features and possible(stdlib, system)]


def contradicted(config, is_installed=None):
    """The library features a build (its strbench-config.json) left out although their package is
    installed, as (name, package): a probe that failed for another reason (a run configuring the same
    tree beside it, a fault of the moment) and was cached so."""
    is_installed = is_installed or installed
    left_out = _left_out(config.get("test4_features"), config.get("stdlib"), config.get("system"))
    return [(name, package) for name, package in left_out if is_installed(package)]


def library_hints(features, stdlib, system, absent=None, is_installed=None):
    """The library rows a configuration's test4 could have but its build left out: each with the
    package that brings the library or, where that package is installed, the probe's result named as
    wrong, with the reason the build recorded (absent: {feature: why}). features: what the build
    recorded, None if it recorded nothing."""
    is_installed = is_installed or installed
    hints = []
    for name, package in _left_out(features, stdlib, system):
        if is_installed(package):
            why = (absent or {}).get(name)
            hints.append(f"test4 without the {name} rows although {package} is installed: its probe failed"
                         + (f" ({why})" if why else "") + "; its configure log tells why")
        else:
            hints.append(f"test4 without the {name} rows (apt-get install {package})")
    return hints
