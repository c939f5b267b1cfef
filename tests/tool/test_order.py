"""The run order: balanced for position and predecessor, and no executable twice in a row."""
import collections
import unittest

import support  # noqa: F401  (the package on sys.path)
from strbench.stats import order

NAMES = ["gcc", "clang", "clang-libcxx", "mingw", "asan", "gcc twin"]


def runs(names, programs, rounds):
    """Every run of the rounds as (configuration, program), as a round runs them: program by program."""
    return [(name, program) for r in range(rounds) for program in programs for name in order.round_order(names, r)]


class Balance(unittest.TestCase):
    def test_every_position_equally_often_over_a_cycle(self):
        for m in range(1, 7):
            names = NAMES[:m]
            length = order.cycle_length(m)
            self.assertEqual(length, m if m % 2 == 0 or m == 1 else 2 * m)
            for start in (0, length):  # the first cycle and the second
                with self.subTest(m=m, start=start):
                    orders = [order.round_order(names, r) for r in range(start, start + length)]
                    for order_ in orders:
                        self.assertEqual(sorted(order_), sorted(names))
                    for name, where in order.positions(orders).items():
                        self.assertEqual(collections.Counter(where), {p: length // m for p in range(m)}, name)

    def test_every_configuration_follows_every_other_equally_often(self):
        # The Williams property, within rounds: once per ordered pair for an even m, twice for an odd m.
        for m in range(2, 7):
            with self.subTest(m=m):
                pairs = collections.Counter()
                for r in range(order.cycle_length(m)):
                    row = order.round_order(NAMES[:m], r)
                    pairs.update(zip(row, row[1:]))
                expected = 1 if m % 2 == 0 else 2
                self.assertEqual(set(pairs.values()), {expected})
                self.assertEqual(len(pairs), m * (m - 1))


class Boundaries(unittest.TestCase):
    def test_no_executable_twice_in_a_row(self):
        for m in range(1, 7):
            for p in range(1, 5):
                if p == 1 and m <= 2:
                    continue  # cannot be avoided: see test_two_configurations_one_program
                with self.subTest(configurations=m, programs=p):
                    sequence = runs(NAMES[:m], [f"test{i + 1}" for i in range(p)], 3 * order.cycle_length(m) + 1)
                    repeats = [i for i in range(1, len(sequence)) if sequence[i] == sequence[i - 1]]
                    self.assertEqual(repeats, [])

    def test_two_configurations_one_program(self):
        # Every round order of two names in which no round starts with the last one before it keeps the
        # first round's order: position balance and no repeat exclude each other. Position wins.
        orders = [order.round_order(["a", "b"], r) for r in range(4)]
        self.assertEqual(orders, [["a", "b"], ["b", "a"]] * 2)


class Positions(unittest.TestCase):
    def test_recorded_orders(self):
        orders = [["gcc", "clang", "gcc twin"], ["gcc twin", "gcc"], ["clang", "gcc twin", "gcc"]]
        self.assertEqual(order.positions(orders),
                         {"gcc": [0, 1, 2], "clang": [1, None, 0], "gcc twin": [2, 0, 1]})
        self.assertEqual(order.positions([]), {})


if __name__ == "__main__":
    unittest.main()
