"""The order of the configurations in each round: a Williams design.

A round runs program by program, each program's runs in the round's configuration order, so that the
runs compared with each other follow each other. Across rounds the order is a Williams design: a
Latin square whose rows are the rounds, built from the sequence 0, 1, m-1, 2, m-2, ... shifted by one
per row. Over a full cycle every configuration takes every position equally often, and every
configuration runs right after every other one equally often (once each for an even number m of
configurations; for an odd m one square cannot do that, so the cycle is 2m rows: the square and the
one built from the reversed sequence).

Why not a seeded random order: a Williams cycle balances position and predecessor exactly in every
cycle, not only on average, with nothing to record but the names; each half of the cycles (the held-out
noise check's halves) is balanced too.

The rows of the cycle are put in an order in which the last configuration of a round is never the first
of the next one, across the end of the cycle as well: with one program that would run the same
executable twice in a row. With two or more programs a round ends with the last program and starts with
the first, so its boundary can never repeat. With one program and one or two configurations no order
balanced for position avoids the repeat (with two, a round that starts with the other configuration
ends with the same one); there the cycle is the square's rows as they are.
"""
from __future__ import annotations

import functools


def _sequence(m):
    """0, 1, m-1, 2, m-2, ...: the differences of neighbours are all different modulo m (m even)."""
    sequence, low, high = [0], 1, m - 1
    while len(sequence) < m:
        sequence.append(low)
        low += 1
        if len(sequence) < m:
            sequence.append(high)
            high -= 1
    return sequence


def _chain(rows):
    """The rows in an order where no row starts with the last element of the one before, the first row
    counting as the next of the last; the first row stays first. None when there is no such order."""
    def extend(chain, left):
        if not left:
            return chain if chain[-1][-1] != chain[0][0] else None
        for i, row in enumerate(left):
            if row[0] != chain[-1][-1]:
                found = extend(chain + [row], left[:i] + left[i + 1:])
                if found:
                    return found
        return None
    return extend(rows[:1], rows[1:])


@functools.lru_cache(maxsize=None)
def cycle(m):
    """The rounds of one cycle for m configurations, each a tuple of indices 0 .. m-1."""
    if m < 1:
        return ()
    sequence = _sequence(m)
    rows = [tuple((s + i) % m for s in sequence) for i in range(m)]
    if m % 2 and m > 1:
        rows += [tuple((s + i) % m for s in reversed(sequence)) for i in range(m)]
    return tuple(_chain(rows) or rows)


def cycle_length(m):
    """Rounds in a full cycle: m for an even m, 2m for an odd one."""
    return len(cycle(m))


def round_order(names, round_number):
    """The configuration names in the order they run in round round_number (0-based)."""
    rows = cycle(len(names))
    return [names[i] for i in rows[round_number % len(rows)]] if rows else []


def positions(orders):
    """orders: the configuration names of each round in the order they ran. {name: [its 0-based position
    in each round, None where it did not run]}."""
    names = dict.fromkeys(name for order in orders for name in order)
    return {name: [order.index(name) if name in order else None for order in orders] for name in names}
