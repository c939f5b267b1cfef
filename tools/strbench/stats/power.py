"""No verdict without the power for one: where a run could not have called a difference of a size that
matters, its "same" says why instead, and what would help.

"same" claims that the run would have seen a difference, so it needs three things:

- rounds enough for the test to reject at all (6 for either test at 5 %: all of them one way, or the
  signed-rank test's smallest W+); with fewer, "too few rounds";
- a twin, whose measured noise is the floor and the detectable difference; without one, "no twin";
- a detectable difference (sensitivity.py) within LIMIT; above it, "too noisy".

"faster" and "slower" stand in every case: their p-value already says the difference is not the noise.

LIMIT is 10 %: the differences this suite exists to show, between compilers and libraries and from one
change to the next, are mostly a few per cent to some tens; a "same" that could hide 10 % would say
nothing about most of them, while a run whose detectable difference is within 10 % at least rules out
the large ones, which is what "same" is read as.

The bar is weighed cell by cell: a cell's "same" needs its own detectable difference (its twin cell's,
at the cut-off of the table that judged it) within LIMIT; a run's median within it does not make a
noisy cell's "same" hold.

What would help comes from how the detectable difference shrinks: as 1 / sqrt(rounds x samples per
round), and measuring time buys rounds x samples, so the time that brings a difference d under the
limit is the time the run really measured (its pace, not the budget it was given) times
(d / limit)^2.
"""
from __future__ import annotations

import math

from strbench.stats import paired

LIMIT = 0.10
TOO_FEW_ROUNDS, NO_TWIN, TOO_NOISY = "too few rounds", "no twin", "too noisy"
REASONS = (TOO_FEW_ROUNDS, NO_TWIN, TOO_NOISY)
BUDGET_STEP = 5  # seconds: a budget advised is a multiple of it


def reason(rounds, twin, detectable, limit=LIMIT, test=paired.SIGN, alpha=paired.ALPHA):
    """Why a "same" of this run, or of a cell with so many paired rounds, would claim more than it saw:
    one of REASONS, or None where "same" holds. detectable: the difference seen with 80 % power (the
    cell's own, or the run's median over its cells), None where not even 100 % is; twin: whether a twin
    measured the noise (detectable is not read without one)."""
    if rounds < paired.least_rounds(test, alpha):
        return TOO_FEW_ROUNDS
    if not twin:
        return NO_TWIN
    if detectable is None or detectable > limit:
        return TOO_NOISY
    return None


def verdict(comparison, twin, detectable, limit=LIMIT, alpha=paired.ALPHA):
    """The comparison's verdict, "same" replaced by the reason (reason) where there is one; None
    without a paired round."""
    if comparison is None or comparison.verdict is None:
        return None
    if comparison.verdict != paired.SAME:
        return comparison.verdict
    return reason(comparison.rounds, twin, detectable, limit, comparison.test, alpha) or paired.SAME


def _seconds(needed):
    return max(BUDGET_STEP, BUDGET_STEP * math.ceil(needed / BUDGET_STEP - 1e-9))


def budget_for(seconds, detectable, limit=LIMIT):
    """The budget (seconds, a multiple of BUDGET_STEP) that would bring the detectable difference under
    the limit, from the seconds the run measured, or None where it cannot be told (no time, nothing
    detectable)."""
    if not seconds or detectable is None or detectable <= 0:
        return None
    return _seconds(seconds * (detectable / limit) ** 2)


def advice(why, rounds=0, budget=None, detectable=None, limit=LIMIT, test=paired.SIGN, alpha=paired.ALPHA):
    """The sentence of what would help, for a reason of REASONS; rounds: the rounds the run measured;
    budget: the seconds it measured (calibration and rounds; its --budget where that is not known),
    None where not known."""
    if why == TOO_FEW_ROUNDS:
        least = paired.least_rounds(test, alpha)
        text = f"{least} rounds at least, where {rounds} ran: --repetitions {least} or more"
        more = _seconds(budget * least / rounds) if budget and rounds else None
        return text + (f", about {more} s at this run's pace" if more else "")
    if why == NO_TWIN:
        return "--twin on, whose measured noise a verdict of same needs"
    if why == TOO_NOISY:
        if detectable is None:
            return (f"this run does not see even 100 %: far more rounds, or a quieter machine, to see "
                    f"{100 * limit:.0f} %")
        more = budget_for(budget, detectable, limit)
        if more is None:
            return f"about {(detectable / limit) ** 2:.1f} times the rounds, to see {100 * limit:.0f} %"
        return f"a --budget of about {more} s, to see {100 * limit:.0f} %"
    return None


def text(why, rounds=0, budget=None, detectable=None, limit=LIMIT, test=paired.SIGN, alpha=paired.ALPHA):
    """The noise line's sentence for a run whose verdicts of same give way to the reason."""
    if why is None:
        return None
    difference = "over 100 %" if detectable is None else f"{100 * detectable:.1f} %"
    seen = {TOO_FEW_ROUNDS: f"{rounds} round{'s' if rounds != 1 else ''} cannot reject no difference",
            NO_TWIN: "without a twin the noise is not measured",
            TOO_NOISY: f"the detectable difference, {difference}, is above the {100 * limit:.0f} % a verdict of same "
                       "needs"}[why]
    return (f"no verdict of same ({why}): {seen}; what would help: "
            f"{advice(why, rounds, budget, detectable, limit, test, alpha)}")


def blind_text(blind, cells, table, high, budget=None, limit=LIMIT):
    """The noise line's sentence where some cells, not the run as a whole, cannot see the limit: blind
    of the cells of the table (its name) have a detectable difference above it (high: the median of
    theirs, None beyond 100 %), and their "same" gives way; None where none do."""
    if not blind:
        return None
    seen = "over 100 %" if high is None else f"{100 * high:.1f} %"
    more = budget_for(budget, high, limit)
    helps = (f"a --budget of about {more} s brings half of them to {100 * limit:.0f} %" if more
             else "more rounds, or a quieter machine")
    return (f"no verdict of same in {blind} of {cells} cells of {table} ({TOO_NOISY}: each sees more than the "
            f"{100 * limit:.0f} % a verdict of same needs, {seen} at their median); what would help: {helps}")
