"""Hostile argument objects for the fuzzer.

Every value the fuzzer passes is written as a Python expression over the names
defined here (plus `np`, `array`, the module as `qc` and the scenes `s0`..`s3`),
so a reproducer is that same expression pasted into a script.
"""

import array  # noqa: F401  (used by generated expressions)

import numpy as np


class FuzzError(Exception):
    """Raised on purpose by hostile objects; the module must pass it through."""


class LyingLen:
    """A sequence whose length says `n` while it holds `items`."""

    def __init__(self, n, items):
        self.n, self.items = n, list(items)

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        return self.items[i]

    def __iter__(self):
        return iter(self.items)


class RaisingLen(LyingLen):
    """A sequence whose `__len__` raises."""

    def __init__(self, items):
        super().__init__(0, items)

    def __len__(self):
        raise FuzzError("__len__")


class RaisingIter(LyingLen):
    """A sequence that raises after `after` items."""

    def __init__(self, items, after):
        super().__init__(len(items), items)
        self.after = after

    def __iter__(self):
        for i, v in enumerate(self.items):
            if i == self.after:
                raise FuzzError("__iter__")
            yield v

    def __getitem__(self, i):
        if i >= self.after:
            raise FuzzError("__getitem__")
        return self.items[i]


class GetItemOnly:
    """A sequence by `__getitem__` alone (old iteration protocol), no length."""

    def __init__(self, items):
        self.items = list(items)

    def __getitem__(self, i):
        return self.items[i]


class ShrinkingList(list):
    """A list that empties itself after its first element is taken."""

    def __iter__(self):
        it = super().__iter__()
        first = True
        for v in it:
            yield v
            if first:
                first = False
                self.clear()


class Reenter:
    """A number whose `__float__`/`__index__` first runs `action` (which may call
    back into the module, even on the scene being called) and then returns `value`."""

    def __init__(self, value, action):
        self.value, self.action = value, action

    def _run(self):
        try:
            self.action()
        except Exception:
            pass

    def __float__(self):
        self._run()
        return float(self.value)

    def __index__(self):
        self._run()
        return int(self.value)


class BadFloat:
    """`__float__` that raises, or returns something that is not a float."""

    def __init__(self, result=None):
        self.result = result

    def __float__(self):
        if self.result is None:
            raise FuzzError("__float__")
        return self.result


class BadIndex:
    def __init__(self, result=None):
        self.result = result

    def __index__(self):
        if self.result is None:
            raise FuzzError("__index__")
        return self.result


class BadBool:
    def __bool__(self):
        raise FuzzError("__bool__")


class StrSub(str):
    pass


class TupleSub(tuple):
    pass


def f64(seed, n, scale=1.0, special=0.0):
    """`n` reproducible float64 values; a fraction `special` of them are
    NaN, infinities, zeros or huge."""
    rng = np.random.default_rng(seed)
    v = rng.standard_normal(n) * scale
    if special and n:
        k = max(1, int(n * special))
        idx = rng.integers(0, n, k)
        v[idx] = rng.choice([np.nan, np.inf, -np.inf, 0.0, -0.0, 1e308, -1e308, 5e-324], k)
    return v


def misaligned(values):
    """A float64 array whose data pointer is not 8-byte aligned."""
    raw = np.zeros(len(values) * 8 + 1, np.uint8)
    raw[1:] = np.asarray(values, np.float64).view(np.uint8)
    return raw[1:].view(np.float64)


def pts(seed, n, scale=100.0, special=0.0):
    """`n` reproducible (x, y) tuples."""
    v = f64(seed, 2 * n, scale, special) + scale
    return [(float(v[2 * i]), float(v[2 * i + 1])) for i in range(n)]


def rgba_bytes(seed, n):
    return np.random.default_rng(seed).integers(0, 256, n, dtype=np.uint8).tobytes()


def nested_list(depth):
    v = [1.0]
    for _ in range(depth):
        v = [v]
    return v
