"""The readings a run records of the machine, and the hints about it from them."""
import os
import tempfile
import unittest

import support  # noqa: F401 (the package on sys.path)
from strbench.data import context

QUIET = {"cpu_count": 8, "cpus_usable": 8, "governor": "performance", "load_average": [0.5, 0.4, 0.3],
         "virtual_machine": None}


class Warnings(unittest.TestCase):
    # changes to a quiet machine's readings (None: nothing read), usage, the warnings' patterns in order
    CASES = [
        (None, None, []),
        ({"governor": None, "load_average": None, "cpu_count": None}, {}, []),  # no /sys files, no loadavg
        ({}, {"other_cores": 0.3, "steal": 0.002}, []),
        ({"governor": "powersave"}, None, [r"^CPU frequency governor is powersave, not performance"]),
        ({"governor": "performance,powersave"}, None, [r"governor is performance,powersave"]),
        # Pinned with taskset: the load of the whole machine is set against the whole machine.
        ({"cpus_usable": 1, "load_average": [2.0, 2.0, 2.0]}, {"other_cores": 2.0}, []),
        ({"load_average": [7.5, 2.0, 1.0]}, None,
         [r"^load average 7\.50 at the start is above the 7 free core\(s\) .*of the machine's 8"]),
        ({}, {"other_cores": 7.2}, [r"^other processes kept 7\.2 cores busy .* more than the 7 free core\(s\)"]),
        ({}, {"other_cores": 0.1, "steal": 0.05}, [r"^the hypervisor took 5% of the processor time \(steal\)$"]),
        ({"virtual_machine": "kvm", "governor": "ondemand"}, {"steal": 0.2},
         [r"governor is ondemand", r"hypervisor took 20%", r"^virtual machine \(kvm\)"]),
    ]

    def test_table(self):
        for changes, usage, patterns in self.CASES:
            with self.subTest(changes=changes, usage=usage):
                readings = {} if changes is None else dict(QUIET, **changes)
                found = context.warnings(readings, usage)
                self.assertEqual(len(found), len(patterns), found)
                for warning, pattern in zip(found, patterns):
                    self.assertRegex(warning, pattern)

    def test_governors_where_the_kernel_shows_them(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.assertIsNone(context.governors(tmp))
            for cpu, governor in (("cpu0", "powersave"), ("cpu1", "performance"), ("cpu2", "powersave")):
                os.makedirs(os.path.join(tmp, cpu, "cpufreq"))
                with open(os.path.join(tmp, cpu, "cpufreq", "scaling_governor"), "w") as f:
                    f.write(governor + "\n")
            self.assertEqual(context.governors(tmp), "performance,powersave")


class Readings(unittest.TestCase):
    def write(self, directory, name, text):
        os.makedirs(os.path.dirname(os.path.join(directory, name)), exist_ok=True)
        with open(os.path.join(directory, name), "w", encoding="utf-8") as f:
            f.write(text)

    def test_caches_from_sysfs(self):
        with tempfile.TemporaryDirectory() as root:
            for index, (kind, level, size, shared) in enumerate([("Data", "1", "48K", "0"),
                                                                  ("Unified", "3", "32768K", "0-7,16-23")]):
                for name, value in (("type", kind), ("level", level), ("size", size), ("shared_cpu_list", shared)):
                    self.write(root, os.path.join(f"index{index}", name), value + "\n")
            self.write(root, os.path.join("index2", "type"), "Instruction\n")  # no size: left out
            self.assertEqual(context.caches(root),
                             [{"type": "Data", "level": 1, "size": 49152, "num_sharing": 1},
                              {"type": "Unified", "level": 3, "size": 32 * 1024 ** 2, "num_sharing": 16}])
            self.assertEqual(context.caches(os.path.join(root, "no-such-dir")), [])

    def test_clock_from_cpuinfo(self):
        cases = [("processor\t: 0\ncpu MHz\t\t: 2595.6\n\nprocessor\t: 1\ncpu MHz\t\t: 3400.0\n", 2596),
                 ("processor\t: 0\nBogoMIPS\t: 50.00\n", None),  # not shown (arm64)
                 ("cpu MHz\t\t: nan\n", None), ("cpu MHz\t\t: fast\n", None), (None, None)]
        with tempfile.TemporaryDirectory() as tmp:
            for text, mhz in cases:
                with self.subTest(text):
                    path = os.path.join(tmp, "cpuinfo")
                    if text is None:
                        path += ".absent"
                    else:
                        self.write(tmp, "cpuinfo", text)
                    self.assertEqual(context.cpu_mhz(path), mhz)

    def test_recorded_at_the_start_of_a_run(self):
        found = context.collect()
        self.assertEqual(found["caches"], context.caches())
        self.assertTrue(found["cpu_mhz"] is None or isinstance(found["cpu_mhz"], int), found["cpu_mhz"])


if __name__ == "__main__":
    unittest.main()
