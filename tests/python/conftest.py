"""Shared fixtures of the Python tests: the package comes from build/python
(PYTHONPATH, set by CTest)."""
import numpy
import pytest

import backdrop


@pytest.fixture
def refused():
    """refused(exception, match, fn, *args): fn(*args) raises `exception`
    whose message contains every text in `match`."""

    def check(exception, match, fn, *args, **kwargs):
        with pytest.raises(exception) as caught:
            fn(*args, **kwargs)
        for text in [match] if isinstance(match, str) else match:
            assert text in str(caught.value), f"{text!r} not in {str(caught.value)!r}"
        return caught.value

    return check
