"""What the machine is, and where it is likely to mislead a measurement."""
from __future__ import annotations

import datetime
import glob
import math
import os
import platform
import shutil
import socket
import subprocess
import time

from strbench import children


def _read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def cpu_model():
    text = _read("/proc/cpuinfo") or ""
    for line in text.splitlines():
        key, _, value = line.partition(":")
        if key.strip() in ("model name", "Hardware", "Processor") and value.strip():
            return value.strip()
    return platform.processor() or platform.machine()


def usable_cpus():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def caches(root="/sys/devices/system/cpu/cpu0/cache"):
    """The first processor's caches as Google Benchmark lists them ({type, level, size in bytes,
    num_sharing}); empty where the system does not say."""
    found = []
    try:
        entries = sorted(e for e in os.listdir(root) if e.startswith("index"))
    except OSError:
        return found
    for entry in entries:
        def read(name):
            with open(os.path.join(root, entry, name), encoding="utf-8") as f:
                return f.read().strip()
        try:
            size = read("size")
            multiplier = {"K": 1024, "M": 1024 ** 2, "G": 1024 ** 3}.get(size[-1:], 1)
            sharing = sum(len(range(int(a), int(b or a) + 1)) for part in read("shared_cpu_list").split(",")
                          for a, _, b in [part.partition("-")])
            found.append({"type": read("type"), "level": int(read("level")),
                          "size": int(size.rstrip("KMG")) * multiplier, "num_sharing": sharing})
        except (OSError, ValueError):
            continue
    return found


def cpu_mhz(cpuinfo="/proc/cpuinfo"):
    """The first processor's clock in MHz as the kernel shows it, or None where it does not."""
    text = _read(cpuinfo) or ""
    for line in text.splitlines():
        key, _, value = line.partition(":")
        if key.strip() == "cpu MHz":
            try:
                mhz = float(value)
            except ValueError:
                return None
            return round(mhz) if math.isfinite(mhz) and mhz >= 0 else None
    return None


def governors(cpu_dir="/sys/devices/system/cpu"):
    """The frequency governors of the processors, or None where the kernel shows none (VMs, containers)."""
    values = set()
    for path in glob.glob(os.path.join(cpu_dir, "cpu[0-9]*", "cpufreq", "scaling_governor")):
        value = (_read(path) or "").strip()
        if value:
            values.add(value)
    return ",".join(sorted(values)) or None


def _detect_virt(option):
    if not shutil.which("systemd-detect-virt"):
        return None
    try:
        p = children.run(["systemd-detect-virt", option], capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return None
    value = p.stdout.strip()
    return value if p.returncode == 0 and value and value != "none" else None


def virtual_machine():
    found = _detect_virt("--vm")
    if found:
        return found
    flags = _read("/proc/cpuinfo") or ""
    if any(line.startswith("flags") and " hypervisor" in line for line in flags.splitlines()):
        return (_read("/sys/class/dmi/id/sys_vendor") or "").strip() or "hypervisor"
    return None


def container():
    found = _detect_virt("--container")
    if found:
        return found
    return "docker" if os.path.exists("/.dockerenv") else None


def collect(cpu=None):
    """The context recorded at the start of a run."""
    try:
        load = list(os.getloadavg())
    except (AttributeError, OSError):
        load = None
    return {
        "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        "host": socket.gethostname(),
        "os": platform.platform(),
        "cpu_model": cpu_model(),
        "cpu_count": os.cpu_count(),
        "cpus_usable": usable_cpus(),
        "cpu_pinned": cpu,
        "cpu_mhz": cpu_mhz(),
        "caches": caches(),
        "governor": governors(),
        "load_average": load,
        "virtual_machine": virtual_machine(),
        "container": container(),
        "python": platform.python_version(),
    }


class CpuUsage:
    """How busy the machine was with other work between start() and stop(): the processor time of
    the whole machine (/proc/stat) less that of this process and its children."""

    def __init__(self):
        self._start = None

    @staticmethod
    def _sample():
        text = _read("/proc/stat")
        if not text or not text.startswith("cpu "):
            return None
        fields = [int(x) for x in text.splitlines()[0].split()[1:]]
        fields += [0] * (8 - len(fields))
        user, nice, system, idle, iowait, irq, softirq, steal = fields[:8]
        busy = user + nice + system + irq + softirq  # steal is not other work here: it has its own hint
        own = os.times()  # this process and its children: the benchmark itself
        return (time.monotonic(), busy, busy + idle + iowait + steal, steal,
                own.user + own.system + own.children_user + own.children_system)

    def start(self):
        self._start = self._sample()

    def stop(self):
        """{"other_cores": average cores busy with other work, "steal": share taken by the hypervisor}"""
        end = self._sample()
        if self._start is None or end is None:
            return {}
        tick = os.sysconf("SC_CLK_TCK")
        wall = end[0] - self._start[0]
        total = end[2] - self._start[2]
        if wall <= 0 or total <= 0:
            return {}
        others = ((end[1] - self._start[1]) / tick - (end[4] - self._start[4])) / wall
        steal = (end[3] - self._start[3]) / total
        return {"other_cores": round(max(0.0, others), 2), "steal": round(steal, 4)}


def warnings(context, usage=None):
    """Plain hints where the machine is likely to mislead. context: what collect() records; usage:
    what CpuUsage.stop() returns. A missing reading gives no hint."""
    found = []
    governor = context.get("governor")
    if governor and governor != "performance":
        found.append(f"CPU frequency governor is {governor}, not performance: the clock can change "
                     "during the run (cpupower frequency-set -g performance)")
    # The load average and /proc/stat count the whole machine, whatever processors this process may use.
    cores = context.get("cpu_count") or 1
    free = cores - 1
    besides = f"the {free} free core(s) besides the benchmark (of the machine's {cores})"
    load = context.get("load_average")
    if load and load[0] > free:
        found.append(f"load average {load[0]:.2f} at the start is above {besides}: other work competes for "
                     "the processors")
    usage = usage or {}
    if usage.get("other_cores") is not None and usage["other_cores"] > free:
        found.append(f"other processes kept {usage['other_cores']:.1f} cores busy during the measurement, "
                     f"more than {besides}")
    if (usage.get("steal") or 0) >= 0.01:
        found.append(f"the hypervisor took {usage['steal']:.0%} of the processor time (steal)")
    if context.get("virtual_machine"):
        found.append(f"virtual machine ({context['virtual_machine']}): other guests and the hypervisor can "
                     "take processor time; compare configurations measured together rather than across runs")
    return found
