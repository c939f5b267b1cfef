"""The hints about the machine, from the readings that a run records."""
import os
import tempfile
import unittest

import support  # noqa: F401 (the package on sys.path)
from strbench import context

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


if __name__ == "__main__":
    unittest.main()
